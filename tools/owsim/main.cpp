// owsim: a virtual DS2480B adapter on a pseudo-terminal, with virtual devices on its bus.
//
//   owsim [--link PATH] [--latency MS] [--bit-errors RATE] [--seed N] DEVICE...
//
// Prints the slave's path; keeps a symbolic link to it at PATH. DEVICE is
// FF-SSSSSSSSSSSS[-CC][:t=DEGREES|:wave=MEAN,AMPLITUDE,PERIOD_S][:parasite].
// Commands on standard input, one a line: unplug, replug, mute SERIAL, unmute SERIAL,
// short, unshort, stats, quit. SIGINT or SIGTERM end it; the counters are printed at exit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tools/owsim/adapter.h"
#include "tools/owsim/devices.h"

namespace {

using namespace owsim;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string link;
    Nanos latency{0};
    double bit_errors = 0;
    unsigned seed = 1;
    std::vector<Device> devices;
};

void usage() {
    std::fputs(
        "usage: owsim [--link PATH] [--latency MS] [--bit-errors RATE] [--seed N] DEVICE...\n"
        "  DEVICE  FF-SSSSSSSSSSSS[-CC][:t=DEGREES|:wave=MEAN,AMPLITUDE,PERIOD_S][:parasite]\n"
        "          family 28 DS18B20, 10 DS18S20, any other: ROM only\n"
        "  stdin   unplug | replug | mute SERIAL | unmute SERIAL | short | unshort | stats | quit\n",
        stderr);
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        char* end = nullptr;
        if (arg == "--link" && has_value) {
            options.link = argv[++i];
        } else if (arg == "--latency" && has_value) {
            const double ms = std::strtod(argv[++i], &end);
            if (*end != '\0' || ms < 0) return false;
            options.latency = std::chrono::duration_cast<Nanos>(std::chrono::duration<double, std::milli>(ms));
        } else if (arg == "--bit-errors" && has_value) {
            options.bit_errors = std::strtod(argv[++i], &end);
            if (*end != '\0' || options.bit_errors < 0 || options.bit_errors > 1) return false;
        } else if (arg == "--seed" && has_value) {
            options.seed = static_cast<unsigned>(std::strtoul(argv[++i], &end, 10));
            if (*end != '\0') return false;
        } else if (!arg.empty() && arg[0] != '-') {
            std::string why;
            auto device = Device::parse(arg, why);
            if (!device) {
                std::fprintf(stderr, "owsim: %s\n", why.c_str());
                return false;
            }
            options.devices.push_back(std::move(*device));
        } else {
            return false;
        }
    }
    return true;
}

class Simulator {
public:
    explicit Simulator(Options options) : options_(std::move(options)) {
        bus_.devices = options_.devices;
        bus_.bit_error_rate = options_.bit_errors;
        bus_.random.seed(options_.seed);
    }

    int run();

private:
    struct Queued {
        uint8_t byte;
        Nanos due;
    };

    Nanos now() const { return Clock::now() - epoch_; }
    bool plug();
    void unplug();
    void client_opened();
    void read_events();
    void read_master();
    void deliver();
    void read_commands();
    void command(const std::string& line);
    Device* device(const std::string& serial);
    std::string counters() const;

    Options options_;
    Clock::time_point epoch_ = Clock::now();
    Bus bus_;
    Adapter adapter_{bus_};
    int master_ = -1;
    int events_ = -1;
    int watch_ = -1;
    int signals_ = -1;
    int clients_ = 0;
    bool stdin_open_ = true;
    bool quit_ = false;
    std::string slave_;
    std::string input_;
    std::deque<Queued> queue_;
    Nanos line_free_{0};
    uint64_t round_trips_ = 0;
    uint64_t bytes_in_ = 0;
    uint64_t bytes_out_ = 0;
};

bool Simulator::plug() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        std::perror("owsim: pseudo-terminal");
        return false;
    }
    slave_ = name;
    // Raw from the start, so that nothing is echoed or translated before a client sets it.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        struct termios tio {};
        if (::tcgetattr(slave, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slave, TCSANOW, &tio);
        }
        ::close(slave);
    }
    // The opens and closes of the slave tell when a new client comes.
    watch_ = ::inotify_add_watch(events_, name, IN_OPEN | IN_CLOSE);
    clients_ = 0;
    if (!options_.link.empty()) {
        const std::string temporary = options_.link + ".new";
        ::unlink(temporary.c_str());
        if (::symlink(name, temporary.c_str()) != 0 ||
            ::rename(temporary.c_str(), options_.link.c_str()) != 0) {
            std::perror("owsim: link");
            return false;
        }
    }
    std::printf("%s\n", name);
    std::fflush(stdout);
    return true;
}

void Simulator::unplug() {
    if (master_ < 0) return;
    if (!options_.link.empty()) ::unlink(options_.link.c_str());
    ::inotify_rm_watch(events_, watch_);
    watch_ = -1;
    ::close(master_);
    master_ = -1;
    clients_ = 0;
    queue_.clear();
}

void Simulator::client_opened() {
    // A new client finds the adapter as after power-on.
    adapter_.power_on(now());
    for (Device& device : bus_.devices) device.reset();
    queue_.clear();
    line_free_ = now();
}

