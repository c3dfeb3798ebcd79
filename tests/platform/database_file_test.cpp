// The database file itself while the connection runs: what a copy of it holds, its side files,
// a file moved away, and the rows that wait while the file cannot take them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/database.h"
#include "platform/database_queue.h"
#include "platform/format_settings.h"
#include "platform/sqlite_store.h"
#include "tests/support/lock_holder.h"
#include "tests/support/sensors_table.h"
#include "tests/support/sqlite_peek.h"
#include "tests/support/test_dir.h"
#include "tests/support/wait.h"

namespace {

long long file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// How many lines of the text hold the part.
int lines_with(const std::string& text, const std::string& part) {
    int n = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        if (text.substr(from, end - from).find(part) != std::string::npos) ++n;
        from = end + 1;
    }
    return n;
}

// Runs a shell command, quietly; true when it succeeded.
bool shell(const std::string& command) {
    return std::system((command + " >/dev/null").c_str()) == 0;
}

}  // namespace

class DatabaseFile : public TestDir {
protected:
    void SetUp() override {
        TestDir::SetUp();
        FormatSettings.ShortDateFormat = "%d.%m.%Y";
        FormatSettings.LongTimeFormat = "%H:%M:%S";
        use_folder(dir);
    }
    void TearDown() override {
        connection.SetConnected(false);  // before its folder goes
        TestDir::TearDown();
    }

    // The database as an empty "kelvara.mdb" in the folder, with the connection's settings for it.
    void use_folder(const std::string& folder) {
        path = folder + "/kelvara.mdb";
        write_file(path, "");
        connection.Params.Database = path;
        command.Connection = &connection;
    }

    void open_sensors() {
        ASSERT_NO_THROW(connection.SetConnected(true));
        run(kCreateSensors);
    }

    void run(const std::string& sql) {
        command.SetCommandText({sql});
        command.Execute();
    }

    // Rows first .. first + n - 1, the row's number as its value.
    void rows(int first, int n) {
        for (int i = first; i < first + n; ++i) {
            run("INSERT INTO SENSORS ([VALUE], [DATETIME], [SN]) VALUES ('" + std::to_string(i) +
                "', '19.02.2016 22:05:46', '28-000005B51168-E8')");
        }
    }

