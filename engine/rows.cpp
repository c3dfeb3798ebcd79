#include "engine/owsensor.h"

void TOWSensor::insert_into_table(TFDCommand*) {}
void TOWSensor::save_measure_to_common_database_table(TFDCommand*) {}
