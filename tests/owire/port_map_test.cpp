// Which device a port name stands for.
#include "owire/port_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/owire/owsim_harness.h"
#include "tests/support/fifo_and_device_files.h"
#include "tests/support/test_dir.h"

namespace {

// Each line form the ini reader must handle appears once here: CRLF ends, ';' and '#' comment
// lines, a padded section name, a padded lower-case key, a quoted value, a key with no '=' and a
// key with no value.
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
    // The lookups use "Ports" and mixed-case keys, so section and key names match without regard
    // to case or padding; quotes are dropped, and a key with no value or no entry gives an empty
    // text.
    const std::pair<const char*, const char*> cases[] = {
        {"COM1", "/dev/ttyUSB0"},
        {"Com2", "/dev/serial/by-id/usb-adapter"},
        {"COM3", ""},
        {"COM4", ""},
        {"COM5", ""},
    };
    for (const auto& [key, value] : cases)
        EXPECT_EQ(owire::ini_value(text, "Ports", key), value) << key;
    // The same key under [Other] keeps its own value, so each lookup is bound to the section asked
    // for.
    EXPECT_EQ(owire::ini_value(text, "Other", "COM1"), "/dev/wrong");
}

class PortMapFile : public TestDir {};

TEST_F(PortMapFile, PortWithoutKeyOrFileIsTheStandardSerialDevice) {
    const std::string folder = dir + "/";
    // With no ini file, or no key for the port, port number n falls back to /dev/ttyS(n-1): COM1
    // gives ttyS0 and COM30 gives ttyS29.
    EXPECT_EQ(owire::device_for_port(folder, "COM1", 1), "/dev/ttyS0") << "no ini file";
    write_file(folder + "owire_module.ini", "[Ports]\nCOM3=/dev/ttyUSB1\n");
    EXPECT_EQ(owire::device_for_port(folder, "COM3", 3), "/dev/ttyUSB1");
    EXPECT_EQ(owire::device_for_port(folder, "COM30", 30), "/dev/ttyS29");
}

}  // namespace

namespace {

// A map that is no regular file or is too large is no map: every port takes its standard device,
// at once, with one line on stderr.
TEST_F(PortMapFile, MapThatCannotBeReadIsNoMap) {
    const std::string folder = dir + "/";
    const std::string map = folder + "owire_module.ini";
    // A map that is refused must still give COM3 its standard /dev/ttyS2 and write exactly one
    // stderr line naming the map's path and the reason.
    auto expect_no_map = [&](const std::string& says) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(owire::device_for_port(folder, "COM3", 3), "/dev/ttyS2");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(map + ": " + says), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    };
    with_each_special_file(map, [&] { expect_no_map("not a regular file"); });
    const std::string head = "[Ports]\nCOM3=/dev/ttyUSB1\n";
    // The head plus ';' padding is exactly 1 << 20 bytes, which is still read; one byte more must
    // be refused.
    write_file(map, head + std::string((1 << 20) - head.size(), ';'));
    EXPECT_EQ(owire::device_for_port(folder, "COM3", 3), "/dev/ttyUSB1") << "1 MiB is read";
    write_file(map, head + std::string((1 << 20) - head.size() + 1, ';'));
    expect_no_map("larger than 1 MiB");
}

// The library reads its map once, at the first open of a port, whatever the map becomes later.
TEST_F(PortMapFile, LibraryReadsItsMapOnce) {
    const std::string first = dir + "/first";
    OwLibrary ow(dir, {{"COM4", first}});
    auto open_says = [&] {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ow.OpenPort("COM4", 4), 0);
        return testing::internal::GetCapturedStderr();
    };
    // The map sends COM4 to a path that does not exist, so the open reports that path; after the
    // ini is rewritten, the same path is still reported, showing the map was not read again.
    const std::string before = open_says();
    EXPECT_NE(before.find(first + ": no such device"), std::string::npos) << before;
    write_file(dir + "/owire_module.ini", "[Ports]\nCOM4=" + dir + "/second\n");
    const std::string after = open_says();
    EXPECT_NE(after.find(first + ": no such device"), std::string::npos) << after;

    // A FIFO in the map's place at the first open: no map, and no wait.
    std::filesystem::create_directory(dir + "/fifo");
    // A second library in its own folder starts with no map read yet, so its first open meets the
    // FIFO.
    OwLibrary other(dir + "/fifo", {});
    const std::string map = dir + "/fifo/owire_module.ini";
    std::filesystem::remove(map);
    ASSERT_TRUE(make_special_file(map, SpecialFile::kFifo));
    const FifoRescue rescue(map);
    testing::internal::CaptureStderr();
    EXPECT_EQ(other.OpenPort("COM7", 7), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    // The rescue must not have fired, and COM7 falls back to /dev/ttyS6.
    EXPECT_FALSE(rescue.fired()) << "waited on the FIFO";
    EXPECT_NE(said.find(map + ": not a regular file"), std::string::npos) << said;
    EXPECT_NE(said.find("/dev/ttyS6"), std::string::npos) << said;
}

}  // namespace
