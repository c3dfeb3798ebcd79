// Who may open a device, as its status tells: what a port refused for want of permission says.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace owire {

struct DeviceAccess {
    mode_t mode = 0;           // the permission bits
    bool root_owned = true;    // the owning user is root
    std::string owner;         // the owning user's name, or its number where it has none
    std::string group;         // the owning group's name; empty where its number has none
    bool in_group = false;     // this process is in that group already
    bool access_list = false;  // an access control list grants beyond the bits
};

// The access of the device at path, from its status.
DeviceAccess device_access(const std::string& path, const struct stat& st);

// "<path>: permission denied" and who may open the device: the group to join where the device's
// group may read and write it, with the exact command ("join the group 'dialout' (sudo usermod
// -aG dialout $USER) and log in again"); otherwise the one user or root alone. Nothing more where
// the bits do not tell (the others may open it, an access list decides, the process is in the
// group already).
std::string permission_denied_text(const std::string& path, const DeviceAccess& access);

}  // namespace owire
