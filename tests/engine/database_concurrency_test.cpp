#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/datamodule.h"
#include "engine/owcomport.h"
#include "tests/support/database_fixture.h"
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
            for (int i = 0; i < kRowsPerThread; ++i) sensor.save_measure_to_common_database_table(&own);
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

    SqlitePeek peek(path);
    const std::string total = std::to_string(kThreads * kRowsPerThread);
    EXPECT_EQ(peek.value("SELECT count(*), count(DISTINCT ID), min(ID), max(ID) FROM SENSORS"),
              total + "|" + total + "|1|" + total);
    const auto per_sensor = peek.rows("SELECT count(*), min(VALUE) = max(VALUE) FROM SENSORS GROUP BY SN");
    EXPECT_EQ(per_sensor,
              std::vector<std::string>(kThreads, std::to_string(kRowsPerThread) + "|1"));
}

// Another program holding a write transaction makes the rows wait, not fail.
TEST_F(SharedConnection, AWriterInAnotherProcessDelaysRowsAndLosesNone) {
    // No connection of this process may be open across fork().
    module.FDConnection.SetConnected(false);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  sqlite3_exec(db,
                               "BEGIN IMMEDIATE; INSERT INTO SENSORS (VALUE, DATETIME, SN) "
                               "VALUES (1, '2016-01-01 00:00:00', 'other program')",
                               nullptr, nullptr, nullptr) == SQLITE_OK;
        ok = ::write(ready[1], "x", 1) == 1 && ok;
        ::sleep(1);
        ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
        sqlite3_close(db);
        ::_exit(ok ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    ASSERT_NO_THROW(module.FDConnection.SetConnected(true));
    TOWSensor sensor = make_sensor("28-000005B51168-E8", 24.5f);
    sensor.debug_log_output = false;
    for (int i = 0; i < 5; ++i) sensor.save_measure_to_common_database_table(&command);

    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(SqlitePeek(path).rows("SELECT ID, SN FROM SENSORS ORDER BY ID"),
              (std::vector<std::string>{"1|other program", "2|28-000005B51168-E8",
                                        "3|28-000005B51168-E8", "4|28-000005B51168-E8",
                                        "5|28-000005B51168-E8", "6|28-000005B51168-E8"}));
}
