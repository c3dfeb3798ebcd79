#include "owire/port_map.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace owire {
namespace {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string library_folder() {
    Dl_info info{};
    // The address of a function of this file, which is inside the library (never interposed).
    if (::dladdr(reinterpret_cast<void*>(&trim), &info) == 0 || info.dli_fname == nullptr) return {};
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
            in_section = close != std::string::npos && same_name(trim(line.substr(1, close - 1)), section);
            continue;
        }
        const auto eq = line.find('=');
        if (!in_section || eq == std::string::npos) continue;
        if (!same_name(trim(line.substr(0, eq)), key)) continue;
        std::string value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

std::string device_for_port(const std::string& folder, const std::string& port_name, int32_t n) {
    std::ifstream file(folder + "owire_module.ini", std::ios::binary);
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        std::string device = ini_value(text.str(), "Ports", port_name);
        if (!device.empty()) return device;
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace owire
