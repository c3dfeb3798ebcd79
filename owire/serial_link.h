// One serial device opened for the adapter: raw 9600 8N1, taken exclusively, non-blocking
// I/O with deadlines. Knows nothing of the adapter's protocol.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace owire {

using Clock = std::chrono::steady_clock;

enum class IoStatus { ok, timeout, lost };

class SerialLink {
public:
    // Opens the device; on failure returns null and fills why (one line of text, no newline).
    static std::unique_ptr<SerialLink> open(const std::string& path, std::string& why);

    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    IoStatus write_all(const uint8_t* bytes, std::size_t count, Clock::time_point deadline);
    // Reads exactly count bytes; on timeout or loss, got tells how many arrived.
    IoStatus read_exact(uint8_t* bytes, std::size_t count, Clock::time_point deadline,
                        std::size_t& got);
    // Reads and drops whatever has arrived, without waiting. Never flushes through the
    // driver: on a pseudo-terminal that would discard bytes the other side has not read.
    IoStatus discard_input();
    // Holds the line in the break condition for the given time (a master reset of the adapter).
    void send_break(std::chrono::milliseconds length);
    // Waits until the written bytes have left the port.
    void drain();

private:
    explicit SerialLink(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace owire
