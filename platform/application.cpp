/*
 * Gives the executable's path and folder, and tests whether a path is a regular file. A path
 * stored by set_exe_name, guarded by a mutex, takes the place of /proc/self/exe while it is
 * non-empty.
 */
#include "platform/application.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>

namespace {

std::mutex g_mutex;
std::string g_override;

}  // namespace

std::string ExeName() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The lock covers only the override, so readlink runs unlocked.
        if (!g_override.empty()) return g_override;
    }
    char buffer[PATH_MAX];
    // readlink writes no terminator, so only the n bytes it reports are used. A failure gives "".
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    return std::string(buffer, static_cast<std::size_t>(n));
}

void set_exe_name(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = path;
}

std::string ExtractFilePath(const std::string& path) {
    const auto slash = path.rfind('/');
    // The slash is kept, so "/opt/app/bin" gives "/opt/app/".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts, while a directory does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
