// Which device a port name stands for.
#include <gtest/gtest.h>

#include "owire/port_map.h"
#include "tests/support/test_dir.h"

namespace {

TEST(PortMap, IniValueFollowsTheProfileRules) {
    const std::string text =
        "; ports of the lab\r\n"
        "[Other]\r\nCOM1=/dev/wrong\r\n"
        "[ ports ]\r\n"
        "  com1 = /dev/ttyUSB0  \r\n"
        "# a note\r\n"
        "COM2=\"/dev/serial/by-id/usb-adapter\"\r\n"
        "COM3\r\n"
        "COM4=\r\n";
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "/dev/ttyUSB0"}, {"Com2", "/dev/serial/by-id/usb-adapter"}, {"COM3", ""}, {"COM4", ""}, {"COM5", ""},
    };
    for (const auto& [key, value] : cases) EXPECT_EQ(owire::ini_value(text, "Ports", key), value) << key;
    EXPECT_EQ(owire::ini_value(text, "Other", "COM1"), "/dev/wrong");
}

class PortMapFile : public TestDir {};

TEST_F(PortMapFile, PortWithoutKeyOrFileIsTheStandardSerialDevice) {
    const std::string folder = dir + "/";
    EXPECT_EQ(owire::device_for_port(folder, "COM1", 1), "/dev/ttyS0") << "no ini file";
    write_file(folder + "owire_module.ini", "[Ports]\nCOM3=/dev/ttyUSB1\n");
    EXPECT_EQ(owire::device_for_port(folder, "COM3", 3), "/dev/ttyUSB1");
    EXPECT_EQ(owire::device_for_port(folder, "COM30", 30), "/dev/ttyS29");
}

}  // namespace
