// owsim: a virtual DS2480B serial 1-Wire adapter with virtual thermometers on a
// pseudo-terminal. See README.md beside this file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/owsim/adapter_model.h"
#include "tools/owsim/options.h"
#include "tools/owsim/pty_line.h"

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_toggle = 0;

void on_signal(int signal) {
    if (signal == SIGUSR1)
        g_toggle = 1;
    else
        g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
    owsim::Options options;
    std::string error;
    if (!owsim::parse_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "owsim: %s\n%s", error.c_str(), owsim::kUsage);
        return 2;
    }
    struct stat st {};
    if (::lstat(options.link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "owsim: %s exists and is not a symlink\n", options.link.c_str());
        return 2;
    }

    sigset_t blocked, during_wait;
    sigemptyset(&blocked);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&blocked, s);
    ::sigprocmask(SIG_BLOCK, &blocked, &during_wait);
    struct sigaction action {};
    action.sa_handler = on_signal;
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) ::sigaction(s, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const auto start = std::chrono::steady_clock::now();
    const auto now = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    owsim::Bus bus(options.devices, options.shorted, options.seed);
    owsim::AdapterModel adapter(bus, options.latency);
    if (options.pulse_answer >= 0)
        adapter.set_pulse_answer(static_cast<uint8_t>(options.pulse_answer));
    adapter.set_garbled_pullup_answers(options.garble_pullup);
    adapter.set_bad_search_passes(options.bad_searches);
    adapter.set_power_up_time(options.cold);
    adapter.set_lost_presence(options.lost_presence);
    owsim::PtyLine line(options.link);
    if (!line.plug(&error)) {
        std::fprintf(stderr, "owsim: %s\n", error.c_str());
        return 1;
    }
    // One packet from the line: bytes for the adapter, or a termios change (the host's baud
    // rate; a termios change is no break and leaves the adapter as it is).
    const auto read_line = [&] {
        uint8_t buffer[4097];
        const ssize_t n = ::read(line.fd(), buffer, sizeof buffer);
        if (n <= 0) return false;
        if (buffer[0] != TIOCPKT_DATA) {
            if (buffer[0] & TIOCPKT_IOCTL) adapter.set_host_baud(line.host_baud());
        } else if (n > 1) {
            adapter.receive(buffer + 1, static_cast<std::size_t>(n - 1), now());
        }
        return true;
    };
    // Answers due by now, to the host.
    const auto send_due = [&] {
        const auto due = adapter.take_due(now());
        if (due.empty() || !line.plugged()) return;
        std::size_t done = 0;
        while (done < due.size()) {
            const ssize_t w = ::write(line.fd(), due.data() + done, due.size() - done);
            if (w > 0)
                done += static_cast<std::size_t>(w);
            else if (w < 0 && errno == EINTR)
                continue;
            else
                break;  // the client does not read: the bytes are lost, as on a real line
        }
    };
    // A master reset: what the adapter had answered by now goes out first.
    const auto power_up = [&] {
        send_due();
        adapter.power_up(now());
    };
    double replug_at = -1.0;
    bool scheduled_unplug_done = options.unplug_at < 0;

    while (!g_stop) {
        double wait = 0.1;
        const double t = now();
        if (adapter.next_due() >= 0) wait = std::min(wait, adapter.next_due() - t);
        if (!scheduled_unplug_done) wait = std::min(wait, options.unplug_at - t);
        if (replug_at >= 0) wait = std::min(wait, replug_at - t);
        wait = std::max(wait, 0.0);
        const timespec ts{static_cast<time_t>(wait), static_cast<long>(std::fmod(wait, 1.0) * 1e9)};
        pollfd p[3] = {
            {line.fd(), POLLIN, 0}, {line.opens_fd(), POLLIN, 0}, {line.break_fd(), POLLIN, 0}};
        const int ready = line.plugged() ? ::ppoll(p, 3, &ts, &during_wait)
                                         : ::ppoll(nullptr, 0, &ts, &during_wait);

        // The first client to open the port powers the adapter up, unless the adapter keeps its
        // power from the last one.
        if (ready > 0 && (p[1].revents & POLLIN) && line.take_first_opens() > 0 &&
            !options.ignore_break) {
            power_up();
        }
        if (ready > 0 && (p[2].revents & POLLIN)) {
            const int host = line.take_break();
            if (host >= 0) {
                // What the host wrote before the break reaches the adapter first.
                pollfd data{line.fd(), POLLIN, 0};
                while (::poll(&data, 1, 2) > 0 && (data.revents & POLLIN) && read_line()) {
                }
                if (!options.ignore_break) power_up();
                owsim::PtyLine::finish_break(host);
            }
        }
        if (ready > 0 && (p[0].revents & POLLIN)) {
            read_line();
        } else if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR))) {
            struct timespec pause {
                0, 2'000'000
            };
            ::nanosleep(&pause, nullptr);
        }

        send_due();

        const bool time_to_unplug = !scheduled_unplug_done && now() >= options.unplug_at;
        if (time_to_unplug) {
            scheduled_unplug_done = true;
            if (line.plugged()) {
                line.unplug();
                replug_at = now() + options.unplug_for;
            }
        }
        if (g_toggle) {
            g_toggle = 0;
            if (line.plugged()) {
                line.unplug();
                replug_at = -1.0;
            } else {
                replug_at = now();
            }
        }
        if (replug_at >= 0 && now() >= replug_at) {
            replug_at = -1.0;
            adapter.power_up(now());
            if (!line.plug(&error)) {
                std::fprintf(stderr, "owsim: %s\n", error.c_str());
                break;
            }
        }
    }
    line.unplug();
    const auto& c = adapter.counters();
    std::printf(
        "owsim: round_trips=%llu bytes_to_adapter=%llu bytes_from_adapter=%llu lost=%llu "
        "conversions=%llu\n",
        static_cast<unsigned long long>(c.round_trips), static_cast<unsigned long long>(c.bytes_in),
        static_cast<unsigned long long>(c.bytes_out), static_cast<unsigned long long>(c.lost),
        static_cast<unsigned long long>(bus.conversions()));
    std::fflush(stdout);
    return 0;
}
