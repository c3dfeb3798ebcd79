// Sounds one alarm as a sensor window does (the sensor's sound from the folder WAV next to this
// executable, through the desktop's sound service) and waits for it to play out.
// Usage: alarm_sound <milliseconds to wait>
#include <cstdlib>

#include "engine/owsensor.h"
#include "platform/thread.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    TOWSensor sensor;
    sensor.serial_number = "28-000000000001-B0";
    sensor.debug_log_output = false;
    sensor.temperature = 31.0f;  // above the initial upper limit
    sensor.check_alarms();
    TThread::Sleep(std::atoi(argv[1]));
    return 0;
}
