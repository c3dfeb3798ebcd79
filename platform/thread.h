// A thread object: created suspended, started by Resume, asked to stop through a flag, and able
// to free itself once Execute returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/exception.h"

// Raised when the system cannot give a new thread.
class EThread : public Exception {
public:
    using Exception::Exception;
};

class TThread {
public:
    // Every thread is created suspended: Execute runs only after Resume(), so it never meets a
    // half-built object. A class that offers to run at once resumes as the last step of its own
    // constructor, and is final, so that no further constructor is still to run.
    TThread();
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Resume();
    void Terminate();
    bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
    bool Suspended() const;

    // When set, the object is deleted in its own thread once Execute returns or throws.
    std::atomic<bool> FreeOnTerminate{false};

    // Waits for a thread that does not free itself. Not for FreeOnTerminate threads.
    void WaitFor();

    // Waits the given time, or less once the program is ending (end_program).
    static void Sleep(int milliseconds);

    // The program is ending: every Sleep under way returns at once and later ones do not wait.
    // The threads keep running until they next call stop_if_program_ending.
    static void end_program();
    static bool program_ending();
    // Once the program is ending, ends the calling thread's Execute where it stands, as the end
    // of the process would: it unwinds with an exception that no handler of the system catches,
    // so the thread writes nothing more and ends (and frees itself) as after any exception.
    // To be called between the thread's steps.
    static void stop_if_program_ending();
    // Undoes end_program. For tests only.
    static void reset_program_end_for_testing();

    // Number of threads that have been created and have not yet finished (freed included); a
    // suspended one counts until it is destroyed.
    static int running_count();
    // Waits until running_count() is 0, at most timeout_ms. True when none is left.
    static bool wait_for_all(int timeout_ms);

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool started_ = false;    // Resume was called
    bool cancelled_ = false;  // destroyed before it ever ran
    std::atomic<bool> terminated_{false};
};
