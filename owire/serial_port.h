// A serial device opened raw at 9600 baud 8N1, held exclusively, read and written with
// deadlines. Every failure is a result; the port never blocks past the deadline it is given.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace owire {

using Clock = std::chrono::steady_clock;

class SerialPort {
public:
    enum class Status { kOk, kMissing, kPermission, kBusy, kNotSerial, kConsole, kFailed };

    SerialPort() = default;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    ~SerialPort() { close(); }

    // Opens path, raises DTR and RTS (the adapter's supply) and waits kPowerUp for the adapter to
    // come up; on failure *why says what went wrong in words for the user.
    Status open(const std::string& path, std::string* why);
    // Closes the device, dropping output not yet sent, so the close never waits for a wedged
    // line, and giving the exclusive hold up. The settings the device had before the open are
    // restored; with kPowered the hang-up on close stays off, so DTR and RTS stay up and the
    // adapter powered.
    enum class Leave { kPowered, kAsFound };
    void close(Leave leave = Leave::kPowered);
    static constexpr std::chrono::milliseconds kPowerUp{30};
    bool is_open() const { return fd_ >= 0; }
    // The device went away or failed (hang-up, I/O error); the port must be reopened.
    bool lost() const { return lost_; }

    bool write_all(const uint8_t* bytes, std::size_t count, Clock::time_point deadline);
    // Reads until count bytes arrived or the deadline passed; returns how many arrived.
    std::size_t read(uint8_t* bytes, std::size_t count, Clock::time_point deadline);
    // Drops whatever has arrived and not been read (never call between a write and its answer).
    void discard_input();
    // Holds the line in break for about the given time (the adapter's master reset).
    void send_break(std::chrono::microseconds length);

private:
    int fd_ = -1;
    bool lost_ = false;
    bool saved_ = false;  // found_ holds the settings the device had before the open
    termios found_{};
};

// True when path is a console of the system: /dev/console, /dev/tty, /dev/tty0, or a device the
// kernel writes its console to. Probing one writes into it, and a break on a serial console can
// reach the kernel's magic keys: such a device is never opened.
bool is_system_console(const std::string& path);
// True when path is a virtual console (/dev/tty1 to /dev/tty63): someone's screen and keyboard,
// never an adapter. It is not opened either.
bool is_virtual_console(const std::string& path);

// The time 9600 baud 8N1 takes for count characters.
constexpr std::chrono::microseconds line_time(std::size_t count) {
    return std::chrono::microseconds(static_cast<long long>(count) * 10'000'000 / 9600);
}

void sleep_for(std::chrono::microseconds length);

}  // namespace owire
