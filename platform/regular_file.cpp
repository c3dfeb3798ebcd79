#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int open_regular_file(const std::string& path, int flags, mode_t mode, struct stat* info) {
    // O_NONBLOCK: the open of a FIFO returns at once (a write-only one fails with ENXIO when no
    // reader is there), and so does the open of a device that would wait for a carrier. On the
    // regular file that is kept it has no effect (reads and writes of regular files block
    // regardless), so it stays: clearing it would cost a system call per open.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    if (info != nullptr) *info = st;
    return fd;
}

FileRead read_regular_file(const std::string& path, std::size_t limit, std::string& content) {
    content.clear();
    struct stat st {};
    const int fd = open_regular_file(path, O_RDONLY, 0, &st);
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? FileRead::kMissing : FileRead::kFailed;
    int error = 0;
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > limit) {
        error = EFBIG;
    } else {
        // The file may grow while it is read: one byte beyond the limit tells.
        content.resize(std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
        std::size_t got = 0;
        for (;;) {
            if (got == content.size()) content.resize(std::min(content.size() * 2, limit + 1));
            const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            got += static_cast<std::size_t>(n);
            if (got > limit) {
                error = EFBIG;
                break;
            }
        }
        content.resize(got);
    }
    ::close(fd);
    if (error != 0) {
        content.clear();
        content.shrink_to_fit();
        errno = error;
        return FileRead::kFailed;
    }
    return FileRead::kOk;
}

std::size_t write_fully(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}
