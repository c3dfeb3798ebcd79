#include "engine/owsensor.h"

std::string TOWSensor::get_ini_file() { return std::string(); }
void TOWSensor::save_setting_to_ini_file() {}
bool TOWSensor::load_setting_from_ini_file() { return false; }
