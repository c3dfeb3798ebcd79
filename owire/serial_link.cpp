#include "owire/serial_link.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace owire {
namespace {

int wait_ms(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string group_name(gid_t gid) {
    struct group entry {};
    struct group* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return found->gr_name;
    }
    return std::to_string(gid);
}

std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// True when the device is one of the kernel's active consoles: probing it would write into
// the console, and a break there can reach the kernel's magic keys.
bool is_console(dev_t device) {
    std::istringstream names(read_line("/sys/class/tty/console/active"));
    std::string name;
    while (names >> name) {
        unsigned int major_number = 0;
        unsigned int minor_number = 0;
        const std::string numbers = read_line("/sys/class/tty/" + name + "/dev");
        if (std::sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) == 2 &&
            major(device) == major_number && minor(device) == minor_number) {
            return true;
        }
    }
    return false;
}

std::string open_error(int error, const std::string& path) {
    switch (error) {
        case ENOENT:
            return "no such device";
        case EACCES:
        case EPERM: {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) {
                const std::string group = group_name(st.st_gid);
                return "permission denied; join the group '" + group +
                       "' (sudo usermod -aG " + group + " $USER) and log in again";
            }
            return "permission denied";
        }
        case EBUSY:
            return "in use by another program";
        case ENXIO:
        case ENODEV:
        case EIO:
            return "no serial port hardware behind it";
        default:
            return std::strerror(error);
    }
}

bool configure(int fd) {
    struct termios tio {};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN 1 a non-blocking read answers EAGAIN when nothing has come and 0 only when
    // the line hung up; with VMIN 0 it would answer 0 for both.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    // Adapters that draw their power from DTR and RTS need both high; ports without modem
    // lines (pseudo-terminals) refuse, which does not matter.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIS, &lines);
    return true;
}

bool lost_errno(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != EINTR; }

}  // namespace

std::unique_ptr<SerialLink> SerialLink::open(const std::string& path, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = open_error(errno, path);
        return nullptr;
    }
    if (!S_ISCHR(st.st_mode)) {
        why = "not a serial port";
        return nullptr;
    }
    if (is_console(st.st_rdev)) {
        why = "is the system console; not probed";
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = open_error(errno, path);
        return nullptr;
    }
    std::unique_ptr<SerialLink> link(new SerialLink(fd));
    // The lock keeps out other programs (and a second open in this one); TIOCEXCL adds the
    // driver's own exclusion for programs that do not lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        why = errno == EWOULDBLOCK ? "in use by another program" : std::strerror(errno);
        return nullptr;
    }
    (void)::ioctl(fd, TIOCEXCL);
    if (!configure(fd)) {
        why = errno == ENOTTY || errno == EINVAL ? "not a serial port" : std::strerror(errno);
        return nullptr;
    }
    return link;
}

SerialLink::~SerialLink() { ::close(fd_); }

IoStatus SerialLink::write_all(const uint8_t* bytes, std::size_t count,
                               Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && lost_errno(errno)) return IoStatus::lost;
        struct pollfd p {fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, wait_ms(deadline));
        if (ready < 0 && errno != EINTR) return IoStatus::lost;
        if (ready == 0 && Clock::now() >= deadline) return IoStatus::timeout;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return IoStatus::lost;
    }
    return IoStatus::ok;
}

IoStatus SerialLink::read_exact(uint8_t* bytes, std::size_t count, Clock::time_point deadline,
                                std::size_t& got) {
    got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd_, bytes + got, count - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return IoStatus::lost;  // hung up: a non-blocking read with nothing gives EAGAIN
        if (lost_errno(errno)) return IoStatus::lost;
        struct pollfd p {fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait_ms(deadline));
        if (ready < 0 && errno != EINTR) return IoStatus::lost;
        if (ready == 0 && Clock::now() >= deadline) return IoStatus::timeout;
        if ((p.revents & (POLLERR | POLLNVAL)) || (p.revents & (POLLHUP | POLLIN)) == POLLHUP) {
            return IoStatus::lost;
        }
    }
    return IoStatus::ok;
}

IoStatus SerialLink::discard_input() {
    uint8_t scrap[256];
    for (;;) {
        const ssize_t n = ::read(fd_, scrap, sizeof scrap);
        if (n > 0) continue;
        if (n == 0) return IoStatus::lost;
        return lost_errno(errno) ? IoStatus::lost : IoStatus::ok;
    }
}

void SerialLink::send_break(std::chrono::milliseconds length) {
    // A pseudo-terminal accepts and ignores this.
    if (::ioctl(fd_, TIOCSBRK) != 0) return;
    std::this_thread::sleep_for(length);
    (void)::ioctl(fd_, TIOCCBRK);
}

void SerialLink::drain() { (void)::tcdrain(fd_); }

}  // namespace owire
