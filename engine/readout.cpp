#include "engine/owsensor.h"

void TOWSensor::updateSensor(int32_t) {}
