// Which device a port name stands for.
#include <gtest/gtest.h>

#include "owire/port_map.h"

namespace {

TEST(PortMap, KeysOfThePortsSectionNameTheDevices) {
    const std::string ini =
        "; adapters of this machine\r\n"
        "[Other]\r\n"
        "COM1=/dev/wrong\r\n"
        "[ports]\r\n"
        "  com1 = /dev/serial/by-id/usb-FTDI_adapter-if00-port0  \r\n"
        "COM2=ttyUSB-link\r\n"
        "# COM3=/dev/ttyUSB3\r\n"
        "COM4=\r\n"
        "COM12=/dev/ttyUSB0\r\n";
    struct Case {
        const char* name;
        int n;
        const char* path;
    };
    const Case cases[] = {
        {"COM1", 1, "/dev/serial/by-id/usb-FTDI_adapter-if00-port0"},  // any case, trimmed
        {"COM2", 2, "/opt/kelvara/ttyUSB-link"},  // relative to the library's folder
        {"COM3", 3, "/dev/ttyS2"},                // commented out
        {"COM4", 4, "/dev/ttyS3"},                // empty value
        {"COM12", 12, "/dev/ttyUSB0"},
        {"COM30", 30, "/dev/ttyS29"},             // no key
    };
    for (const Case& c : cases) {
        EXPECT_EQ(owire::device_path(ini, "/opt/kelvara/", c.name, c.n), c.path) << c.name;
    }
    EXPECT_EQ(owire::device_path("", "/opt/kelvara/", "COM1", 1), "/dev/ttyS0");
}

}  // namespace
