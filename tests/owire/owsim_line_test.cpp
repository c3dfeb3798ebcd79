// owsim on its pseudo-terminal, as a host program meets it: what resets the adapter (the first
// client's open, a break through the line shim) and what does not (a termios change, a second
// client); the baud rate change; and the line shim's output flush.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "tests/owire/owsim_harness.h"
#include "tests/support/test_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A host's end of the line, raw 8N1 at a given speed.
class HostLine {
public:
    explicit HostLine(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        set_speed(B9600);
    }
    ~HostLine() { ::close(fd_); }
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    int fd() const { return fd_; }
    void set_speed(speed_t speed) {
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&tio, speed);
        ::cfsetospeed(&tio, speed);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    // Writes bytes and collects the answers: count of them, or what comes within quiet.
    std::vector<uint8_t> ask(const std::vector<uint8_t>& bytes, std::size_t count,
                             std::chrono::milliseconds quiet = 200ms) const {
        EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        return collect(count, quiet);
    }
    std::vector<uint8_t> collect(std::size_t count, std::chrono::milliseconds quiet = 200ms) const {
        std::vector<uint8_t> got;
        // Generous: the machine may be loaded. A count that is reached ends the wait at once.
        const auto deadline = Clock::now() + (count > 0 ? 5000ms : quiet);
        while (got.size() < count || count == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            uint8_t buffer[64];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int fd_;
};

// The line shim, loaded here so its functions can be called directly.
class LineShim {
public:
    LineShim() : handle_(::dlopen(OWSIM_LINE_SHIM_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) throw std::runtime_error(::dlerror());
        *reinterpret_cast<void**>(&sendbreak) = ::dlsym(handle_, "tcsendbreak");
        *reinterpret_cast<void**>(&flush) = ::dlsym(handle_, "tcflush");
        if (sendbreak == nullptr || flush == nullptr)
            throw std::runtime_error("the line shim lacks a function");
    }
    ~LineShim() { ::dlclose(handle_); }
    LineShim(const LineShim&) = delete;
    LineShim& operator=(const LineShim&) = delete;

    int (*sendbreak)(int, int) = nullptr;
    int (*flush)(int, int) = nullptr;

private:
    void* handle_;
};

const std::vector<uint8_t> kReset = {0xC5};
const std::vector<uint8_t> kPresence = {0xCD};

class OwsimLine : public TestDir {};

TEST_F(OwsimLine, OnlyAFirstOpenOrABreakResetsTheAdapter) {
    const std::string link = dir + "/ow";
    Owsim sim(link, {"--device", "28-000005B51168"});
    LineShim shim;
    {
        HostLine host(link);
        EXPECT_TRUE(host.ask(kReset, 0).empty()) << "fresh from power-up: the timing byte";
        EXPECT_EQ(host.ask(kReset, 1), kPresence);

        // A termios change (every serial program makes some) is no reset.
        host.set_speed(B9600);
        EXPECT_EQ(host.ask(kReset, 1), kPresence);

        // Nor is a second client's open.
        {
            HostLine second(link);
            EXPECT_EQ(host.ask(kReset, 1), kPresence);
        }

        // The baud rate command: the adapter answers at 19200, where the host follows it.
        host.ask({0x73}, 1);
        host.set_speed(B19200);
        EXPECT_EQ(host.ask({0x0F}, 1), std::vector<uint8_t>{0x02}) << "baud value code 1 read back";
        EXPECT_EQ(host.ask(kReset, 1), kPresence);

        // An output flush through the shim keeps what was written before it.
        ASSERT_EQ(::write(host.fd(), kReset.data(), 1), 1);
        EXPECT_EQ(shim.flush(host.fd(), TCOFLUSH), 0);
        EXPECT_EQ(host.collect(1), kPresence);

        // A break: the master reset, back to 9600 and the timing byte.
        EXPECT_EQ(shim.sendbreak(host.fd(), 0), 0);
        host.set_speed(B9600);
        EXPECT_TRUE(host.ask(kReset, 0).empty()) << "the timing byte after the break";
        EXPECT_EQ(host.ask(kReset, 1), kPresence);
    }
    // The next first open powers the adapter up again.
    HostLine host(link);
    EXPECT_TRUE(host.ask(kReset, 0).empty());
    EXPECT_EQ(host.ask(kReset, 1), kPresence);
    EXPECT_EQ(sim.stop().lost, 0u);
}

TEST_F(OwsimLine, AdapterThatKeepsItsPowerIsMetAsLeft) {
    const std::string link = dir + "/ow";
    Owsim sim(link, {"--ignore-break", "--device", "28-000005B51168"});
    LineShim shim;
    {
        HostLine host(link);
        host.ask(kReset, 0);  // the timing byte
        EXPECT_EQ(host.ask(kReset, 1), kPresence);
        EXPECT_EQ(shim.sendbreak(host.fd(), 0), 0);
        EXPECT_EQ(host.ask(kReset, 1), kPresence) << "the break did not reach it";
    }
    HostLine host(link);
    EXPECT_EQ(host.ask(kReset, 1), kPresence) << "nor did the new client's open";
}

}  // namespace
