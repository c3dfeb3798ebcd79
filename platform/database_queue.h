// The statements that wait while another program holds the database's lock, and the writer
// thread that writes them once it is free.
//
// A statement that meets the lock (EDatabaseBusy) is not waited for: it joins the queue, and
// every later statement queues behind it, so that rows keep their order and their IDs count in
// it. The writer tries the lock every kRetryInterval and writes the queue in transactions of up
// to kBatch statements once it is free. Nobody waits on the lock while holding the connection's
// mutex, so a port thread never stalls on another program. A queued statement that fails for
// any other reason is dropped, as it would have failed at once. At most kMaxQueued statements
// wait; later ones are dropped, said once on standard error.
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

    // The queue writes into store; mutex is the connection's, which guards both.
    DatabaseQueue(SqliteStore& store, std::mutex& mutex) : store_(store), mutex_(mutex) {}
    ~DatabaseQueue() { stop_writer(); }
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    // Under the mutex: a statement now must queue behind those that wait, or for the store's
    // setup.
    bool waiting() const { return store_.setup_pending() || !queue_.empty(); }
    // Under the mutex: st waits, with the formats its texts were made under.
    void add(AccessStatement st, const TFormatSettings& formats);
    // Under the mutex: the writer runs (it starts once and runs until close_store).
    void start_writer();

    // Without the mutex: stops the writer, writes what waits for at most bound (a lock still
    // held, or a disk too slow for a long queue, leaves the rest unwritten, said on standard
    // error) and closes the store.
    void close_store(std::chrono::milliseconds bound);

private:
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
    void pop(std::size_t n) { drop(0, n); }
    void drop(std::size_t first, std::size_t n);
    const std::vector<std::string>& unpack(const Queued& q);

    SqliteStore& store_;
    std::mutex& mutex_;
    std::deque<Queued> queue_;
    std::size_t batch_open_ = 0;  // queued statements inside the open transaction
    std::shared_ptr<const TFormatSettings> queue_formats_;
    std::unordered_map<std::string, std::shared_ptr<const AccessStatement>> shapes_;  // by text
    std::vector<std::string> unpacked_;  // the values of the queued statement being run
    bool overflow_said_ = false;
    std::thread writer_;
    std::condition_variable wake_;
    bool stopping_ = false;
};
