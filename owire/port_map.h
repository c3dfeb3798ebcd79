// Which device a port name stands for: owire_module.ini beside the library file, section
// [Ports], key COMn, value a device path; a port without a key is /dev/ttyS<n-1>.
#pragma once

#include <cstdint>
#include <string>

namespace owire {

// The folder of the loaded library file, with a trailing '/'; empty when unknown.
std::string library_folder();

// The device path of port_name ("COM3") with number n, read from the ini text given.
// Section and key names match without regard to case, as in Windows ini files; lines starting
// with ';' or '#' are comments; a relative path is taken from the ini's folder.
std::string device_path(const std::string& ini_text, const std::string& folder,
                        const std::string& port_name, int32_t n);

// The same, with the ini read from the library's folder.
std::string device_path(const std::string& port_name, int32_t n);

}  // namespace owire
