#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/datamodule.h"
#include "engine/owcomport.h"
#include "tests/support/database_fixture.h"
#include "tests/support/lock_holder.h"
#include "tests/support/sqlite_peek.h"

namespace {

// Under the sanitizers every row costs many times more; the count shrinks there only.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRowsPerThread = 1000;
#else
constexpr int kRowsPerThread = 10000;
#endif
constexpr int kThreads = 8;

}  // namespace

class SharedConnection : public DatabaseFixture {
protected:
    void SetUp() override {
        DatabaseFixture::SetUp();
        make_sensor("28-000000000000-00").create_tables(&command);
    }
};

TEST_F(SharedConnection, PortThreadsLoseNoRowWhileAnotherConnectionReads) {
    std::atomic<int> writers_left{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &writers_left] {
            TFDCommand own;
            own.Connection = &module.FDConnection;
            TOWSensor sensor = make_sensor("28-00000000000" + std::to_string(t) + "-00", 20.0f + t);
            sensor.debug_log_output = false;
            for (int i = 0; i < kRowsPerThread; ++i)
                sensor.save_measure_to_common_database_table(&own);
            --writers_left;
        });
    }
    int reads = 0;
    long last = 0;
    {
        SqlitePeek reader(path);
        while (writers_left > 0) {
            const long count = std::stol(reader.value("SELECT count(*) FROM SENSORS"));
            EXPECT_GE(count, last);
            last = count;
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GT(reads, 0);
    // A row that met a passing lock of the reader waits in the queue; the close writes it.
    module.FDConnection.SetConnected(false);

    SqlitePeek peek(path);
    const std::string total = std::to_string(kThreads * kRowsPerThread);
    EXPECT_EQ(peek.value("SELECT count(*), count(DISTINCT ID), min(ID), max(ID) FROM SENSORS"),
              total + "|" + total + "|1|" + total);
    const auto per_sensor =
        peek.rows("SELECT count(*), min(VALUE) = max(VALUE) FROM SENSORS GROUP BY SN");
    EXPECT_EQ(per_sensor,
              std::vector<std::string>(kThreads, std::to_string(kRowsPerThread) + "|1"));
}

// The rows of a query once there are `count` of them, waiting for the writer (at most 60 s);
// until then the query may fail (the table still to be made).
std::vector<std::string> rows_once_written(const std::string& path, const std::string& sql,
                                           std::size_t count) {
    for (int i = 0; i < 1200; ++i) {
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        std::size_t n = 0;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) ++n;
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        if (n >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return SqlitePeek(path).rows(sql);
}

const char* const kSerial = "28-000005B51168-E8";
const char* const kOtherRow =
    "; INSERT INTO SENSORS (VALUE, DATETIME, SN) VALUES (1, '2016-01-01 00:00:00', 'other')";

class LockedDatabase : public SharedConnection {
protected:
    void SetUp() override {
        SharedConnection::SetUp();
        // No connection of this process may be open across fork().
        module.FDConnection.SetConnected(false);
        sensor = make_sensor(kSerial, 24.5f);
        sensor.debug_log_output = false;
        set_test_clock(fixed_moment());
    }
    void rows(int n) {
        for (int i = 0; i < n; ++i) sensor.save_measure_to_common_database_table(&command);
    }
    TOWSensor sensor;
    const std::string ours = std::string(kSerial) + "|2016-02-19 22:05:46";
};

// Another program holding the write lock makes the rows wait, in their order, while every
// statement returns at once: the lock is let go only after the port has run all of them, so a
// statement that waited for it would hang here.
TEST_F(LockedDatabase, RowsWaitForTheLockInTheirOrderAndNoStatementWaits) {
    LockHolder other(path, std::string("BEGIN IMMEDIATE") + kOtherRow);
    ASSERT_TRUE(other.held());
    ASSERT_NO_THROW(module.FDConnection.SetConnected(true));
    rows(5);
    EXPECT_EQ(SqlitePeek(path).value("SELECT count(*) FROM SENSORS"), "0");
    EXPECT_TRUE(other.release());

    EXPECT_EQ(rows_once_written(path, "SELECT ID, SN FROM SENSORS ORDER BY ID", 6),
              (std::vector<std::string>{"1|other", "2|" + std::string(kSerial),
                                        "3|" + std::string(kSerial), "4|" + std::string(kSerial),
                                        "5|" + std::string(kSerial), "6|" + std::string(kSerial)}));
    // With the queue written, a statement runs at once again.
    rows(1);
    EXPECT_EQ(SqlitePeek(path).value("SELECT count(*), max(ID) FROM SENSORS WHERE SN = '" +
                                     std::string(kSerial) + "'"),
              "6|7");
}

// A lock held over the start (readers shut out too, on a file that is not yet in WAL mode): the
// connection is handed over at once, the tables and rows wait, and all are written afterwards.
TEST_F(LockedDatabase, ALockOverTheStartDelaysTablesAndRows) {
    const std::string fresh = dir + "/fresh.mdb";
    write_file(fresh, "");
    LockHolder other(fresh, "BEGIN EXCLUSIVE; CREATE TABLE other_program (a)");
    ASSERT_TRUE(other.held());
    TmyDataModule started;
    started.FDConnection.Params.Database = fresh;
    ASSERT_NO_THROW(started.FDConnection.SetConnected(true));
    EXPECT_TRUE(started.FDConnection.Connected());
    TFDCommand port_command;
    port_command.Connection = &started.FDConnection;
    sensor.create_tables(&port_command);
    for (int i = 0; i < 3; ++i) {
        sensor.insert_into_table(&port_command);
        sensor.save_measure_to_common_database_table(&port_command);
    }
    EXPECT_TRUE(other.release());

    EXPECT_EQ(rows_once_written(fresh, "SELECT ID, SN, DATETIME FROM SENSORS ORDER BY ID", 3),
              (std::vector<std::string>{"1|" + ours, "2|" + ours, "3|" + ours}));
    SqlitePeek peek(fresh);
    EXPECT_EQ(peek.value("SELECT count(*) FROM [" + std::string(kSerial) + "]"), "3");
    EXPECT_EQ(peek.value("SELECT count(*) FROM other_program"), "0");
    EXPECT_EQ(peek.value("PRAGMA journal_mode"), "wal");
}

// Closing the connection writes the rows that wait once the lock is free; where the lock stays
// beyond the closing's bound, it says so on standard error and returns.
TEST_F(LockedDatabase, ClosingWritesTheWaitingRowsOrSaysWhyNot) {
    {
        LockHolder other(path, "BEGIN IMMEDIATE");
        ASSERT_TRUE(other.held());
        module.FDConnection.SetConnected(true);
        rows(3);
        EXPECT_TRUE(other.release());
        module.FDConnection.SetConnected(false);
        EXPECT_EQ(SqlitePeek(path).value("SELECT count(*) FROM SENSORS"), "3");
    }
    LockHolder other(path, "BEGIN IMMEDIATE");
    ASSERT_TRUE(other.held());
    module.FDConnection.SetConnected(true);
    rows(2);
    testing::internal::CaptureStderr();
    say_unwritten_database_rows();  // as an end at once says it
    module.FDConnection.SetConnected(false);
    say_unwritten_database_rows();  // nothing waits any more
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(module.FDConnection.Connected());
    EXPECT_EQ(said.find("database: 2 rows not written (the program ended at once)\n"), 0u) << said;
    EXPECT_NE(said.find("2 rows not written before the close (2 waiting, 0 dropped beyond the "
                        "bound; it is locked by another program)"),
              std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_TRUE(other.release());
    EXPECT_EQ(SqlitePeek(path).value("SELECT count(*) FROM SENSORS"), "3");
}

// While the lock stays, the rows that wait are bounded: beyond the cap later rows are dropped,
// said once as it begins, and counted when the rows that waited are all written once it ends.
TEST_F(LockedDatabase, RowsBeyondTheCapAreDroppedSaidOnceAndCounted) {
    constexpr int kCap = 100000;
    LockHolder other(path, "BEGIN IMMEDIATE");
    ASSERT_TRUE(other.held());
    module.FDConnection.SetConnected(true);
    testing::internal::CaptureStderr();
    rows(kCap + 50);
    EXPECT_TRUE(other.release());
    rows_once_written(path, "SELECT ID FROM SENSORS", kCap);
    module.FDConnection.SetConnected(false);
    const std::string said = testing::internal::GetCapturedStderr();
    auto lines_with = [&](const std::string& part) {
        int n = 0;
        for (std::size_t at = said.find(part); at != std::string::npos;
             at = said.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(lines_with("100000 rows wait; further rows are dropped"), 1) << said;
    EXPECT_EQ(lines_with("takes rows again: 100000 rows waited and are written, 50 dropped beyond "
                         "the bound of 100000"),
              1)
        << said;
    // The lock itself is said once it has kept the rows waiting a while, if it did.
    EXPECT_LE(lines_with("(it is locked by another program)"), 1) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'),
              2 + lines_with("(it is locked by another program)"))
        << said;
    EXPECT_EQ(SqlitePeek(path).value("SELECT count(*), max(ID) FROM SENSORS"),
              std::to_string(kCap) + "|" + std::to_string(kCap));
}
