/*
 * Gives the simulator its end of a pseudo-terminal and the side channels around it. plug opens the
 * master in packet mode with EXTPROC, holds a slave descriptor of its own, starts an inotify watch
 * on the slave's opens and closes, binds a listening socket for break requests and points the link
 * at the slave; unplug undoes all of it. take_first_opens turns the watch's events into power-ups,
 * take_break with finish_break takes and answers one break request, and host_baud reads the
 * client's speed.
 */
#include "tools/owsim/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/owsim/break_channel.h"

namespace owsim {
namespace {

// Any speed not listed, B9600 among them, comes back as 9600.
int baud_of(speed_t speed) {
    switch (speed) {
        case B1200:
            return 1200;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        default:
            return 9600;
    }
}

}  // namespace

bool PtyLine::plug(std::string* error, bool print) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        // unplug closes whatever was opened so far; with master_ still negative it does nothing.
        unplug();
        return false;
    }
    slave_path_ = ::ptsname(master_);
    // Keep an end open ourselves, so the line does not hang up between clients.
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(master_, &tio) != 0) {
        *error = "cannot open " + slave_path_ + ": " + std::strerror(errno);
        unplug();
        return false;
    }
    // Raw 9600 8N1 until a client sets its own; EXTPROC with packet mode tells us of every
    // client's termios change, which is how a new client (or a new baud rate) shows.
    ::cfmakeraw(&tio);
    tio.c_lflag |= EXTPROC;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    int on = 1;
    if (::tcsetattr(master_, TCSANOW, &tio) != 0 || ::ioctl(master_, TIOCPKT, &on) != 0) {
        *error = std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno);
        unplug();
        return false;
    }
    // Our own open above is not a client's: the watch starts after it.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Counting restarts at zero, and the slave_ opened above came before the watch, so it never
    // counts as a client.
    clients_ = 0;
    if (watch_ < 0 || ::inotify_add_watch(watch_, slave_path_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        *error = "cannot watch " + slave_path_ + ": " + std::strerror(errno);
        unplug();
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = std::string(OWSIM_BREAK_PREFIX) + slave_path_;
    // sun_path[0] stays zero from the value-initialisation, which puts the name in Linux's
    // abstract namespace; the name is copied after that byte and cut to fit.
    std::memcpy(address.sun_path + 1, name.data(),
                std::min(name.size(), sizeof address.sun_path - 1));
    // The length covers the leading zero byte and the name with no terminator, as abstract names
    // are delimited by length alone.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    breaks_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (breaks_ < 0 || ::bind(breaks_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(breaks_, 4) != 0) {
        *error = "cannot open the break channel of " + slave_path_ + ": " + std::strerror(errno);
        unplug();
        return false;
    }
    const std::string temp = link_ + ".owsim-new";
    ::unlink(temp.c_str());
    // The link is made under a temporary name and renamed over link_, so an existing link is
    // replaced in one step rather than removed first.
    if (::symlink(slave_path_.c_str(), temp.c_str()) != 0 ||
        ::rename(temp.c_str(), link_.c_str()) != 0) {
        *error = "cannot make the link " + link_ + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        unplug();
        return false;
    }
    if (print) {
        std::printf("%s\n", slave_path_.c_str());
        std::fflush(stdout);
    }
    return true;
}

void PtyLine::unplug() {
    if (master_ < 0) return;
    char target[4096];
    // readlink writes no terminator, so the target is built from its n bytes; the link is removed
    // only while it still points at this terminal.
    const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slave_path_)
        ::unlink(link_.c_str());
    for (int* fd : {&breaks_, &watch_, &slave_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    ::close(master_);
    master_ = -1;
}

int PtyLine::take_first_opens() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = watch_ < 0 ? -1 : ::read(watch_, buffer, sizeof buffer);
        if (n <= 0) return opens;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) {
                // Only an open that finds no client counts: open A, open B, close A, close B, open
                // C gives 2.
                if (clients_++ == 0) ++opens;
            } else if (event->mask & IN_CLOSE) {
                // The count never drops below zero when closes outnumber the opens seen.
                clients_ = std::max(clients_ - 1, 0);
            }
            // Each event is its header plus len bytes of name, so the next one starts after both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

int PtyLine::take_break() {
    if (breaks_ < 0) return -1;
    const int host = ::accept4(breaks_, nullptr, nullptr, SOCK_CLOEXEC);
    if (host < 0) return -1;
    // The request is a single byte that follows the connection at once.
    pollfd p{host, POLLIN, 0};
    char request = 0;
    // A host that connects but sends no byte within 100 ms is closed, and -1 is returned.
    if (::poll(&p, 1, 100) <= 0 || ::recv(host, &request, 1, 0) != 1) {
        ::close(host);
        return -1;
    }
    return host;
}

void PtyLine::finish_break(int host) {
    const char done = 'B';
    // MSG_NOSIGNAL keeps a host that has gone away from raising SIGPIPE; the result is ignored.
    [[maybe_unused]] const ssize_t n = ::send(host, &done, 1, MSG_NOSIGNAL);
    ::close(host);
}

// The host's baud rate, and EXTPROC set again if the client cleared it.
int PtyLine::host_baud() {
    termios tio{};
    if (::tcgetattr(master_, &tio) != 0) return 9600;
    // EXTPROC is set again because without it the client's later termios changes would bring no
    // TIOCPKT_IOCTL packets.
    if (!(tio.c_lflag & EXTPROC)) {
        tio.c_lflag |= EXTPROC;
        ::tcsetattr(master_, TCSANOW, &tio);
    }
    return baud_of(::cfgetospeed(&tio));
}

}  // namespace owsim
