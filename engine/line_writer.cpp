#include "engine/line_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <unordered_set>

#include "platform/regular_file.h"

std::string format_log_line(const SYSTEMTIME& moment, const std::string& text) {
    // "%.3d" of the milliseconds: three digits with leading zeros.
    const int m = moment.wMilliseconds;
    const char ms[4] = {static_cast<char>('0' + m / 100 % 10), static_cast<char>('0' + m / 10 % 10),
                        static_cast<char>('0' + m % 10), '\0'};
    const char* body = text.c_str();  // up to the first zero byte
    std::string line;
    line.reserve(40 + text.size());
    line += '[';
    line += DateTimeToStr(moment);
    line += '.';
    line += ms;
    line += "]\t";
    line.append(body, std::strlen(body));
    line += "\r\n";
    return line;
}

namespace {

// One lock per group of files, chosen by the file's identity: while a line goes into a file, no
// other thread of this process appends to it, so a line that did not fit whole can be cut off
// again. Lines into different files rarely wait for each other.
std::mutex& file_lock(const struct stat& info) {
    static std::mutex locks[64];
    const std::size_t key = std::hash<std::uint64_t>{}(
        static_cast<std::uint64_t>(info.st_ino) * 31u + static_cast<std::uint64_t>(info.st_dev));
    return locks[key % std::size(locks)];
}

// The files whose last line was lost, by the name they are written under. The first line lost
// says so on stderr, naming the file and why; the next line written whole says that the file is
// written again. While no file has lost a line, a line written costs one atomic read.
class LostLines {
public:
    void lost(const std::string& file_name, int error) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!files_.insert(file_name).second) return;
        count_.store(files_.size(), std::memory_order_release);
        // A FIFO without a reader fails its open with ENXIO, a device the type check with EINVAL.
        struct stat info {};
        const bool special = ::stat(file_name.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
                             !S_ISDIR(info.st_mode);
        std::fprintf(stderr, "files: %s: cannot be written (%s); its lines are lost until it can\n",
                     shown_path(file_name).c_str(),
                     special ? "not a regular file" : std::strerror(error));
    }

    void written(const std::string& file_name) {
        if (count_.load(std::memory_order_acquire) == 0) return;
        const std::lock_guard<std::mutex> lock(mutex_);
        if (files_.erase(file_name) == 0) return;
        count_.store(files_.size(), std::memory_order_release);
        std::fprintf(stderr, "files: %s: written again\n", shown_path(file_name).c_str());
    }

private:
    // A relative name as the working folder resolves it: a program started from "/" is told
    // from one started in its own folder.
    static std::string shown_path(const std::string& file_name) {
        if (file_name.front() == '/') return file_name;
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::current_path(ec);
        return ec ? file_name : (folder / file_name).string();
    }

    std::mutex mutex_;
    std::unordered_set<std::string> files_;
    std::atomic<std::size_t> count_{0};
};

// Never destroyed: a port thread that outlives the program's end may still write a line.
LostLines& lost_lines() {
    static LostLines* const lines = new LostLines;
    return *lines;
}

}  // namespace

void log_to_file(const std::string& file_name, const std::string& text) {
    if (file_name.empty()) return;
    struct stat info {};
    const int fd = open_regular_file(file_name, O_WRONLY | O_APPEND | O_CREAT, 0644, &info);
    if (fd < 0) {
        const int error = errno;
        lost_lines().lost(file_name, error);
        return;
    }
    const std::string line = format_log_line(GetLocalTime(), text);
    int error = 0;
    {
        const std::lock_guard<std::mutex> lock(file_lock(info));
        // With O_APPEND the kernel places the line at the end of the file. When only a part of it
        // fits (a full disk), that part is cut off again: the file ends with a whole line, and the
        // next line, once there is room, does not join a fragment.
        const std::size_t done = write_fully(fd, line.data(), line.size());
        if (done < line.size()) error = errno;
        if (done > 0 && done < line.size()) {
            const off_t end = ::lseek(fd, 0, SEEK_CUR);  // behind the part written
            if (end >= static_cast<off_t>(done)) {
                const int cut = ::ftruncate(fd, end - static_cast<off_t>(done));
                (void)cut;  // nothing more to do: the next line would meet the same disk
            }
        }
    }
    // A file system that writes at the close (NFS) reports there that the line did not arrive.
    if (::close(fd) != 0 && errno != EINTR && error == 0) error = errno;
    if (error != 0) {
        lost_lines().lost(file_name, error);
    } else {
        lost_lines().written(file_name);
    }
}
