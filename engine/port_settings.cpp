#include "engine/owcomport.h"

std::string TOWComPort::get_ini_file() { return std::string(); }
void TOWComPort::save_setting_to_ini_file() {}
bool TOWComPort::load_setting_from_ini_file() { return false; }
void TOWComPort::load_sensors_setting_from_ini_file() {}
