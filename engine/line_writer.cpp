#include "engine/line_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>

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

}  // namespace

void log_to_file(const std::string& file_name, const std::string& text) {
    if (file_name.empty()) return;
    struct stat info {};
    const int fd = open_regular_file(file_name, O_WRONLY | O_APPEND | O_CREAT, 0644, &info);
    if (fd < 0) return;
    const std::string line = format_log_line(GetLocalTime(), text);
    {
        const std::lock_guard<std::mutex> lock(file_lock(info));
        // With O_APPEND the kernel places the line at the end of the file. When only a part of it
        // fits (a full disk), that part is cut off again: the file ends with a whole line, and the
        // next line, once there is room, does not join a fragment.
        const std::size_t done = write_fully(fd, line.data(), line.size());
        if (done > 0 && done < line.size()) {
            const off_t end = ::lseek(fd, 0, SEEK_CUR);  // behind the part written
            if (end >= static_cast<off_t>(done)) {
                const int cut = ::ftruncate(fd, end - static_cast<off_t>(done));
                (void)cut;  // nothing more to do: the next line would meet the same disk
            }
        }
    }
    ::close(fd);
}
