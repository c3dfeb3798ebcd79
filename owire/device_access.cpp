#include "owire/device_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace owire {

DeviceAccess device_access(const std::string& path, const struct stat& st) {
    DeviceAccess access;
    access.mode = st.st_mode & 07777;
    access.root_owned = st.st_uid == 0;
    std::vector<char> buffer(4096);
    struct passwd pw {};
    struct passwd* user = nullptr;
    access.owner =
        ::getpwuid_r(st.st_uid, &pw, buffer.data(), buffer.size(), &user) == 0 && user != nullptr
            ? user->pw_name
            : std::to_string(st.st_uid);
    struct group gr {};
    struct group* group = nullptr;
    if (::getgrgid_r(st.st_gid, &gr, buffer.data(), buffer.size(), &group) == 0 &&
        group != nullptr) {
        access.group = group->gr_name;
    }
    access.in_group = st.st_gid == ::getegid();
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) == count) {
        for (const gid_t gid : groups) access.in_group = access.in_group || gid == st.st_gid;
    }
    access.access_list = ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
    return access;
}

std::string permission_denied_text(const std::string& path, const DeviceAccess& access) {
    const std::string denied = path + ": permission denied";
    constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
    constexpr mode_t kOthersReadWrite = S_IROTH | S_IWOTH;
    constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
    if (access.access_list || (access.mode & kOthersReadWrite) == kOthersReadWrite) return denied;
    if ((access.mode & kGroupReadWrite) == kGroupReadWrite) {
        if (access.group.empty() || access.in_group) return denied;
        return denied + "; join the group '" + access.group + "' (sudo usermod -aG " +
               access.group + " $USER) and log in again";
    }
    if (!access.root_owned && (access.mode & kOwnerReadWrite) == kOwnerReadWrite) {
        return denied + "; only the user '" + access.owner + "' may open it";
    }
    return denied + "; only root may open it";
}

}  // namespace owire
