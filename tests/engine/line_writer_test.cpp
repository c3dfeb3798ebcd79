#include "engine/line_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fifo_and_device_files.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_dir.h"

namespace {

SYSTEMTIME moment(int h, int m, int s, int ms) { return SYSTEMTIME{2024, 3, 3, h, m, s, ms}; }

// What standard error gets for the first line lost to the file at path.
std::string lost(const std::string& path, const std::string& why) {
    return "files: " + path + ": cannot be written (" + why +
           "); its lines are lost until it can\n";
}

int count(const std::string& said, const std::string& piece) {
    int n = 0;
    for (auto at = said.find(piece); at != std::string::npos; at = said.find(piece, at + 1)) ++n;
    return n;
}

}  // namespace

class LineWriter : public TestDir {};

TEST_F(LineWriter, StampFollowsTheRegionalFormats) {
    FormatSettings.ShortDateFormat = "%d.%m.%y";
    FormatSettings.LongTimeFormat = "%-H:%M:%S";
    struct Case {
        SYSTEMTIME at;
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {moment(9, 5, 7, 42), "abc", "[03.03.24 9:05:07.042]\tabc\r\n"},
        {moment(23, 59, 59, 5), "x", "[03.03.24 23:59:59.005]\tx\r\n"},
        {moment(0, 0, 0, 0), "midnight", "[03.03.24.000]\tmidnight\r\n"},
        {moment(0, 0, 0, 1), "", "[03.03.24 0:00:00.001]\t\r\n"},
        {moment(12, 0, 0, 999), std::string("cut\0here", 8), "[03.03.24 12:00:00.999]\tcut\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_log_line(c.at, c.text), c.line);
    }
}

TEST_F(LineWriter, AppendsAndCreates) {
    FormatSettings.ShortDateFormat = "%d.%m.%y";
    FormatSettings.LongTimeFormat = "%-H:%M:%S";
    set_test_clock(moment(9, 5, 7, 42));
    write_file("old.txt", "kept\r\n");
    log_to_file("old.txt", "one");
    log_to_file("new.txt", "two");
    EXPECT_EQ(read_file("old.txt"), "kept\r\n[03.03.24 9:05:07.042]\tone\r\n");
    EXPECT_EQ(read_file("new.txt"), "[03.03.24 9:05:07.042]\ttwo\r\n");
}

TEST_F(LineWriter, UnusableNameLosesTheLineAndTheNextNameWrites) {
    testing::internal::CaptureStderr();
    log_to_file("", "lost");
    log_to_file(dir + "/no-such-folder/file.txt", "lost");
    std::filesystem::create_directory("a-folder");
    log_to_file(dir + "/a-folder", "lost");
    log_to_file("good.txt", "kept");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_texts("good.txt"), std::vector<std::string>{"kept"});
    EXPECT_EQ(said, lost(dir + "/no-such-folder/file.txt", "No such file or directory") +
                        lost(dir + "/a-folder", "Is a directory"));
}

// A file that cannot be written is named on stderr with the reason once, however many of its
// lines are lost, and once more when a line reaches it again. The lines themselves are as ever.
TEST_F(LineWriter, AFileThatCannotBeWrittenIsNamedOnceAndOnceMoreWhenItIsWrittenAgain) {
    const std::string missing = dir + "/missing";
    const std::string plain = dir + "/plain";
    const std::string folder = dir + "/b.measure";
    UnwritableFolder locked(dir + "/locked");
    struct Case {
        std::string name;
        std::string path;  // as said
        std::string why;
        std::function<void()> spoil, mend;
    };
    std::vector<Case> cases = {
        {missing + "/a.measure", missing + "/a.measure", "No such file or directory", [] {},
         [&] { std::filesystem::create_directory(missing); }},
        {plain + "/a.measure", plain + "/a.measure", "Not a directory",
         [&] { write_file(plain, ""); },
         [&] {
             std::filesystem::remove(plain);
             std::filesystem::create_directory(plain);
         }},
        {folder, folder, "Is a directory", [&] { std::filesystem::create_directory(folder); },
         [&] { std::filesystem::remove(folder); }},
        // A relative name is said with the working folder in front.
        {"sub/_COM3.debug", dir + "/sub/_COM3.debug", "No such file or directory", [] {},
         [] { std::filesystem::create_directory("sub"); }},
    };
    if (locked.usable()) {
        cases.push_back({dir + "/locked/sensors.measure", dir + "/locked/sensors.measure",
                         locked.why(), [] {}, [&] { locked.make_writable(); }});
    } else {
        ADD_FAILURE() << "no folder could be made unwritable";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        c.spoil();
        testing::internal::CaptureStderr();
        for (const char* text : {"1", "2", "3"}) log_to_file(c.name, text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), lost(c.path, c.why));
        c.mend();
        testing::internal::CaptureStderr();
        for (const char* text : {"4", "5"}) log_to_file(c.name, text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "files: " + c.path + ": written again\n");
        EXPECT_EQ(read_texts(c.path), (std::vector<std::string>{"4", "5"}));
    }
}

