#include "engine/owcomport.h"

void TOWSensor::create_tables(TFDCommand*) {}
void TOWComPort::create_sensors_tables() {}
