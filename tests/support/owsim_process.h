// owsim as a child process for the end-to-end tests and the benchmarks, and a private copy of
// the 1-Wire library to drive it: each copy sits in its own folder with its own
// owire_module.ini, so that tests running side by side never share a port map or a port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The built owsim program and library file (set by the build).
std::string owsim_program();
std::string owire_library_file();

class OwsimProcess {
public:
    // Starts owsim with a link at link_path and the given arguments (devices, options) and
    // waits until it has printed its slave's path. It ends with the calling thread.
    OwsimProcess(const std::string& link_path, const std::vector<std::string>& arguments);
    ~OwsimProcess();
    OwsimProcess(const OwsimProcess&) = delete;
    OwsimProcess& operator=(const OwsimProcess&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& slave() const { return slave_; }
    const std::string& link() const { return link_; }

    // Sends one command line (unplug, replug, mute SERIAL, ...).
    void command(const std::string& line);
    // The next line on owsim's standard output; empty after the timeout.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    struct Stats {
        uint64_t round_trips = 0;
        uint64_t bytes_in = 0;
        uint64_t bytes_out = 0;
        int baud = 0;
        uint64_t lost = 0;
    };
    Stats stats();

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string link_;
    std::string slave_;
    std::string pending_;
};

// A copy of libowire_module.so loaded from folder, which gets an owire_module.ini mapping
// the given ports; every other port of COM1..COM30 maps to a path that does not exist, so
// that no test touches the machine's serial ports.
class OwireLibrary {
public:
    OwireLibrary(const std::string& folder, const std::map<int, std::string>& ports);
    ~OwireLibrary();
    OwireLibrary(const OwireLibrary&) = delete;
    OwireLibrary& operator=(const OwireLibrary&) = delete;

    int32_t (*OpenPort)(const char*, int32_t) = nullptr;
    int32_t (*SearchROM_Reset)() = nullptr;
    bool (*SearchROM_Enum)(uint8_t*, int32_t) = nullptr;
    bool (*SkipROM)(int32_t) = nullptr;
    bool (*ConvertT)(int32_t) = nullptr;
    bool (*SelectROM)(const uint8_t*, int32_t) = nullptr;
    bool (*ReadRAM)(uint8_t*, int32_t) = nullptr;
    uint8_t (*GetCRC)(const uint8_t*, int32_t) = nullptr;

    // Opens "COMn" as the program does.
    bool open(int n);

private:
    void* handle_ = nullptr;
};

// A fresh temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
