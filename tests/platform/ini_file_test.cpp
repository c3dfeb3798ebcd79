#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/format_settings.h"
#include "tests/support/fifo_and_device_files.h"
#include "tests/support/test_dir.h"

namespace {

std::size_t entries_in(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

}  // namespace

class IniFile : public TestDir {};

TEST_F(IniFile, WritesCreateFileSectionsAndKeysInOrder) {
    TIniFile ini(dir + "/a.ini");
    ini.WriteBool("One", "flag", true);
    ini.WriteInteger("One", "count", -12);
    ini.WriteString("Two", "text", "hello world");
    ini.WriteFloat("Two", "x", 2.5);
    ini.WriteBool("One", "off", false);  // joins its section, not the end of the file
    ini.UpdateFile();
    EXPECT_EQ(read_file(dir + "/a.ini"),
              "[One]\nflag=1\ncount=-12\noff=0\n[Two]\ntext=hello world\nx=2.5\n");
    EXPECT_EQ(entries_in(dir), 1u);  // no temporary file left behind

    EXPECT_TRUE(ini.ReadBool("One", "flag", false));
    EXPECT_FALSE(ini.ReadBool("One", "off", true));
    EXPECT_EQ(ini.ReadInteger("One", "count", 0), -12);
    EXPECT_EQ(ini.ReadString("Two", "text", ""), "hello world");
    EXPECT_EQ(ini.ReadFloat("Two", "x", 0.0), 2.5);
}

TEST_F(IniFile, MissingFileOrKeyGivesTheDefaultAndReadingWritesNothing) {
    const TIniFile missing(dir + "/none.ini");
    EXPECT_EQ(missing.ReadString("S", "k", "def"), "def");
    EXPECT_EQ(missing.ReadInteger("S", "k", 7), 7);
    EXPECT_TRUE(missing.ReadBool("S", "k", true));
    EXPECT_EQ(missing.ReadFloat("S", "k", 1.5), 1.5);
    EXPECT_FALSE(file_exists(dir + "/none.ini"));

    write_file(dir + "/b.ini", "[S]\nother=1\nempty=\n[T]\nk=5\n");
    const TIniFile ini(dir + "/b.ini");
    EXPECT_EQ(ini.ReadInteger("S", "k", 7), 7);        // key only in another section
    EXPECT_EQ(ini.ReadInteger("X", "k", 7), 7);        // no such section
    EXPECT_EQ(ini.ReadString("S", "empty", "d"), "");  // present but empty
    EXPECT_EQ(ini.ReadInteger("S", "empty", 7), 7);
    EXPECT_TRUE(ini.ReadBool("S", "empty", true));
    EXPECT_EQ(ini.ReadFloat("S", "empty", 3.0), 3.0);
    EXPECT_EQ(read_file(dir + "/b.ini"), "[S]\nother=1\nempty=\n[T]\nk=5\n");
}

// Names match without regard to case and surrounding blanks; the first of two like-named sections
// or keys counts, for reading and for writing; every other line stays byte for byte.
TEST_F(IniFile, NamesAndReplacingInPlace) {
    const std::string original =
        "; a comment=with equals\r\n"
        "loose=before any section\r\n"
        "[ setting ]\r\n"
        "  TIMEOUT = 500 \r\n"
        "timeout=600\r\n"
        "no equals sign here\r\n"
        "\r\n"
        "[Setting]\r\n"
        "Timeout=700\r\n"
        "extra=1\r\n"
        "\r\n"
        "[Other]\r\n"
        "x=y";  // no line end at the end
    const std::string path = dir + "/c.ini";
    write_file(path, original);
    ::chmod(path.c_str(), 0600);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Setting", "Timeout", 0), 500);
    EXPECT_EQ(ini.ReadInteger("SETTING", "timeout", 0), 500);
    EXPECT_EQ(ini.ReadInteger("Setting", "extra", 9), 9);  // only in the second "Setting"
    EXPECT_EQ(ini.ReadString("", "loose", "none"), "none");
    EXPECT_EQ(ini.ReadString("Setting", "no equals sign here", "d"), "d");
    EXPECT_EQ(read_file(path), original);

    ini.WriteInteger("sEtTiNg", "timeout", 1000);
    ini.WriteString("Setting", "New", "v");
    ini.WriteString("other", "z", "w");
    EXPECT_EQ(read_file(path),
              "; a comment=with equals\r\n"
              "loose=before any section\r\n"
              "[ setting ]\r\n"
              "  TIMEOUT =1000\r\n"
              "timeout=600\r\n"
              "no equals sign here\r\n"
              "New=v\r\n"
              "\r\n"
              "[Setting]\r\n"
              "Timeout=700\r\n"
              "extra=1\r\n"
              "\r\n"
              "[Other]\r\n"
              "x=y\r\n"
              "z=w\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniFile, IntegersAndBooleans) {
    struct Case {
        const char* text;
        bool converts;
        int32_t value;
    };
    const Case cases[] = {
        {"1000", true, 1000},
        {"0x3E8", true, 1000},
        {"$3E8", true, 1000},
        {"0X3e8", true, 1000},
        {"-5", true, -5},
        {"+7", true, 7},
        {"0", true, 0},
        {"2", true, 2},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"$FFFFFFFF", true, -1},
        {"-$10", true, -16},
        {"abc", false, 0},
        {"", false, 0},
        {"12abc", false, 0},
        {"1.5", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"$100000000", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"-", false, 0},
        {"1 2", false, 0},
        {"99999999999999999999999", false, 0},
        {"0x-5", false, 0},
        {"--5", false, 0},
    };
    for (const auto& c : cases) {
        write_file(dir + "/i.ini", std::string("[S]\nk=") + c.text + "\n");
        const TIniFile ini(dir + "/i.ini");
        EXPECT_EQ(ini.ReadInteger("S", "k", 4242), c.converts ? c.value : 4242) << c.text;
        EXPECT_EQ(ini.ReadBool("S", "k", true), c.converts ? c.value != 0 : true) << c.text;
        EXPECT_EQ(ini.ReadBool("S", "k", false), c.converts && c.value != 0) << c.text;
    }
}

TEST_F(IniFile, FloatsFollowTheDecimalSeparator) {
    struct Case {
        char separator;
        const char* text;
        bool converts;
        double value;
    };
    const Case cases[] = {
        {'.', "25", true, 25.0},
        {',', "25", true, 25.0},
        {'.', "2.5", true, 2.5},
        {',', "2,5", true, 2.5},
        {'.', "2,5", false, 0},
        {',', "2.5", false, 0},
        {'.', "-0.0625", true, -0.0625},
        {'.', "1E3", true, 1000.0},
        {'.', "1.5e-6", true, 1.5e-6},
        {'.', "+4", true, 4.0},
        {'.', "abc", false, 0},
        {'.', "", false, 0},
        {'.', ".", false, 0},
        {'.', "1e", false, 0},
        {'.', "1e400", false, 0},
        {'.', "inf", false, 0},
        {'.', "nan", false, 0},
        {'.', "1.2.3", false, 0},
    };
    for (const auto& c : cases) {
        FormatSettings.DecimalSeparator = c.separator;
        write_file(dir + "/f.ini", std::string("[S]\nk=") + c.text + "\n");
        const TIniFile ini(dir + "/f.ini");
        EXPECT_EQ(ini.ReadFloat("S", "k", 30.0), c.converts ? c.value : 30.0)
            << c.separator << " " << c.text;
    }

    struct Text {
        double value;
        const char* point;
    };
    const Text texts[] = {
        {0.0, "0"},
        {100.0, "100"},
        {20.0, "20"},
        {-10.125, "-10.125"},
        {1e20, "1E20"},
        {1.5e-6, "1.5E-6"},
        {123456789012345678.0, "1.23456789012346E17"},
        {static_cast<double>(0.1f), "0.100000001490116"},
    };
    for (const auto& t : texts) EXPECT_EQ(ini_float_to_text(t.value, "."), t.point) << t.point;

    // Written and read back with a comma.
    FormatSettings.DecimalSeparator = ',';
    TIniFile ini(dir + "/g.ini");
    ini.WriteFloat("GUI", "max_gui", 85.5);
    ini.WriteFloat("GUI", "min_gui", static_cast<double>(-0.1f));
    EXPECT_EQ(read_file(dir + "/g.ini"), "[GUI]\nmax_gui=85,5\nmin_gui=-0,100000001490116\n");
    EXPECT_EQ(ini.ReadFloat("GUI", "max_gui", 0.0), 85.5);
    EXPECT_EQ(static_cast<float>(ini.ReadFloat("GUI", "min_gui", 0.0)), -0.1f);

    // A separator of two bytes (U+066B) is written and read whole; its first byte alone is no
    // separator.
    FormatSettings.DecimalSeparator = "\xd9\xab";
    TIniFile arabic(dir + "/h.ini");
    arabic.WriteFloat("GUI", "max_gui", 85.5);
    EXPECT_EQ(read_file(dir + "/h.ini"),
              "[GUI]\nmax_gui=85\xd9\xab"
              "5\n");
    EXPECT_EQ(arabic.ReadFloat("GUI", "max_gui", 0.0), 85.5);
    write_file(dir + "/h.ini",
               "[GUI]\nmax_gui=85\xd9"
               "5\n");
    EXPECT_EQ(TIniFile(dir + "/h.ini").ReadFloat("GUI", "max_gui", 30.0), 30.0);
}

TEST_F(IniFile, WriteThatCannotReachTheDiskRaises) {
    std::filesystem::create_directory(dir + "/folder.ini");
    TIniFile in_place(dir + "/folder.ini");
    EXPECT_EQ(in_place.ReadInteger("S", "k", 3), 3);
    EXPECT_THROW(in_place.WriteInteger("S", "k", 1), EIniFileException);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/folder.ini"));
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/folder.ini"));

    TIniFile nowhere(dir + "/missing/x.ini");
    EXPECT_THROW(nowhere.WriteString("S", "k", "v"), EIniFileException);
    EXPECT_FALSE(file_exists(dir + "/missing"));

    // A value that would break the line structure is refused rather than written.
    TIniFile ini(dir + "/y.ini");
    EXPECT_THROW(ini.WriteString("S", "k", "a\nb=c"), EIniFileException);
    EXPECT_FALSE(file_exists(dir + "/y.ini"));
    EXPECT_EQ(entries_in(dir), 1u);  // only the folder: no temporary file left behind
}

// Arbitrary content (binary bytes, long lines, missing "=", duplicate and unclosed sections): reads
// never crash and never touch the file; a write sets its key and keeps every other line.
TEST_F(IniFile, ArbitraryContent) {
    std::mt19937 random(20240303);
    const std::vector<std::string> pieces = {
        "[S]", "[s]", "[ S ", "[T]",  "[]",      "k=1",      "K = 0x10",
        "k",   "=",   "==",   "k==2", ";k=3",    "x=$FF",    "\r",
        "\t",  " ",   "\n",   "\r\n", "[S]\nk=", "\xff\xfe", std::string(1, '\0')};
    const std::string path = dir + "/fuzz.ini";
    for (int round = 0; round < 400; ++round) {
        std::string content;
        const int parts = static_cast<int>(random() % 40);
        for (int i = 0; i < parts; ++i) {
            switch (random() % 4) {
                case 0:
                    content += std::string(random() % 5000, static_cast<char>(random()));
                    break;
                case 1:
                    for (int b = static_cast<int>(random() % 64); b > 0; --b) {
                        content += static_cast<char>(random());
                    }
                    break;
                default:
                    content += pieces[random() % pieces.size()];
            }
        }
        write_file(path, content);
        TIniFile ini(path);
        for (const char* section : {"S", "s", "T", "", "nope"}) {
            for (const char* key : {"k", "K", "x", "", "nope"}) {
                (void)ini.ReadString(section, key, "d");
                (void)ini.ReadInteger(section, key, 1);
                (void)ini.ReadBool(section, key, true);
                (void)ini.ReadFloat(section, key, 1.0);
            }
        }
        ASSERT_EQ(read_file(path), content) << "round " << round;

        ini.WriteString("S", "k", "written");
        EXPECT_EQ(ini.ReadString("S", "k", ""), "written") << "round " << round;
        const std::string after = read_file(path);
        // Only the key's own line (or the added lines, and a line end for a last line that had
        // none) differ: whatever stands before the first change is the same, and so is the rest.
        std::size_t head = 0;
        while (head < content.size() && head < after.size() && content[head] == after[head]) ++head;
        std::size_t tail = 0;
        while (tail < content.size() - head && tail < after.size() - head &&
               content[content.size() - 1 - tail] == after[after.size() - 1 - tail]) {
            ++tail;
        }
        const std::string removed = content.substr(head, content.size() - head - tail);
        EXPECT_EQ(removed.find('\n'), std::string::npos) << "round " << round;
    }
}

// Between BeginUpdate and UpdateFile the writes are held: the file gets all of them at once, or,
// when the object goes before UpdateFile (an exception on the way), none of them.
TEST_F(IniFile, HeldWritesReachTheDiskTogetherOrNotAtAll) {
    const std::string path = dir + "/h.ini";
    {
        TIniFile ini(path);
        ini.BeginUpdate();
        ini.WriteBool("One", "flag", true);
        ini.WriteString("Two", "text", "x");
        ini.WriteInteger("One", "count", 3);
        EXPECT_FALSE(file_exists(path));
        EXPECT_EQ(ini.ReadInteger("One", "count", 0), 3) << "reads see the held writes";
        EXPECT_THROW(ini.WriteString("Two", "bad", "a\nb"), EIniFileException);
    }
    EXPECT_FALSE(file_exists(path)) << "dropped with the object";

    write_file(path, "; kept\n[One]\ncount=1\n");
    TIniFile ini(path);
    ini.BeginUpdate();
    ini.WriteInteger("One", "count", 2);
    ini.WriteString("Two", "text", "y");
    EXPECT_EQ(read_file(path), "; kept\n[One]\ncount=1\n");
    ini.UpdateFile();
    EXPECT_EQ(read_file(path), "; kept\n[One]\ncount=2\n[Two]\ntext=y\n");
    ini.WriteString("Two", "text", "z");  // after UpdateFile a write goes to disk at once again
    EXPECT_EQ(read_file(path), "; kept\n[One]\ncount=2\n[Two]\ntext=z\n");
    ini.UpdateFile();
    EXPECT_EQ(entries_in(dir), 1u);
}

// A FIFO, a device or a file over 1 MiB under the name: reads give their defaults at once and
// writes raise, and the thing stays as it was.
TEST_F(IniFile, FileThatIsNoRegularFileOrTooLargeCannotBeOpened) {
    const std::string path = dir + "/s.ini";
    with_each_special_file(path, [&] {
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadInteger("S", "k", 7), 7);
        EXPECT_THROW(ini.WriteInteger("S", "k", 1), EIniFileException);
        ini.BeginUpdate();
        EXPECT_THROW(ini.WriteInteger("S", "k", 1), EIniFileException);
    });

