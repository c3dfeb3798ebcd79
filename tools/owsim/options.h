// The simulator's command line.
#pragma once

#include <string>
#include <vector>

#include "tools/owsim/bus.h"
#include "tools/owsim/lost_presence.h"

namespace owsim {

struct Options {
    std::string link;  // symlink kept pointing at the pseudo-terminal
    std::vector<DeviceSpec> devices;
    double latency = 0.0;     // seconds added to every answer byte
    bool shorted = false;     // the bus is shorted: resets answer "short"
    double unplug_at = -1.0;  // seconds after start; negative: never
    double unplug_for = 1.0;
    unsigned seed = 1;
    int pulse_answer = -1;       // the byte that ends a strong pull-up; negative: the usual one
    bool ignore_break = false;   // a new client meets the adapter as the last one left it
    int garble_pullup = 0;       // single bits starting a strong pull-up answered garbled
    int bad_searches = 0;        // search passes answered with a ROM bit wrong
    double cold = 0.0;           // seconds after each power-up in which bytes are ignored
    LostPresence lost_presence;  // resets that find no presence
};

// Parses argv; on error returns false with *error set.
bool parse_options(int argc, char** argv, Options* options, std::string* error);
// Parses one device: FF-SSSSSSSSSSSS[-CC][,key=value|,flag...].
bool parse_device(const std::string& text, DeviceSpec* spec, std::string* error);

extern const char* const kUsage;

}  // namespace owsim