// Port threads and the main thread lose lines of one file at once: it is said once, and once
// that it is written again.
TEST_F(LineWriter, LinesLostByManyThreadsAreSaidOnce) {
    const std::string name = dir + "/later/sensors.measure";
    auto write_from_threads = [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) log_to_file(name, "x");
            });
        }
        for (auto& th : threads) th.join();
    };
    testing::internal::CaptureStderr();
    write_from_threads();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), lost(name, "No such file or directory"));
    std::filesystem::create_directory(dir + "/later");
    testing::internal::CaptureStderr();
    write_from_threads();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "files: " + name + ": written again\n");
    EXPECT_EQ(read_texts(name).size(), 8u * 200u);
}

// Eight threads append to one file at once: every line arrives whole, each thread's in order.
TEST_F(LineWriter, ConcurrentAppendsStayWholeAndOrdered) {
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string pad(static_cast<std::size_t>(50 + t * 40), 'a' + t);
            for (int i = 0; i < kLines; ++i) {
                log_to_file("sensors.measure",
                            "[T" + std::to_string(t) + "]\t[" + std::to_string(i) + "]" + pad);
            }
        });
    }
    for (auto& th : threads) th.join();

    const auto texts = read_texts("sensors.measure");
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kLines));
    std::map<int, int> next;
    for (const auto& text : texts) {
        ASSERT_EQ(text.rfind("[T", 0), 0u) << text;
        const int t = std::stoi(text.substr(2));
        const auto open = text.find("\t[");
        ASSERT_NE(open, std::string::npos) << text;
        const int i = std::stoi(text.substr(open + 2));
        EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
        next[t] = i + 1;
        const std::string pad(static_cast<std::size_t>(50 + t * 40), 'a' + t);
        EXPECT_EQ(text.substr(text.find(']', open) + 1), pad) << "torn line";
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

// Some regional formats use the E and O modifiers ("%d/%m/%Ey"); under the C locale they give
// the plain fields.
TEST_F(LineWriter, ModifiedConversionsAreFormatted) {
    EXPECT_EQ(format_moment("%d/%m/%Ey", moment(9, 5, 7, 42)), "03/03/24");
    EXPECT_EQ(format_moment("%OH:%OM:%OS", moment(9, 5, 7, 42)), "09:05:07");
    EXPECT_EQ(format_moment("%Y-%m-%d %%", moment(9, 5, 7, 42)), "2024-03-03 %");
}

// On a full disk the lines that do not fit are lost whole: no fragment stays behind to be joined
// by the next line once there is room again, and the writer goes on when there is.
TEST_F(LineWriter, FullDiskLeavesEveryLineWholeOrAbsent) {
    SmallDisk disk(dir + "/disk", 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    // Lengths that vary, so that some line meets the end of the file's last block.
    auto text = [](int i) {
        return "[T" + std::to_string(i) + "]\t" + std::string(40 + i % 29, 'x');
    };
    const std::string names[] = {dir + "/disk/sensors.measure", dir + "/disk/_COM3.debug"};
    int next = 0;
    for (; next < 20; ++next) {
        for (const auto& name : names) log_to_file(name, text(next));
    }
    testing::internal::CaptureStderr();
    disk.fill();
    for (const int full_until = next + 300; next < full_until; ++next) {
        for (const auto& name : names) log_to_file(name, text(next));
    }
    log_to_file(dir + "/disk/new.measure", text(next));
    disk.free();
    const int back = next;
    for (; next < back + 20; ++next) {
        for (const auto& name : names) log_to_file(name, text(next));
    }
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(read_file(dir + "/disk/new.measure"), "") << "created, but its line did not fit";
    EXPECT_EQ(count(said, lost(dir + "/disk/new.measure", "No space left on device")), 1) << said;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string content = read_file(name);
        ASSERT_TRUE(content.ends_with("\r\n"));
        int expected = 0;
        int lost_lines = 0;
        int gaps = 0;  // runs of lost lines
        for (const std::string& line : read_texts(name)) {
            const int i = std::stoi(line.substr(2));
            ASSERT_GE(i, expected) << line;
            lost_lines += i - expected;
            gaps += i > expected ? 1 : 0;
            EXPECT_EQ(line, text(i)) << "torn line";
            expected = i + 1;
        }
        EXPECT_EQ(expected, next) << "the writer goes on once there is room";
        EXPECT_GT(lost_lines, 0) << "the disk was never full";
        EXPECT_GE(next - back, 20);
        // Said once per run of lost lines (a short line may still fit into the file's last
        // block), not once per line.
        EXPECT_EQ(count(said, lost(name, "No space left on device")), gaps) << said;
        EXPECT_EQ(count(said, "files: " + name + ": written again\n"), gaps) << said;
        EXPECT_LT(gaps, lost_lines) << said;
    }
}

// Under a name that is no regular file the line is lost at once: no wait for a FIFO's reader,
// nothing written into a device.
// Said once per name; a regular file under the name is written again.
TEST_F(LineWriter, NameOfAFifoOrADeviceLosesTheLineAtOnce) {
    for (const char* name : {"_COM3.debug", "28-000005B51168-E8.debug",
                             "28-000005B51168-E8.measure", "sensors.measure"}) {
        testing::internal::CaptureStderr();
        with_each_special_file(name, [&] { log_to_file(name, "lost"); });
        log_to_file(name, "kept");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  lost(dir + "/" + name, "not a regular file") + "files: " + dir + "/" + name +
                      ": written again\n");
        EXPECT_EQ(read_texts(name), std::vector<std::string>{"kept"});
    }
}
