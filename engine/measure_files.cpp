#include "engine/owsensor.h"

void TOWSensor::save_measure_to_txt_file() {}
void TOWSensor::save_measure_to_common_txt_file() {}
