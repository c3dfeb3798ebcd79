#include "platform/database_queue.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Shapes remembered for sharing: at most this many, then the memory starts afresh.
constexpr std::size_t kMaxShapes = 256;

}  // namespace

void DatabaseQueue::add(AccessStatement st, const TFormatSettings& formats) {
    if (queue_.size() >= kMaxQueued) {
        if (!overflow_said_) {
            std::fprintf(stderr,
                         "database: %s stays locked by another program; %zu rows wait, "
                         "further rows are dropped until it is free\n",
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
    const bool idle = !waiting();
    queue_.push_back({it->second, std::move(values), queue_formats_});
    start_writer();
    if (idle) wake_.notify_one();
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
        if (!waiting()) {
            wake_.wait(lock);
        } else if (flush_step()) {
            // Let the ports add their rows between two batches.
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        } else {
            wake_.wait_for(lock, kRetryInterval);
        }
    }
}

// One step of writing the queue, under the mutex; false when the lock is still taken.
bool DatabaseQueue::flush_step() {
    if (store_.setup_pending()) {
        try {
            store_.set_up();
        } catch (const EDatabaseBusy&) {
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
        } catch (const EDatabaseBusy&) {
            return false;
        } catch (const EDatabaseError&) {
            return run_front_alone();
        }
        bool busy = false;
        while (!busy && batch_open_ < queue_.size() && batch_open_ < kBatch &&
               queue_[batch_open_].shape->kind != AccessStatement::Kind::kPlain) {
            const Queued& q = queue_[batch_open_];
            try {
                store_.run_in_transaction(*q.shape, unpack(q), *q.formats);
                ++batch_open_;
            } catch (const EDatabaseBusy&) {
                busy = true;
            } catch (const EDatabaseError&) {
                // Dropped, as a failing row is. Where the failure ended the transaction, the
                // statements before it are undone and written again.
                drop(batch_open_, 1);
                if (!store_.in_transaction()) {
                    batch_open_ = 0;
                    return true;
                }
            }
        }
        if (batch_open_ == 0) {
            store_.rollback();
            return !busy;
        }
    }
    if (!store_.commit()) return false;  // the transaction stays open; tried again
    pop(batch_open_);
    batch_open_ = 0;
    return true;
}

// The first queued statement on its own, outside a transaction.
bool DatabaseQueue::run_front_alone() {
    try {
        store_.run(*queue_.front().shape, unpack(queue_.front()), *queue_.front().formats);
    } catch (const EDatabaseBusy&) {
        return false;
    } catch (const EDatabaseError&) {
    }
    pop(1);
    return true;
}

void DatabaseQueue::drop(std::size_t first, std::size_t n) {
    const auto begin = queue_.begin() + static_cast<std::ptrdiff_t>(first);
    queue_.erase(begin, begin + static_cast<std::ptrdiff_t>(n));
    if (queue_.empty()) {
        overflow_said_ = false;
        std::deque<Queued>().swap(queue_);  // give the memory of a long wait back
        shapes_.clear();
    }
}

void DatabaseQueue::close_store(std::chrono::milliseconds bound) {
    stop_writer();
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (store_.is_open() && waiting() && std::chrono::steady_clock::now() < deadline) {
        if (!flush_step()) {
            lock.unlock();
            std::this_thread::sleep_for(kRetryInterval);
            lock.lock();
        }
    }
    if (!queue_.empty()) {
        if (batch_open_ > 0) store_.rollback();
        std::fprintf(stderr, "database: %s: %zu rows not written before the close\n",
                     store_.path().c_str(), queue_.size());
        batch_open_ = 0;
        queue_.clear();
    }
    store_.close();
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
