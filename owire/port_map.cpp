#include "owire/port_map.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace owire {
namespace {

// Any object of this library serves to find the library's file; a hidden one, so that a
// second copy of the library in the same process finds its own file.
const char kAnchor = 0;

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string library_folder() {
    Dl_info info{};
    if (::dladdr(&kAnchor, &info) == 0 || info.dli_fname == nullptr) return {};
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) == nullptr) return {};
    std::string path = resolved;
    return path.substr(0, path.rfind('/') + 1);
}

std::string device_path(const std::string& ini_text, const std::string& folder,
                        const std::string& port_name, int32_t n) {
    std::istringstream lines(ini_text);
    std::string line;
    bool in_ports = false;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const auto end = line.find(']');
            in_ports = end != std::string::npos && same_name(trim(line.substr(1, end - 1)), "Ports");
            continue;
        }
        const auto equals = line.find('=');
        if (!in_ports || equals == std::string::npos) continue;
        if (!same_name(trim(line.substr(0, equals)), port_name)) continue;
        const std::string value = trim(line.substr(equals + 1));
        if (value.empty()) break;
        return value[0] == '/' ? value : folder + value;
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

std::string device_path(const std::string& port_name, int32_t n) {
    const std::string folder = library_folder();
    std::ifstream in(folder + "owire_module.ini", std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return device_path(text.str(), folder, port_name, n);
}

}  // namespace owire
