#include "platform/database_queue.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Shapes remembered for sharing: at most this many, then the memory starts afresh.
constexpr std::size_t kMaxShapes = 256;
// Tables said to be gone: at most this many, then they may be said again.
constexpr std::size_t kMaxTablesSaid = 1024;

std::atomic<std::size_t> g_unwritten_rows{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free, "read in a signal handler");

}  // namespace

std::size_t DatabaseQueue::unwritten_rows() { return g_unwritten_rows.load(); }

void DatabaseQueue::recount() {
    const std::size_t now = queue_.size() + rows_dropped_;
    if (now >= rows_counted_) {
        g_unwritten_rows += now - rows_counted_;
    } else {
        g_unwritten_rows -= rows_counted_ - now;
    }
    rows_counted_ = now;
}

std::string DatabaseQueue::reason_text() const {
    switch (reason_) {
        case WaitReason::kLocked:
            return "it is locked by another program";
        case WaitReason::kFull:
            return "the disk is full";
        case WaitReason::kReadOnly:
            return "the file is read-only";
        case WaitReason::kIoError:
            return "an input/output error: " + reason_message_;
        case WaitReason::kCantOpen:
            return "a side file cannot be opened: " + reason_message_;
    }
    return reason_message_;
}

void DatabaseQueue::add(AccessStatement st, const TFormatSettings& formats,
                        const EDatabaseWait* why) {
    const bool idle = !waiting();
    if (queue_.empty()) {
        wait_began_ = Clock::now();
        waiting_said_ = false;
        rows_written_ = 0;
    }
    if (queue_.size() >= kMaxQueued) {
        ++rows_dropped_;
        recount();
        if (why != nullptr) note_wait(*why);
        if (!overflow_said_) {
            std::fprintf(stderr,
                         "database: %s: %zu rows wait; further rows are dropped until it takes "
                         "rows again\n",
                         store_.path().c_str(), queue_.size());
            overflow_said_ = true;
        }
        return;
    }
    if (!queue_formats_ || !(*queue_formats_ == formats)) {
        queue_formats_ = std::make_shared<const TFormatSettings>(formats);
    }
    std::string values;
    for (const std::string& value : st.values) {
        const auto size = static_cast<std::uint32_t>(value.size());
        values.append(reinterpret_cast<const char*>(&size), sizeof size);
        values += value;
    }
    st.values.clear();
    auto it = shapes_.find(st.sql);
    if (it == shapes_.end()) {
        if (shapes_.size() >= kMaxShapes) shapes_.clear();
        std::string key = st.sql;
        it = shapes_.emplace(std::move(key), std::make_shared<const AccessStatement>(std::move(st)))
                 .first;
    }
    queue_.push_back({it->second, std::move(values), queue_formats_});
    recount();
    if (why != nullptr) note_wait(*why);
    start_writer();
    if (idle) wake_.notify_one();
}

// Why the rows wait now; said at once, but for another program's lock only once it has lasted.
void DatabaseQueue::note_wait(const EDatabaseWait& e) {
    reason_ = e.reason;
    reason_message_ = e.what();
    say_waiting_when_due();
}

void DatabaseQueue::say_waiting_when_due() {
    // While closing, the close says what stays unwritten, and why.
    if (waiting_said_ || queue_.empty() || stopping_) return;
    if (reason_ == WaitReason::kLocked && Clock::now() - wait_began_ < kLockQuiet) return;
    std::fprintf(stderr,
                 "database: %s cannot take rows now (%s); they wait and are written once it does\n",
                 store_.path().c_str(), reason_text().c_str());
    waiting_said_ = true;
}

void DatabaseQueue::written(std::size_t n) {
    if (deleted_) rows_into_deleted_ += n;
    if (checkpoint_due_) return;
    checkpoint_due_ = true;
    checkpoint_at_ = Clock::now() + kCheckpointDelay;
    start_writer();
    wake_.notify_one();
}

void DatabaseQueue::failed(const EDatabaseError& e) {
    const auto* gone = dynamic_cast<const EDatabaseGone*>(&e);
    if (gone == nullptr) return;
    if (gone->table.empty()) {
        if (damaged_said_) return;
        damaged_said_ = true;
        std::fprintf(stderr, "database: %s is damaged or no database (%s); rows are not written\n",
                     store_.path().c_str(), e.what());
        return;
    }
    if (tables_said_.count(gone->table) != 0) return;
    if (tables_said_.size() >= kMaxTablesSaid) tables_said_.clear();
    tables_said_.insert(gone->table);
    std::fprintf(stderr, "database: %s has no table %s; its rows are not written\n",
                 store_.path().c_str(), gone->table.c_str());
}

void DatabaseQueue::start_writer() {
    if (!stopping_ && !writer_.joinable()) writer_ = std::thread([this] { write_queued(); });
}

