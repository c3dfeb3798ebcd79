#include "owire/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "owire/device_access.h"

namespace owire {
namespace {

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A character device of the kernel's tty class, or a pseudo-terminal (not listed in that class).
// Opening some other character devices does something by itself (a watchdog arms), so nothing
// else is opened.
bool is_serial_line(const std::string& path, const struct stat& st) {
    if (!S_ISCHR(st.st_mode)) return false;
    constexpr long kDevptsMagic = 0x1cd1;
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) == 0 && fs.f_type == kDevptsMagic) return true;
    std::error_code ec;
    const auto subsystem =
        std::filesystem::read_symlink("/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                                          std::to_string(minor(st.st_rdev)) + "/subsystem",
                                      ec);
    return !ec && subsystem.filename() == "tty";
}

timespec to_timespec(Clock::duration d) {
    if (d < Clock::duration::zero()) d = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

void sleep_for(std::chrono::microseconds length) {
    timespec ts = to_timespec(length);
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool is_system_console(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned int major_number = major(st.st_rdev);
    const unsigned int minor_number = minor(st.st_rdev);
    // 5:0 the controlling terminal, 5:1 the console, 4:0 the current virtual terminal.
    if ((major_number == 5 && minor_number <= 1) || (major_number == 4 && minor_number == 0)) {
        return true;
    }
    std::istringstream names(first_line("/sys/class/tty/console/active"));
    std::string name;
    while (names >> name) {
        unsigned int console_major = 0;
        unsigned int console_minor = 0;
        if (std::sscanf(first_line("/sys/class/tty/" + name + "/dev").c_str(), "%u:%u",
                        &console_major, &console_minor) == 2 &&
            console_major == major_number && console_minor == minor_number) {
            return true;
        }
    }
    return false;
}

bool is_virtual_console(const std::string& path) {
    struct stat st {};
    // Major 4 holds the virtual consoles at minors 1 to 63 (0 is the current one, 64 on serial
    // ports).
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 4 &&
           minor(st.st_rdev) >= 1 && minor(st.st_rdev) < 64;
}

SerialPort::Status SerialPort::open(const std::string& path, std::string* why) {
    close();
    lost_ = false;
    auto fail = [&](Status status, const std::string& text) {
        if (why) *why = text;
        close(Leave::kAsFound);
        return status;
    };
    if (is_system_console(path))
        return fail(Status::kConsole, path + ": is the system console; not probed");
    if (is_virtual_console(path))
        return fail(Status::kConsole, path + ": is a virtual console; not probed");
    struct stat st {};
    // A path that cannot be looked at is left to the open, which says why.
    if (::stat(path.c_str(), &st) == 0 && !is_serial_line(path, st)) {
        return fail(Status::kNotSerial, path + ": not a serial device");
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENXIO || err == ENODEV || err == ENOTDIR) {
            return fail(Status::kMissing, path + ": no such device");
        }
        if (err == EACCES || err == EPERM) {
            struct stat device {};
            return fail(Status::kPermission,
                        ::stat(path.c_str(), &device) == 0
                            ? permission_denied_text(path, device_access(path, device))
                            : path + ": permission denied");
        }
        if (err == EBUSY) return fail(Status::kBusy, path + ": in use by another program");
        return fail(Status::kFailed, path + ": " + std::strerror(err));
    }
    fd_ = fd;
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return fail(Status::kNotSerial, path + ": not a serial port");
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        return fail(Status::kBusy, path + ": in use by another program");
    }
    found_ = tio;
    saved_ = true;
    ::ioctl(fd_, TIOCEXCL);  // other programs' opens fail (root may still open it)
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);  // a close would cut the adapter's supply
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when nothing is there
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        return fail(Status::kNotSerial,
                    path + ": cannot set 9600 baud 8N1: " + std::strerror(errno));
    }
    // Adapters of this kind draw their power from DTR and RTS; one that was unpowered needs a
    // moment before it takes the break and the timing byte.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIS, &lines);
    sleep_for(kPowerUp);
    ::tcflush(fd_, TCIOFLUSH);  // nothing of ours has been written yet
    return Status::kOk;
}

void SerialPort::close(Leave leave) {
    if (fd_ >= 0) {
        // Only a line this port holds (its lock taken, its settings saved) is touched: a line
        // whose lock another holder has keeps its output and its exclusive hold.
        if (saved_) {
            // The driver's close waits for unsent output (up to 30 s by default), which a wedged
            // bridge never sends, while the caller holds the port: it is dropped first.
            ::tcflush(fd_, TCOFLUSH);
            termios tio = found_;
            if (leave == Leave::kPowered) tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
            ::tcsetattr(fd_, TCSANOW, &tio);
            // The exclusive hold outlives the descriptor while another process keeps the device
            // open, and would refuse every later open but root's.
            ::ioctl(fd_, TIOCNXCL);
        }
        ::close(fd_);  // also releases the lock; not retried on EINTR (the descriptor is gone)
        fd_ = -1;
    }
    saved_ = false;
}

bool SerialPort::write_all(const uint8_t* bytes, std::size_t count, Clock::time_point deadline) {
    std::size_t done = 0;
    while (fd_ >= 0 && !lost_ && done < count) {
        const ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            lost_ = true;
            break;
        }
        pollfd p{fd_, POLLOUT, 0};
        const timespec ts = to_timespec(deadline - Clock::now());
        if (Clock::now() >= deadline) break;
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) lost_ = true;
    }
    return done == count;
}

std::size_t SerialPort::read(uint8_t* bytes, std::size_t count, Clock::time_point deadline) {
    std::size_t done = 0;
    while (fd_ >= 0 && !lost_ && done < count) {
        const ssize_t n = ::read(fd_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            lost_ = true;  // an I/O error: the device is gone
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        pollfd p{fd_, POLLIN, 0};
        const timespec ts = to_timespec(deadline - now);
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        // A hang-up with nothing left to read, or a read of 0 bytes that poll called ready.
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) &&
            (!(p.revents & POLLIN) || n == 0))
            lost_ = true;
    }
    return done;
}

void SerialPort::discard_input() {
    uint8_t sink[256];
    while (fd_ >= 0 && !lost_) {
        const ssize_t n = ::read(fd_, sink, sizeof sink);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) lost_ = true;
        break;
    }
}

void SerialPort::send_break(std::chrono::microseconds length) {
    if (fd_ < 0) return;
    if (::ioctl(fd_, TIOCSBRK) != 0) return;  // not every device can (a pseudo-terminal cannot)
    sleep_for(length);
    ::ioctl(fd_, TIOCCBRK);
}

}  // namespace owire
