#include "tools/owsim/options.h"

#include <cstdlib>
#include <sstream>

namespace owsim {

const char* const kUsage =
    "usage: owsim --link PATH [--device SPEC]... [--latency MS] [--short] [--unplug AT,FOR] "
    "[--seed N]\n"
    "             [--pulse-answer HH] [--ignore-break] [--garble-pullup N]\n"
    "             [--bad-searches N] [--cold MS] [--lost-presence AT,N]\n"
    "  SPEC: "
    "FF-SSSSSSSSSSSS[-CC][,temp=C][,min=C,max=C,period=S][,parasite][,corrupt=RATE][,stop=S][,held-"
    "low]\n"
    "  FF family (28 DS18B20, 10 DS18S20, others ROM only), SSSSSSSSSSSS the serial number as the\n"
    "  monitor shows it, CC the ROM CRC (checked when given, computed otherwise).\n"
    "  SIGUSR1 unplugs the adapter or plugs it back; SIGTERM or SIGINT ends it and prints the "
    "counters.\n";

namespace {

bool to_number(const std::string& text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}

// "A,B": two numbers, both at least 0.
bool number_pair(const std::string& text, double* a, double* b) {
    const auto comma = text.find(',');
    return comma != std::string::npos && to_number(text.substr(0, comma), a) &&
           to_number(text.substr(comma + 1), b) && *a >= 0 && *b >= 0;
}

bool hex_byte(const std::string& text, std::size_t at, uint8_t* value) {
    if (at + 2 > text.size()) return false;
    unsigned v = 0;
    for (std::size_t i = at; i < at + 2; ++i) {
        const char c = text[i];
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v |= static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
    }
    *value = static_cast<uint8_t>(v);
    return true;
}

}  // namespace

bool parse_device(const std::string& text, DeviceSpec* spec, std::string* error) {
    std::istringstream parts(text);
    std::string id;
    std::getline(parts, id, ',');
    // FF-SSSSSSSSSSSS or FF-SSSSSSSSSSSS-CC
    if ((id.size() != 15 && id.size() != 18) || id[2] != '-' ||
        (id.size() == 18 && id[15] != '-')) {
        *error = "device '" + text + "': expected FF-SSSSSSSSSSSS[-CC]";
        return false;
    }
    bool ok = hex_byte(id, 0, &spec->rom[0]);
    for (int i = 0; i < 6 && ok; ++i)
        ok = hex_byte(id, 3 + 2 * static_cast<std::size_t>(i),
                      &spec->rom[static_cast<std::size_t>(6 - i)]);
    spec->rom[7] = crc8(spec->rom.data(), 7);
    uint8_t given = 0;
    if (ok && id.size() == 18) ok = hex_byte(id, 16, &given);
    if (!ok) {
        *error = "device '" + text + "': not hexadecimal";
        return false;
    }
    if (id.size() == 18 && given != spec->rom[7]) {
        *error = "device '" + text + "': wrong ROM CRC";
        return false;
    }
    double min = 0, max = 0;
    bool has_min = false, has_max = false;
    std::string item;
    while (std::getline(parts, item, ',')) {
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        double v = 0;
        const bool number = eq != std::string::npos && to_number(item.substr(eq + 1), &v);
        if (key == "parasite" && eq == std::string::npos)
            spec->parasite = true;
        else if (key == "held-low" && eq == std::string::npos)
            spec->held_low = true;
        else if (key == "temp" && number)
            spec->temperature = v;
        else if (key == "min" && number)
            min = v, has_min = true;
        else if (key == "max" && number)
            max = v, has_max = true;
        else if (key == "period" && number && v > 0)
            spec->period = v;
        else if (key == "corrupt" && number && v >= 0 && v <= 1)
            spec->corrupt_rate = v;
        else if (key == "stop" && number && v >= 0)
            spec->stop_after = v;
        else {
            *error = "device '" + text + "': bad option '" + item + "'";
            return false;
        }
    }
    if (has_min != has_max || (has_min && min > max)) {
        *error = "device '" + text + "': a curve needs min <= max";
        return false;
    }
    if (has_min) {
        spec->temperature = (min + max) / 2;
        spec->swing = (max - min) / 2;
        if (spec->period <= 0) spec->period = 60;
    }
    return true;
}

bool parse_options(int argc, char** argv, Options* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        const std::string value = has_value ? argv[i + 1] : "";
        double v = 0;
        uint8_t byte = 0;
        if (arg == "--link" && has_value) {
            options->link = value;
        } else if (arg == "--device" && has_value) {
            DeviceSpec spec;
            if (!parse_device(value, &spec, error)) return false;
            options->devices.push_back(spec);
        } else if (arg == "--latency" && has_value && to_number(value, &v) && v >= 0) {
            options->latency = v / 1000.0;
        } else if (arg == "--unplug" && has_value) {
            double at = 0, length = 0;
            if (!number_pair(value, &at, &length)) {
                *error = "--unplug takes AT,FOR in seconds";
                return false;
            }
            options->unplug_at = at;
            options->unplug_for = length;
        } else if (arg == "--seed" && has_value && to_number(value, &v)) {
            options->seed = static_cast<unsigned>(v);
        } else if (arg == "--pulse-answer" && has_value && value.size() == 2 &&
                   hex_byte(value, 0, &byte)) {
            options->pulse_answer = byte;
        } else if (arg == "--garble-pullup" && has_value && to_number(value, &v) && v >= 0) {
            options->garble_pullup = static_cast<int>(v);
        } else if (arg == "--bad-searches" && has_value && to_number(value, &v) && v >= 0) {
            options->bad_searches = static_cast<int>(v);
        } else if (arg == "--lost-presence" && has_value) {
            double at = 0, count = 0;
            if (!number_pair(value, &at, &count) || at < 1) {
                *error = "--lost-presence takes AT,N: the first reset (from 1) and how many";
                return false;
            }
            options->lost_presence = LostPresence{static_cast<long>(at), static_cast<long>(count)};
        } else if (arg == "--cold" && has_value && to_number(value, &v) && v >= 0) {
            options->cold = v / 1000.0;
        } else if (arg == "--short") {
            options->shorted = true;
            continue;
        } else if (arg == "--ignore-break") {
            options->ignore_break = true;
            continue;
        } else {
            *error = "bad argument '" + arg + "'";
            return false;
        }
        ++i;
    }
    if (options->link.empty()) {
        *error = "--link PATH is required";
        return false;
    }
    return true;
}

}  // namespace owsim
