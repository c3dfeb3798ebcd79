// owsim as a child process on a pseudo-terminal, and a private copy of the library loaded
// from a temporary folder with its own owire_module.ini: each test (or benchmark) has its own
// adapters, links and library state, so tests run in parallel.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct OwsimCounters {
    uint64_t round_trips = 0, bytes_to_adapter = 0, bytes_from_adapter = 0, lost = 0;
};

class Owsim {
public:
    // Starts owsim --link link with args; returns once the link points at the pseudo-terminal.
    Owsim(const std::string& link, const std::vector<std::string>& args);
    ~Owsim();
    Owsim(const Owsim&) = delete;
    Owsim& operator=(const Owsim&) = delete;

    void unplug_or_plug() const;  // SIGUSR1
    // Ends owsim and returns the counters it printed.
    OwsimCounters stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;  // owsim's standard output
    std::string output_;
};

class OwLibrary {
public:
    // Copies the library into folder, writes owire_module.ini with ports (COMn -> path) beside
    // it and loads the copy.
    OwLibrary(const std::string& folder, const std::map<std::string, std::string>& ports);
    ~OwLibrary();
    OwLibrary(const OwLibrary&) = delete;
    OwLibrary& operator=(const OwLibrary&) = delete;

    int32_t (*OpenPort)(const char*, int32_t) = nullptr;
    int32_t (*SearchROM_Reset)() = nullptr;
    bool (*SearchROM_Enum)(uint8_t*, int32_t) = nullptr;
    bool (*SkipROM)(int32_t) = nullptr;
    bool (*ConvertT)(int32_t) = nullptr;
    bool (*SelectROM)(const uint8_t*, int32_t) = nullptr;
    bool (*ReadRAM)(uint8_t*, int32_t) = nullptr;
    uint8_t (*GetCRC)(const uint8_t*, int32_t) = nullptr;

    // Every ROM of one enumeration of port n.
    std::vector<std::vector<uint8_t>> enumerate(int32_t n) const;
    // Select and read; empty when either fails.
    std::vector<uint8_t> read(const std::vector<uint8_t>& rom, int32_t n) const;

private:
    void* handle_ = nullptr;
};

// The ROM of a device given as owsim takes it ("28-000005B51168").
std::vector<uint8_t> rom_of(const std::string& id);
// Temperature of a scratchpad as the monitor computes it.
double celsius(uint8_t family, const std::vector<uint8_t>& scratchpad);