    // The rows of "SENSORS" in a copy of the file alone (by default the connection's), made now,
    // with no side file; "none" where it has no such table.
    std::string rows_in_copy_alone(std::string file = "") {
        if (file.empty()) file = path;
        const std::string copy_dir = dir + "/copy";
        std::filesystem::create_directories(copy_dir);
        std::filesystem::remove(copy_dir + "/kelvara.mdb-wal");
        std::filesystem::remove(copy_dir + "/kelvara.mdb-shm");
        std::filesystem::copy_file(file, copy_dir + "/kelvara.mdb",
                                   std::filesystem::copy_options::overwrite_existing);
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        std::string count = "none";
        if (sqlite3_open_v2((copy_dir + "/kelvara.mdb").c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT count(*) FROM SENSORS", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            count = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return count;
    }

    // Every value of "SENSORS" in ID order, as one text "0 1 2 ...".
    std::string values_in_order(const std::string& file) {
        std::string all;
        for (const std::string& v : SqlitePeek(file).rows("SELECT CAST(VALUE AS INTEGER) FROM "
                                                          "SENSORS ORDER BY ID")) {
            all += v + " ";
        }
        return all;
    }
    static std::string expected_values(int n) {
        std::string all;
        for (int i = 0; i < n; ++i) all += std::to_string(i) + " ";
        return all;
    }

    std::string path;
    TFDConnection connection;
    TFDCommand command;
};

// While the connection runs, the file itself holds the rows shortly after they were written, not
// only its side file; the close leaves the file whole with no side file.
TEST_F(DatabaseFile, ACopyOfTheFileAloneHoldsTheRowsWritten) {
    open_sensors();
    rows(0, 50);
    EXPECT_TRUE(wait_until([&] { return rows_in_copy_alone() == "50"; })) << rows_in_copy_alone();
    rows(50, 10);
    EXPECT_TRUE(wait_until([&] { return rows_in_copy_alone() == "60"; })) << rows_in_copy_alone();
    connection.SetConnected(false);
    EXPECT_FALSE(file_exists(path + "-wal"));
    EXPECT_FALSE(file_exists(path + "-shm"));
    EXPECT_EQ(rows_in_copy_alone(), "60");
}

// Another program holding the write lock makes new rows wait, but the rows written before it
// still go into the file itself meanwhile (a copy into the file needs no write lock).
TEST_F(DatabaseFile, RowsWrittenBeforeALockReachTheFileWhileItIsHeld) {
    open_sensors();
    rows(0, 40);
    const std::string said = dir + "/holder.out";
    FILE* holder = ::popen(("sqlite3 '" + path + "' >'" + said + "' 2>&1").c_str(), "w");
    ASSERT_NE(holder, nullptr);
    std::fputs("BEGIN IMMEDIATE;\nSELECT 'held';\n", holder);
    std::fflush(holder);
    ASSERT_TRUE(wait_until([&] { return read_file(said).find("held") != std::string::npos; }))
        << read_file(said);
    rows(40, 10);  // they wait for the lock
    EXPECT_TRUE(wait_until([&] { return rows_in_copy_alone() == "40"; })) << rows_in_copy_alone();
    std::fputs("COMMIT;\n", holder);
    EXPECT_EQ(::pclose(holder), 0);
    EXPECT_TRUE(wait_until([&] { return rows_in_copy_alone() == "50"; })) << rows_in_copy_alone();
}

// Another program that makes the file shorter as a database may (a VACUUM, copied into the file)
// leaves it whole: nothing is said to be damaged, and rows go on.
TEST_F(DatabaseFile, AFileMadeShorterByAnotherProgramsVacuumIsNoDamage) {
    open_sensors();
    rows(0, 3000);
    ASSERT_TRUE(wait_until([&] { return rows_in_copy_alone() == "3000"; }));
    const long long before = file_size(path);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(shell("sqlite3 '" + path +
                      "' 'DELETE FROM SENSORS WHERE ID > 10; VACUUM; PRAGMA wal_checkpoint;'"));
    EXPECT_LT(file_size(path), before);
    rows(3000, 5);
    EXPECT_TRUE(wait_until([&] { return rows_in_copy_alone() == "15"; })) << rows_in_copy_alone();
    rows(3005, 5);
    EXPECT_TRUE(wait_until([&] { return rows_in_copy_alone() == "20"; })) << rows_in_copy_alone();
    connection.SetConnected(false);
    const std::string stderr_text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(stderr_text, "database: "), 0) << stderr_text;
}

// A reader in another process that holds its transaction makes the side file grow, but no row
// waits for it; once it has ended, the side file shrinks back to a bounded size while rows go on,
// and the file alone holds every row.
TEST_F(DatabaseFile, ALongReaderLeavesTheSideFileBoundedOnceItEnds) {
    ASSERT_NO_THROW(connection.SetConnected(true));
    run(kCreateSensors);
    rows(0, 1);
    connection.SetConnected(false);  // no connection of this process across fork()
    LockHolder reader(path, "BEGIN; SELECT count(*) FROM SENSORS");
    ASSERT_TRUE(reader.held());
    ASSERT_NO_THROW(connection.SetConnected(true));
    rows(1, 3000);
    const long long grown = file_size(path + "-wal");
    EXPECT_GT(grown, SqliteStore::kJournalSizeLimit);
    EXPECT_TRUE(reader.release());
    int next = 3001;
    const bool bounded = wait_until([&] {
        rows(next++, 1);
        return file_size(path + "-wal") <= SqliteStore::kJournalSizeLimit;
    });
    EXPECT_TRUE(bounded) << "grew to " << grown << ", now " << file_size(path + "-wal");
    EXPECT_TRUE(wait_until([&] { return rows_in_copy_alone() == std::to_string(next); }))
        << rows_in_copy_alone() << " of " << next;
}

// A file moved away (and another put in its place) while the connection runs keeps every row,
// before the move and after it, and is whole with no side file once closed; the move is said
// once, and the file put in its place is left alone.
TEST_F(DatabaseFile, AMovedFileKeepsEveryRowAndTheMoveIsSaidOnce) {
    open_sensors();
    rows(0, 20);
    const std::string archive = dir + "/archive.mdb";
    ASSERT_EQ(::rename(path.c_str(), archive.c_str()), 0);
    write_file(path, "");
    testing::internal::CaptureStderr();
    rows(20, 20);
    EXPECT_TRUE(wait_until([&] { return rows_in_copy_alone(archive) == "40"; }));
    rows(40, 20);
    connection.SetConnected(false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(said, "was moved or replaced while open"), 1) << said;
    EXPECT_EQ(lines_with(said, "database: "), 1) << said;

    for (const char* side : {"-wal", "-shm"}) {
        EXPECT_FALSE(file_exists(archive + side)) << side;
        EXPECT_FALSE(file_exists(path + side)) << side;
    }
    EXPECT_EQ(values_in_order(archive), expected_values(60));
    EXPECT_EQ(file_size(path), 0);
}

// A file deleted while the connection runs is said once as deleted (not as moved), with its side
// files gone at the close, and the rows written into it after that are counted as lost.
TEST_F(DatabaseFile, ADeletedFileIsSaidAndTheRowsLostWithItAreCounted) {
    open_sensors();
    rows(0, 20);
    testing::internal::CaptureStderr();
    ASSERT_EQ(::unlink(path.c_str()), 0);
    rows(20, 5);
    // The next copy into the file notices it.
    std::this_thread::sleep_for(3 * DatabaseQueue::kCheckpointDelay);
    rows(25, 7);
    connection.SetConnected(false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(said, "was deleted while open; the rows written from now on are lost"), 1)
        << said;
    EXPECT_EQ(lines_with(said, ": 7 rows went into the file after it was noticed gone"), 1) << said;
    EXPECT_EQ(lines_with(said, "moved"), 0) << said;
    for (const char* side : {"-wal", "-shm"}) EXPECT_FALSE(file_exists(path + side)) << side;
}

// The rows that the file cannot take (a side file made immutable: every write fails; the file
// itself made immutable: rows go into the side file, which cannot be copied into it) wait, or
// stay in the side file, and are all in the file, in order, once it takes them again; each
// stretch is said once as it begins and once as it ends.
TEST_F(DatabaseFile, RowsWaitWhileTheFileOrItsSideFileIsImmutable) {
    struct Case {
        const char* file;
        const char* begins;
        const char* ends;
    };
    const Case cases[] = {
        {"-wal", "cannot take rows now (an input/output error",
         "takes rows again: 40 rows waited and are written, 0 dropped"},
        {"", "cannot take the rows written (disk I/O error)", "holds every row again"},
    };
    int written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NO_THROW(connection.SetConnected(true));
        if (written == 0) run(kCreateSensors);
        rows(written, 10);
        written += 10;
        ASSERT_TRUE(wait_until([&] { return rows_in_copy_alone() == std::to_string(written); }));
        const std::string target = path + c.file;
        if (!shell("chattr +i '" + target + "'")) {
            GTEST_SKIP() << "chattr +i is not permitted here (needs root and a file system with "
                            "file attributes)";
        }
        testing::internal::CaptureStderr();
        rows(written, 40);  // returns at once
        written += 40;
        // Long enough for a copy that keeps failing to be said.
        std::this_thread::sleep_for(DatabaseQueue::kLockQuiet +
                                    4 * DatabaseQueue::kCheckpointDelay);
        EXPECT_NE(rows_in_copy_alone(), std::to_string(written));
        EXPECT_TRUE(shell("chattr -i '" + target + "'"));
        EXPECT_TRUE(wait_until([&] { return rows_in_copy_alone() == std::to_string(written); }))
            << rows_in_copy_alone();
        connection.SetConnected(false);  // the writer has said all it says
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines_with(said, c.begins), 1) << said;
        EXPECT_EQ(lines_with(said, c.ends), 1) << said;
        EXPECT_EQ(lines_with(said, "database: "), 2) << said;
    }
    EXPECT_EQ(values_in_order(path), expected_values(written));
}

