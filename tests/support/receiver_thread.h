// A plain thread standing in for the windows' thread: installed as the message deliverer, it
// runs the tasks of SendMessageW one after the other, in the order they came.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/messages.h"

class ReceiverThread {
public:
    ReceiverThread() : thread_([this] { run(); }) {
        set_message_deliverer([this](std::function<void()> task) { post(std::move(task)); });
    }
    ~ReceiverThread() {
        set_message_deliverer(nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ReceiverThread(const ReceiverThread&) = delete;
    ReceiverThread& operator=(const ReceiverThread&) = delete;

    std::thread::id id() const { return thread_.get_id(); }

    // While held, tasks queue up without running (a busy or stopped window thread).
    void hold(bool held) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = held;
        }
        changed_.notify_all();
    }
    // Waits until at least n tasks have been handed over (run or not).
    void wait_for_posted(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return posted_ >= n; });
    }
    // Waits until at least n tasks have run.
    void wait_for_ran(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ran_ >= n; });
    }
    // Waits until every task handed over so far has run.
    void drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ran_ == posted_; });
    }
    std::size_t posted() {
        std::lock_guard<std::mutex> lock(mutex_);
        return posted_;
    }

private:
    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(task));
            ++posted_;
        }
        changed_.notify_all();
    }
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || (!held_ && !queue_.empty()); });
            if (stop_) return;
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                // a window's handler that throws is reported by the windows, not here
            }
            lock.lock();
            ++ran_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::size_t posted_ = 0;
    std::size_t ran_ = 0;
    bool held_ = false;
    bool stop_ = false;
    std::thread thread_;
};