void DatabaseQueue::stop_writer() {
    std::thread writer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        writer = std::move(writer_);
    }
    wake_.notify_all();
    if (writer.joinable()) writer.join();
}

void DatabaseQueue::write_queued() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (waiting()) {
            if (flush_step()) {
                // Let the ports add their rows between two batches.
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            } else {
                say_waiting_when_due();
                // A file that was write-protected at the open is opened again once writable.
                if (reason_ == WaitReason::kReadOnly) store_.reopen_writable();
                // The rows written before the wait still go into the file itself meanwhile: a
                // passive copy needs no write lock.
                if (checkpoint_due_ && batch_open_ == 0 && Clock::now() >= checkpoint_at_)
                    checkpoint_step();
                wake_.wait_for(lock, kRetryInterval);
            }
        } else if (checkpoint_due_) {
            if (Clock::now() >= checkpoint_at_) {
                checkpoint_step();
            } else {
                wake_.wait_until(lock, checkpoint_at_);
            }
        } else {
            wake_.wait(lock);
        }
    }
}

// Copies the WAL into the file itself; tried again later where readers or the file keep part
// of it back.
void DatabaseQueue::checkpoint_step() {
    checkpoint_due_ = false;
    if (!store_.is_open() || store_.setup_pending()) return;
    if (!moved_said_ && store_.has_moved()) {
        deleted_ = store_.is_deleted();
        if (deleted_) {
            std::fprintf(stderr,
                         "database: %s was deleted while open; the rows written from now on are "
                         "lost with it\n",
                         store_.path().c_str());
        } else {
            std::fprintf(stderr,
                         "database: %s was moved or replaced while open; rows go on into the file "
                         "that was opened, wherever it now is\n",
                         store_.path().c_str());
        }
        moved_said_ = true;
    }
    bool whole = false;
    try {
        whole = store_.checkpoint();
        if (checkpoint_failure_said_) {
            std::fprintf(stderr, "database: %s holds every row again\n", store_.path().c_str());
        }
        checkpoint_failing_ = false;
        checkpoint_failure_said_ = false;
        checkpoint_error_.clear();
    } catch (const EDatabaseBusy&) {
        // Another program copies or writes: tried again.
    } catch (const EDatabaseGone& e) {
        if (!damaged_said_) {
            std::fprintf(stderr, "database: %s is damaged (%s); rows written to it may be lost\n",
                         store_.path().c_str(), e.what());
            damaged_said_ = true;
        }
    } catch (const EDatabaseError& e) {
        checkpoint_error_ = e.what();
        if (!checkpoint_failing_) {
            checkpoint_failing_ = true;
            checkpoint_failed_at_ = Clock::now();
        }
        if (!checkpoint_failure_said_ && queue_.empty() && !stopping_ &&
            Clock::now() - checkpoint_failed_at_ >= kLockQuiet) {
            std::fprintf(stderr,
                         "database: %s cannot take the rows written (%s); they are kept in its "
                         "side file until it does\n",
                         store_.path().c_str(), e.what());
            checkpoint_failure_said_ = true;
        }
    }
    if (!whole) {
        checkpoint_due_ = true;
        checkpoint_at_ = Clock::now() + kCheckpointDelay;
    }
}

// One step of writing the queue, under the mutex; false when the file does not take it yet.
bool DatabaseQueue::flush_step() {
    if (!store_.is_open()) return false;
    if (store_.setup_pending()) {
        try {
            store_.set_up();
        } catch (const EDatabaseWait& e) {
            if (!queue_.empty()) note_wait(e);
            return false;
        } catch (const EDatabaseError& e) {
            // The statements now fail on their own, as on any broken file.
            std::fprintf(stderr, "database: %s: %s\n", store_.path().c_str(), e.what());
        }
        return true;
    }
    if (queue_.empty()) return true;
    if (batch_open_ == 0) {
        if (queue_.front().shape->kind == AccessStatement::Kind::kPlain) return run_front_alone();
        try {
            store_.begin();
        } catch (const EDatabaseWait& e) {
            note_wait(e);
            return false;
        } catch (const EDatabaseError&) {
            return run_front_alone();
        }
        while (batch_open_ < queue_.size() && batch_open_ < kBatch &&
               queue_[batch_open_].shape->kind != AccessStatement::Kind::kPlain) {
            const Queued& q = queue_[batch_open_];
            try {
                store_.run_in_transaction(*q.shape, unpack(q), *q.formats);
                ++batch_open_;
            } catch (const EDatabaseWait& e) {
                // Nothing of the batch is kept: it is written again from its first row.
                note_wait(e);
                if (store_.in_transaction()) store_.rollback();
                batch_open_ = 0;
                return false;
            } catch (const EDatabaseError& e) {
                // Dropped, as a failing row is. Where the failure ended the transaction, the
                // statements before it are undone and written again.
                failed(e);
                drop(batch_open_, 1);
                if (!store_.in_transaction()) {
                    batch_open_ = 0;
                    return true;
                }
            }
        }
        if (batch_open_ == 0) {
            store_.rollback();
            return true;
        }
    }
    try {
        store_.commit();
        rows_written_ += batch_open_;
    } catch (const EDatabaseWait& e) {
        // Another program's lock leaves the transaction open, to be committed again; any other
        // failure undid it, to be written again from its first row.
        note_wait(e);
        if (!store_.in_transaction()) batch_open_ = 0;
        return false;
    } catch (const EDatabaseError& e) {
        failed(e);  // dropped, as failing rows are
    }
    pop(batch_open_);
    written(batch_open_);
    batch_open_ = 0;
    return true;
}