// A full disk under the program's folder (a small tmpfs, filled up): the rows wait, in order and
// without loss, and are all written once there is space again; said once as it begins and once
// as it ends, with the count. Closing while the disk stays full says how many rows are lost.
TEST_F(DatabaseFile, RowsWaitThroughAFullDiskAndAreAllWrittenInOrder) {
    const std::string folder = dir + "/small";
    std::filesystem::create_directory(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "mounting a small tmpfs is not permitted here (" << std::strerror(errno)
                     << "); run as root to test a full disk";
    }
    struct Unmount {
        std::string folder;
        ~Unmount() { ::umount2(folder.c_str(), MNT_DETACH); }
    } unmount{folder};
    use_folder(folder);
    open_sensors();
    rows(0, 10);
    ASSERT_TRUE(wait_until([&] { return rows_in_copy_alone() == "10"; }));
    rows(10, 40);  // in the side file, still to be copied into the file, which must grow for them

    // Fill the disk to the last byte.
    const std::string filler = folder + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);

    testing::internal::CaptureStderr();
    rows(50, 400);  // far more than the disk holds; each returns at once
    // A while full: the copies into the file tried meanwhile fail half-way, which is no damage.
    std::this_thread::sleep_for(6 * DatabaseQueue::kCheckpointDelay);
    const std::string said_full = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(said_full, "cannot take rows now (the disk is full)"), 1) << said_full;

    testing::internal::CaptureStderr();
    ASSERT_EQ(::truncate(filler.c_str(), 0), 0);
    rows(450, 10);
    EXPECT_TRUE(wait_until([&] { return values_in_order(path) == expected_values(460); }));
    connection.SetConnected(false);
    // The rows that waited may be written while the disk is still full (SQLite reuses its side
    // file once copied), the copy into the file itself only once there is room.
    const std::string said = said_full + testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(said, "takes rows again: "), 1) << said;
    EXPECT_EQ(lines_with(said, "0 dropped beyond the bound of 100000"), 1) << said;
    EXPECT_EQ(lines_with(said, "damaged"), 0) << said;
    EXPECT_EQ(lines_with(said, "cannot take the rows written"),
              lines_with(said, "holds every row again"))
        << said;
    EXPECT_FALSE(file_exists(path + "-wal")) << said << shell("ls -la " + folder + " >&2");
    EXPECT_EQ(values_in_order(path), expected_values(460));

    // Full again over the close: the rows that wait are counted as lost.
    ASSERT_NO_THROW(connection.SetConnected(true));
    const int fd2 = ::open(filler.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd2, 0);
    while (::write(fd2, block.data(), block.size()) > 0) {
    }
    while (::write(fd2, block.data(), 1) > 0) {
    }
    ::close(fd2);
    testing::internal::CaptureStderr();
    rows(460, 400);
    connection.SetConnected(false);
    const std::string said_close = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(said_close, "rows not written before the close"), 1) << said_close;
    EXPECT_EQ(lines_with(said_close, "the disk is full"), 2) << said_close;
}

// A table that is gone is no reason for its rows to wait: each fails at once, said once.
TEST_F(DatabaseFile, ATableThatIsGoneIsSaidOnce) {
    open_sensors();
    run("DROP TABLE SENSORS");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_THROW(rows(i, 1), EDatabaseError);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(said, "has no table SENSORS; its rows are not written"), 1) << said;
    EXPECT_EQ(lines_with(said, "database: "), 1) << said;
}

// A file emptied under the connection is damaged: said once, and nothing hangs or waits.
TEST_F(DatabaseFile, AFileEmptiedUnderTheConnectionIsSaidOnce) {
    open_sensors();
    rows(0, 20);
    ASSERT_TRUE(wait_until([&] { return rows_in_copy_alone() == "20"; }));
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    testing::internal::CaptureStderr();
    for (int i = 20; i < 30; ++i) {
        try {
            rows(i, 1);
        } catch (const EDatabaseError&) {
        }
    }
    connection.SetConnected(false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(said, "is damaged (it was emptied or cut short while open)"), 1) << said;
    EXPECT_EQ(lines_with(said, "database: "), 1) << said;
}
