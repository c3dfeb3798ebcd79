#include "platform/thread.h"

#include <atomic>
#include <chrono>

namespace {

// Never destroyed: a thread may still wait or end while the program's statics are torn down
// (a condition variable that is destroyed under a waiter holds the exit until the wait is over).
struct Waits {
    std::mutex running_mutex;
    std::condition_variable running_changed;
    std::mutex end_mutex;  // the program's end, which cuts every Sleep short
    std::condition_variable end_changed;
};
Waits& g_waits = *new Waits;

std::mutex& g_running_mutex = g_waits.running_mutex;
std::condition_variable& g_running_changed = g_waits.running_changed;
int g_running = 0;

std::mutex& g_end_mutex = g_waits.end_mutex;
std::condition_variable& g_end_changed = g_waits.end_changed;
std::atomic<bool> g_ending{false};

// Unwinds a thread's Execute at the program's end; caught only where Run catches everything.
struct ProgramEnd {};

void running_add(int delta) {
    std::lock_guard<std::mutex> lock(g_running_mutex);
    g_running += delta;
    g_running_changed.notify_all();
}

}  // namespace

TThread::TThread() {
    // The thread waits at its gate until Resume, or until the object is destroyed.
    running_add(1);
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::exception& e) {
        running_add(-1);
        throw EThread(std::string("cannot create a thread: ") + e.what());
    }
}

TThread::~TThread() {
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Freed by its own thread at the end of Run.
        thread_.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) cancelled_ = true;
        started_ = true;
    }
    gate_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void TThread::Resume() {
    // Notify under the lock: once it is released, a thread that frees itself may already be gone.
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = true;
    gate_.notify_all();
}

void TThread::Terminate() { terminated_.store(true, std::memory_order_release); }

bool TThread::Suspended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !started_;
}

void TThread::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::Sleep(int milliseconds) {
    if (milliseconds <= 0) return;
    std::unique_lock<std::mutex> lock(g_end_mutex);
    // On the steady clock: a change of the system time neither stretches nor cuts the wait.
    g_end_changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [] { return g_ending.load(std::memory_order_relaxed); });
}

void TThread::end_program() {
    {
        std::lock_guard<std::mutex> lock(g_end_mutex);
        g_ending.store(true, std::memory_order_release);
    }
    g_end_changed.notify_all();
}

bool TThread::program_ending() { return g_ending.load(std::memory_order_acquire); }

void TThread::stop_if_program_ending() {
    if (program_ending()) throw ProgramEnd{};
}

void TThread::reset_program_end_for_testing() {
    std::lock_guard<std::mutex> lock(g_end_mutex);
    g_ending.store(false, std::memory_order_release);
}

int TThread::running_count() {
    std::lock_guard<std::mutex> lock(g_running_mutex);
    return g_running;
}

bool TThread::wait_for_all(int timeout_ms) {
    std::unique_lock<std::mutex> lock(g_running_mutex);
    return g_running_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                      [] { return g_running == 0; });
}

void TThread::Run() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        gate_.wait(lock, [this] { return started_; });
        if (cancelled_) {
            lock.unlock();
            running_add(-1);
            return;
        }
    }
    try {
        Execute();
    } catch (...) {
        // An exception that leaves Execute, the stop at the program's end included, ends the
        // thread without a message.
    }
    if (FreeOnTerminate.load()) {
        delete this;  // the destructor sees its own thread and detaches
    }
    running_add(-1);
}
