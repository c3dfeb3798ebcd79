// Which device a port name stands for: owire_module.ini in the library's own folder,
// section [Ports], key COMn, value a device path; a port without a key is /dev/ttyS<n-1>.
#pragma once

#include <cstdint>
#include <string>

namespace owire {

// The folder of the library file that holds this code, with a trailing '/'; empty if unknown.
std::string library_folder();

// The value of key in section of an ini text (names without regard to case, blanks trimmed,
// lines starting with ';' or '#' ignored); empty when missing.
std::string ini_value(const std::string& text, const std::string& section, const std::string& key);

// The device path for port_name (port number n) under the map in folder, read now. A map that is
// no regular file or is larger than 1 MiB is not read (and said on stderr): no key for any port.
std::string device_for_port(const std::string& folder, const std::string& port_name, int32_t n);

// The same under the map beside the library, which is read once per process, at the first call.
std::string device_for_port(const std::string& port_name, int32_t n);

}  // namespace owire
