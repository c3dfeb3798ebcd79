// The statements that wait while the database file cannot take them, and the writer thread of
// the connection, which writes them once it can and keeps the file itself current.
//
// A statement that meets another program's lock (EDatabaseBusy), or that the file cannot take
// now (EDatabaseUnwritable: a full disk, a read-only or immutable file, an input/output error), is
// not waited for: it joins the queue, and every later statement queues behind it, so that rows
// keep their order and their IDs count in it. The writer tries again every kRetryInterval and
// writes the queue in transactions of up to kBatch statements once the file takes them; a batch
// that fails on the way is undone and written again from its first row. Nobody waits while
// holding the connection's mutex, so a port thread never stalls on the file. A queued statement
// that fails for any other reason is dropped, as it would have failed at once. At most kMaxQueued
// statements wait; later ones are dropped and counted.
//
// Standard error hears once when rows start to wait and why (for another program's lock, only
// once it has kept them waiting kLockQuiet, so that a viewer's short read is no news), once when
// they are written again, with how many waited and how many were dropped beyond the bound, and
// once when the queue first overflows; a file that is damaged or no database, and a table that is
// gone, are said once each.
//
// Rows committed to the WAL are copied into the file itself (a passive checkpoint, which waits
// for no reader) by the writer within kCheckpointDelay, so a copy of the file alone holds them. A
// file moved, replaced or deleted under the connection is said once; the rows go on into the file
// that was opened, which holds the tables.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/access_sql.h"
#include "platform/format_settings.h"
#include "platform/sqlite_store.h"

class DatabaseQueue {
public:
    // Well over a minute of rows of 30 ports with several sensors each.
    static constexpr std::size_t kMaxQueued = 100000;
    static constexpr std::chrono::milliseconds kRetryInterval{50};
    static constexpr std::size_t kBatch = 500;
    static constexpr std::chrono::milliseconds kCheckpointDelay{500};
    static constexpr std::chrono::milliseconds kLockQuiet{1000};

    // The queue writes into store; mutex is the connection's, which guards both.
    DatabaseQueue(SqliteStore& store, std::mutex& mutex) : store_(store), mutex_(mutex) {}
    ~DatabaseQueue() { stop_writer(); }
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    // Under the mutex: a statement now must queue behind those that wait, or for the store's
    // setup.
    bool waiting() const { return store_.setup_pending() || !queue_.empty(); }
    // Under the mutex: st waits, with the formats its texts were made under; why: the failure
    // that made it wait, where it met one itself (not merely queued behind others).
    void add(AccessStatement st, const TFormatSettings& formats,
             const EDatabaseWait* why = nullptr);
    // Under the mutex: n statements were written; the file itself takes them within
    // kCheckpointDelay.
    void written(std::size_t n = 1);
    // Under the mutex: a statement failed; a file or table gone is said once.
    void failed(const EDatabaseError& e);
    // Under the mutex: the writer runs (it starts once and runs until close_store).
    void start_writer();

    // Without the mutex: stops the writer, writes what waits for at most bound (a file that does
    // not take the rows by then leaves them unwritten, said on standard error with their count)
    // and closes the store (whole, with no side file, where no other program has it open).
    void close_store(std::chrono::milliseconds bound);

    // The rows of all connections that wait or were dropped beyond the bound and are not yet
    // written. Async-signal-safe.
    static std::size_t unwritten_rows();

private:
    using Clock = std::chrono::steady_clock;

    // A waiting statement, kept small: its shape (text, table, columns) is shared with the
    // others of the same text, its values are packed into one string, each after its length.
    struct Queued {
        std::shared_ptr<const AccessStatement> shape;
        std::string values;
        std::shared_ptr<const TFormatSettings> formats;  // those under which its texts were made
    };

    void stop_writer();
    void write_queued();
    bool flush_step();
    bool run_front_alone();
    void note_wait(const EDatabaseWait& e);
    void say_waiting_when_due();
    void checkpoint_step();
    void pop(std::size_t n) { drop(0, n); }
    void drop(std::size_t first, std::size_t n);
    void recount();
    std::string reason_text() const;
    const std::vector<std::string>& unpack(const Queued& q);

    SqliteStore& store_;
    std::mutex& mutex_;
    std::deque<Queued> queue_;
    std::size_t batch_open_ = 0;  // queued statements inside the open transaction
    std::shared_ptr<const TFormatSettings> queue_formats_;
    std::unordered_map<std::string, std::shared_ptr<const AccessStatement>> shapes_;  // by text
    std::vector<std::string> unpacked_;  // the values of the queued statement being run
    bool overflow_said_ = false;

    // The episode of waiting under way: from the first row queued to the queue's end.
    Clock::time_point wait_began_;
    WaitReason reason_ = WaitReason::kLocked;
    std::string reason_message_;  // SQLite's words for the last failure
    bool waiting_said_ = false;
    std::size_t rows_written_ = 0;  // of those that waited
    std::size_t rows_dropped_ = 0;  // beyond the bound
    std::size_t rows_counted_ = 0;  // this queue's share of unwritten_rows()

    // The copy into the file itself.
    bool checkpoint_due_ = false;
    Clock::time_point checkpoint_at_;
    // The copy has failed since checkpoint_failed_at_; said only where it lasts kLockQuiet with no
    // row waiting (the queue's own lines tell a full disk or an unwritable file then).
    bool checkpoint_failing_ = false;
    Clock::time_point checkpoint_failed_at_;
    bool checkpoint_failure_said_ = false;
    std::string checkpoint_error_;  // why the last copy failed; empty after one that did not
    bool moved_said_ = false;
    bool deleted_ = false;               // the file was deleted under the connection
    std::size_t rows_into_deleted_ = 0;  // written since that was noticed
    bool damaged_said_ = false;
    std::unordered_set<std::string> tables_said_;  // tables said to be gone

    std::thread writer_;
    std::condition_variable wake_;
    bool stopping_ = false;
};