// The first queued statement on its own, outside a transaction.
bool DatabaseQueue::run_front_alone() {
    try {
        store_.run(*queue_.front().shape, unpack(queue_.front()), *queue_.front().formats);
        ++rows_written_;
        written();
    } catch (const EDatabaseWait& e) {
        note_wait(e);
        return false;
    } catch (const EDatabaseError& e) {
        failed(e);
    }
    pop(1);
    return true;
}

void DatabaseQueue::drop(std::size_t first, std::size_t n) {
    const auto begin = queue_.begin() + static_cast<std::ptrdiff_t>(first);
    queue_.erase(begin, begin + static_cast<std::ptrdiff_t>(n));
    if (queue_.empty()) {
        if (waiting_said_ || rows_dropped_ > 0) {
            std::fprintf(stderr,
                         "database: %s takes rows again: %zu rows waited and are written, %zu "
                         "dropped beyond the bound of %zu\n",
                         store_.path().c_str(), rows_written_, rows_dropped_, kMaxQueued);
        }
        waiting_said_ = false;
        rows_written_ = 0;
        rows_dropped_ = 0;
        overflow_said_ = false;
        std::deque<Queued>().swap(queue_);  // give the memory of a long wait back
        shapes_.clear();
    }
    recount();
}

void DatabaseQueue::close_store(std::chrono::milliseconds bound) {
    stop_writer();
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = Clock::now() + bound;
    while (store_.is_open() && waiting() && Clock::now() < deadline) {
        if (!flush_step()) {
            if (reason_ == WaitReason::kReadOnly) store_.reopen_writable();
            lock.unlock();
            std::this_thread::sleep_for(kRetryInterval);
            lock.lock();
        }
    }
    if (!queue_.empty() || rows_dropped_ > 0) {
        if (batch_open_ > 0) store_.rollback();
        std::fprintf(stderr,
                     "database: %s: %zu rows not written before the close (%zu waiting, %zu "
                     "dropped beyond the bound; %s)\n",
                     store_.path().c_str(), queue_.size() + rows_dropped_, queue_.size(),
                     rows_dropped_, reason_text().c_str());
        batch_open_ = 0;
        queue_.clear();
        rows_dropped_ = 0;
        rows_written_ = 0;
        waiting_said_ = false;
        overflow_said_ = false;
        recount();
    }
    // The last copy into the file, which also tells a file damaged or moved since the last one.
    checkpoint_step();
    if (!checkpoint_error_.empty()) {
        std::fprintf(stderr,
                     "database: %s: rows written stay in its side file %s-wal (%s); the file "
                     "takes them when it is opened again\n",
                     store_.path().c_str(), store_.path().c_str(), checkpoint_error_.c_str());
        checkpoint_error_.clear();
    }
    if (rows_into_deleted_ > 0) {
        std::fprintf(stderr,
                     "database: %s: %zu rows went into the file after it was noticed gone; they "
                     "are lost with it\n",
                     store_.path().c_str(), rows_into_deleted_);
    }
    store_.close();
    checkpoint_due_ = false;
    checkpoint_failing_ = false;
    checkpoint_failure_said_ = false;
    moved_said_ = false;
    deleted_ = false;
    rows_into_deleted_ = 0;
    damaged_said_ = false;
    tables_said_.clear();
    stopping_ = false;  // a writer may start again once the store is open again
}

// The values of a queued statement, unpacked.
const std::vector<std::string>& DatabaseQueue::unpack(const Queued& q) {
    unpacked_.clear();
    for (std::size_t i = 0; i + sizeof(std::uint32_t) <= q.values.size();) {
        std::uint32_t size;
        std::memcpy(&size, q.values.data() + i, sizeof size);
        i += sizeof size;
        unpacked_.emplace_back(q.values, i, size);
        i += size;
    }
    return unpacked_;
}
