#include "owire/port_map.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/name_match.h"
#include "platform/regular_file.h"

namespace owire {
namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

}  // namespace

std::string library_folder() {
    Dl_info info{};
    // The address of a function of this file, which is inside the library (never interposed).
    if (::dladdr(reinterpret_cast<void*>(&trim), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return "./";
    return path.substr(0, slash + 1);
}

std::string ini_value(const std::string& text, const std::string& section, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    bool in_section = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            in_section = close != std::string::npos &&
                         equal_ignoring_ascii_case(trim(line.substr(1, close - 1)), section);
            continue;
        }
        const auto eq = line.find('=');
        if (!in_section || eq == std::string::npos) continue;
        if (!equal_ignoring_ascii_case(trim(line.substr(0, eq)), key)) continue;
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

namespace {

// A port map larger than this is no port map: the ports take their standard devices.
constexpr std::size_t kMapLimit = 1 << 20;

// The text of folder's owire_module.ini; empty when there is none, or when it is no regular file
// (a FIFO, a device: never waited on or read without end), is larger than kMapLimit or cannot be
// read, which is said on stderr.
std::string read_map(const std::string& folder) {
    const std::string path = folder + "owire_module.ini";
    std::string text;
    const FileRead read = read_regular_file(path, kMapLimit, text);
    if (read == FileRead::kOk) return text;
    if (read == FileRead::kFailed) {
        const int error = errno;
        const std::string why = error == EINVAL || error == EISDIR ? "not a regular file"
                                : error == EFBIG                   ? "larger than 1 MiB"
                                                                   : std::strerror(error);
        std::fprintf(stderr, "owire: %s: %s; no port map\n", path.c_str(), why.c_str());
    }
    return {};
}

std::string device_in_map(const std::string& map, const std::string& port_name, int32_t n) {
    std::string device = ini_value(map, "Ports", port_name);
    return device.empty() ? "/dev/ttyS" + std::to_string(n - 1) : device;
}

}  // namespace

std::string device_for_port(const std::string& folder, const std::string& port_name, int32_t n) {
    return device_in_map(read_map(folder), port_name, n);
}

std::string device_for_port(const std::string& port_name, int32_t n) {
    static const std::string map =
        read_map(library_folder());  // once, whichever thread comes first
    return device_in_map(map, port_name, n);
}

}  // namespace owire
