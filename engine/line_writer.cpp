#include "engine/line_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

void log_to_file(const std::string& file_name, const std::string& text) {
    if (file_name.empty()) return;
    const int fd = ::open(file_name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line = format_log_line(GetLocalTime(), text);
    // One write per line: with O_APPEND the kernel places it whole at the end of the file, so
    // lines of several threads never tear or overwrite each other.
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}