void Simulator::read_events() {
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(events_, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->wd != watch_ || watch_ < 0) continue;
            if (event->mask & IN_OPEN) {
                if (clients_++ == 0) client_opened();
            } else if ((event->mask & IN_CLOSE) && clients_ > 0) {
                --clients_;
            }
        }
    }
}

void Simulator::read_master() {
    uint8_t bytes[4096];
    const ssize_t n = ::read(master_, bytes, sizeof bytes);
    if (n < 0 && errno == EIO) clients_ = 0;  // no slave open any more
    if (n <= 0) return;
    const Nanos arrived = now();
    // A round trip begins when the host writes to an adapter that owes it nothing.
    if (queue_.empty() && adapter_.busy_until() <= arrived && line_free_ <= arrived) ++round_trips_;
    bytes_in_ += static_cast<uint64_t>(n);
    std::vector<Output> out;
    for (ssize_t i = 0; i < n; ++i) {
        // The bytes come down the serial line one character time apart.
        line_free_ = std::max(line_free_, arrived) + adapter_.char_time();
        adapter_.receive(bytes[i], line_free_, out);
    }
    for (const Output& o : out) queue_.push_back({o.byte, o.done + options_.latency});
}

void Simulator::deliver() {
    if (master_ < 0 || clients_ == 0) {
        queue_.clear();
        return;
    }
    const Nanos t = now();
    std::vector<uint8_t> due;
    for (const Queued& q : queue_) {
        if (q.due > t) break;
        due.push_back(q.byte);
    }
    if (due.empty()) return;
    const ssize_t n = ::write(master_, due.data(), due.size());
    if (n > 0) {
        bytes_out_ += static_cast<uint64_t>(n);
        queue_.erase(queue_.begin(), queue_.begin() + n);
    }
}

Device* Simulator::device(const std::string& serial) {
    for (Device& d : bus_.devices) {
        if (!serial.empty() && d.serial_text().rfind(serial, 0) == 0) return &d;
    }
    std::fprintf(stderr, "owsim: no device %s\n", serial.c_str());
    return nullptr;
}

std::string Simulator::counters() const {
    char text[200];
    std::snprintf(text, sizeof text,
                  "round_trips=%llu bytes_in=%llu bytes_out=%llu baud=%d lost=%llu",
                  static_cast<unsigned long long>(round_trips_),
                  static_cast<unsigned long long>(bytes_in_),
                  static_cast<unsigned long long>(bytes_out_), adapter_.baud(),
                  static_cast<unsigned long long>(adapter_.lost_bytes()));
    return text;
}

void Simulator::command(const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "unplug") {
        unplug();
    } else if (verb == "replug") {
        if (master_ < 0 && !plug()) quit_ = true;
    } else if (verb == "mute" || verb == "unmute") {
        if (Device* d = device(argument)) d->muted = verb == "mute";
    } else if (verb == "short" || verb == "unshort") {
        bus_.shorted = verb == "short";
    } else if (verb == "stats") {
        std::printf("stats %s\n", counters().c_str());
        std::fflush(stdout);
    } else if (verb == "quit") {
        quit_ = true;
    } else if (!verb.empty()) {
        std::fprintf(stderr, "owsim: unknown command: %s\n", line.c_str());
    }
}

void Simulator::read_commands() {
    char buffer[1024];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        if (n == 0 || errno != EAGAIN) stdin_open_ = false;  // runs on without commands
        return;
    }
    input_.append(buffer, static_cast<std::size_t>(n));
    for (auto end = input_.find('\n'); end != std::string::npos; end = input_.find('\n')) {
        std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        command(line);
    }
}

int Simulator::run() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signals_ = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    events_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (signals_ < 0 || events_ < 0) {
        std::perror("owsim");
        return 1;
    }
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    adapter_.power_on(now());
    if (!plug()) return 1;

    while (!quit_) {
        struct pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = {signals_, POLLIN, 0};
        fds[count++] = {events_, POLLIN, 0};
        const nfds_t commands = count;
        if (stdin_open_) fds[count++] = {STDIN_FILENO, POLLIN, 0};
        const bool watch_master = master_ >= 0 && clients_ > 0;
        if (watch_master) fds[count++] = {master_, POLLIN, 0};

        struct timespec wait {};
        struct timespec* timeout = nullptr;
        if (!queue_.empty()) {
            const auto left = std::max(Nanos(0), queue_.front().due - now());
            wait.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
            timeout = &wait;
        }
        if (::ppoll(fds, count, timeout, nullptr) < 0 && errno != EINTR) break;

        if (fds[0].revents & POLLIN) break;
        // Opens first: bytes of a new client must meet a freshly reset adapter.
        read_events();
        if (stdin_open_ && (fds[commands].revents & (POLLIN | POLLHUP))) read_commands();
        if (watch_master) {
            const short revents = fds[count - 1].revents;
            if (revents & POLLIN) {
                read_master();
            } else if (revents & POLLHUP) {
                clients_ = 0;
            }
        }
        deliver();
    }

    unplug();
    std::printf("owsim: %s\n", counters().c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        usage();
        return 2;
    }
    return Simulator(std::move(options)).run();
}