    const std::string head = "[S]\nk=5\n";
    std::string content = head + std::string((1 << 20) - head.size() - 1, ';') + "\n";
    write_file(path, content);
    EXPECT_EQ(TIniFile(path).ReadInteger("S", "k", 7), 5) << "1 MiB is read";
    content += "\n";
    write_file(path, content);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("S", "k", 7), 7) << "a byte more is not";
    EXPECT_THROW(ini.WriteInteger("S", "k", 1), EIniFileException);
    EXPECT_EQ(read_file(path), content);
}

// A temporary that an ended process left beside the file is removed by the next write; those of
// running processes and of other files stay.
TEST_F(IniFile, WriteRemovesTemporariesOfEndedProcesses) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string gone = std::to_string(ended);
    const std::string self = std::to_string(::getpid());
    const std::vector<std::string> kept = {"a.ini.~" + self + "-9", "a.ini.~1-0",
                                           "b.ini.~" + gone + "-1", "a.ini.~" + gone + "-x",
                                           "a.ini.~" + gone};
    for (const auto& name : kept) write_file(dir + "/" + name, "[S]\n");
    write_file(dir + "/a.ini.~" + gone + "-3", "[S]\nk=");
    TIniFile(dir + "/a.ini").WriteString("S", "k", "v");
    EXPECT_FALSE(file_exists(dir + "/a.ini.~" + gone + "-3"));
    for (const auto& name : kept) EXPECT_TRUE(file_exists(dir + "/" + name)) << name;
    EXPECT_EQ(read_file(dir + "/a.ini"), "[S]\nk=v\n");
}

// A write on a full disk leaves the old file whole and no temporary; once there is room, writes
// succeed again.
TEST_F(IniFile, FullDiskLeavesTheOldFileWhole) {
    SmallDisk disk(dir + "/disk", 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string path = dir + "/disk/s.ini";
    const std::string old = "[S]\nk=old\n";
    write_file(path, old);
    disk.fill();
    TIniFile ini(path);
    EXPECT_THROW(ini.WriteString("S", "k", "new"), EIniFileException);
    ini.BeginUpdate();
    ini.WriteString("S", "k", "new");
    ini.WriteString("S", "other", "new");
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
    EXPECT_THROW(TIniFile(dir + "/disk/new.ini").WriteString("S", "k", "v"), EIniFileException);
    EXPECT_EQ(read_file(path), old);
    EXPECT_EQ(entries_in(dir + "/disk"), 2u) << "only the file and the filler";

    disk.free();
    ini.WriteString("S", "k", "new");
    EXPECT_EQ(read_file(path), "[S]\nk=new\n");
}
