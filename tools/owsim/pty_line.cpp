#include "tools/owsim/pty_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace owsim {
namespace {

int baud_of(speed_t speed) {
    switch (speed) {
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        default: return 9600;
    }
}

}  // namespace

bool PtyLine::plug(std::string* error, bool print) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        unplug();
        return false;
    }
    slave_path_ = ::ptsname(master_);
    // Keep an end open ourselves, so the line does not hang up between clients.
    slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio {};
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
    const std::string temp = link_ + ".owsim-new";
    ::unlink(temp.c_str());
    if (::symlink(slave_path_.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link_.c_str()) != 0) {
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
    const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == slave_path_) ::unlink(link_.c_str());
    if (slave_ >= 0) ::close(slave_);
    ::close(master_);
    slave_ = master_ = -1;
}

// The host's baud rate, and EXTPROC set again if the client cleared it.
int PtyLine::host_baud() {
    termios tio {};
    if (::tcgetattr(master_, &tio) != 0) return 9600;
    if (!(tio.c_lflag & EXTPROC)) {
        tio.c_lflag |= EXTPROC;
        ::tcsetattr(master_, TCSANOW, &tio);
    }
    return baud_of(::cfgetospeed(&tio));
}

}  // namespace owsim
