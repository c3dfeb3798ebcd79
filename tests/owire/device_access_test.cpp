#include "owire/device_access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "owire/serial_port.h"

namespace {

const std::string kDevice = "/dev/ttyUSB0";

// The advice to join a group is given only where that group may read and write the device; a
// device of its owner alone names who may open it, and bits that do not explain the refusal get
// no advice at all.
TEST(DeviceAccess, PermissionDeniedSaysWhoMayOpenTheDevice) {
    struct Case {
        mode_t mode;
        bool root_owned;
        const char* owner;
        const char* group;
        bool access_list;
        std::string says;  // after "<device>: permission denied"
        bool in_group = false;
    };
    const std::string join_dialout =
        "; join the group 'dialout' (sudo usermod -aG dialout $USER) and log in again";
    const Case cases[] = {
        {0660, true, "root", "dialout", false, join_dialout},
        {0620, true, "root", "tty", false, "; only root may open it"},
        {0640, true, "root", "dialout", false, "; only root may open it"},
        {0600, true, "root", "root", false, "; only root may open it"},
        {0000, true, "root", "root", false, "; only root may open it"},
        {0660, true, "root", "uucp", false,
         "; join the group 'uucp' (sudo usermod -aG uucp $USER) and log in again"},
        {0600, false, "alice", "alice", false, "; only the user 'alice' may open it"},
        {0620, false, "alice", "tty", false, "; only the user 'alice' may open it"},
        {0400, false, "alice", "alice", false, "; only root may open it"},
        {0660, true, "root", "", false, ""},         // a group number without a name
        {0666, true, "root", "dialout", false, ""},  // the bits allow everyone
        {0660, true, "root", "dialout", true, ""},   // an access list decides
        {0600, false, "1001", "dialout", false, "; only the user '1001' may open it"},
        {0660, true, "root", "dialout", false, "", true},  // in the group already
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << " " << c.owner << ":" << c.group);
        owire::DeviceAccess access;
        access.mode = c.mode;
        access.root_owned = c.root_owned;
        access.owner = c.owner;
        access.group = c.group;
        access.access_list = c.access_list;
        access.in_group = c.in_group;
        EXPECT_EQ(owire::permission_denied_text(kDevice, access),
                  kDevice + ": permission denied" + c.says);
    }
}

// The message of a real refused open, for a user that is neither the owner nor in the group.
TEST(DeviceAccess, RefusedOpenOfALineSaysWhoMayOpenIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a line to root and opening it as nobody needs root";
    int master = -1, slave = -1;
    char line[256];
    ASSERT_EQ(::openpty(&master, &slave, line, nullptr, nullptr), 0);
    ::close(slave);
    const struct group* dialout = ::getgrnam("dialout");
    struct Case {
        mode_t mode;
        gid_t group;
        std::string says;
    };
    std::vector<Case> cases = {
        {0600, 0, std::string(line) + ": permission denied; only root may open it"}};
    if (dialout != nullptr) {
        cases.push_back({0660, dialout->gr_gid,
                         std::string(line) +
                             ": permission denied; join the group 'dialout' (sudo usermod -aG "
                             "dialout $USER) and log in again"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        ASSERT_EQ(::chown(line, 0, c.group), 0);
        ASSERT_EQ(::chmod(line, c.mode), 0);
        int said[2];
        ASSERT_EQ(::pipe(said), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(said[0]);
            constexpr uid_t kNobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(2);
            owire::SerialPort port;
            std::string why;
            const bool refused = port.open(line, &why) == owire::SerialPort::Status::kPermission;
            const ssize_t n = ::write(said[1], why.data(), why.size());
            ::_exit(refused && n == static_cast<ssize_t>(why.size()) ? 0 : 1);
        }
        ::close(said[1]);
        std::string why;
        char buffer[512];
        for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;) why.append(buffer, n);
        ::close(said[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << why;
        EXPECT_EQ(why, c.says);
    }
    ::close(master);
}

}  // namespace
