#include "engine/owsensor.h"

bool TOWSensor::check_min_alarm() const { return false; }
bool TOWSensor::check_max_alarm() const { return false; }
bool TOWSensor::is_alarm() const { return false; }
void TOWSensor::check_alarms() {}
