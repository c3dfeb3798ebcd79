#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

namespace {

struct Probe {
    std::atomic<int> runs{0};
    std::atomic<bool> destroyed{false};
};

class Worker final : public TThread {
public:
    Worker(bool suspended, Probe& probe, bool throws = false) : probe_(probe), throws_(throws) {
        if (!suspended) Resume();
    }
    ~Worker() override { probe_.destroyed = true; }

protected:
    void Execute() override {
        probe_.runs++;
        if (throws_) throw std::runtime_error("boom");
        while (!Terminated()) Sleep(1);
    }

private:
    Probe& probe_;
    bool throws_;
};

}  // namespace

TEST(Thread, SuspendedRunsOnlyAfterResume) {
    Probe probe;
    auto* w = new Worker(true, probe);
    w->FreeOnTerminate = true;
    TThread::Sleep(30);
    EXPECT_EQ(probe.runs, 0);
    w->Resume();
    ASSERT_TRUE(wait_until([&] { return probe.runs == 1; }));
    w->Terminate();
    EXPECT_TRUE(wait_until([&] { return probe.destroyed.load(); }));
    EXPECT_TRUE(TThread::wait_for_all(5000));
}

TEST(Thread, CreatedRunningStartsAtOnce) {
    Probe probe;
    Worker w(false, probe);
    ASSERT_TRUE(wait_until([&] { return probe.runs == 1; }));
    w.Terminate();
    w.WaitFor();
}

TEST(Thread, ExceptionEndsTheThreadAndFreesIt) {
    Probe probe;
    auto* w = new Worker(true, probe, true);
    w->FreeOnTerminate = true;
    w->Resume();
    EXPECT_TRUE(wait_until([&] { return probe.destroyed.load(); }));
    EXPECT_TRUE(TThread::wait_for_all(5000));
}

TEST(Thread, NeverResumedIsDestroyedWithoutRunning) {
    Probe probe;
    { Worker w(true, probe); }
    EXPECT_EQ(probe.runs, 0);
    EXPECT_TRUE(probe.destroyed);
    EXPECT_EQ(TThread::running_count(), 0);
}

namespace {

// The program's end is process-wide: each test that ends the program undoes it afterwards.
class ProgramEnd : public ::testing::Test {
protected:
    void TearDown() override {
        TThread::end_program();  // nothing of a failed test is left sleeping
        EXPECT_TRUE(TThread::wait_for_all(30000));
        TThread::reset_program_end_for_testing();
    }
};

// Waits out a wait far longer than any test, as a port thread waits out its Timeout.
class Sleeper : public TThread {
public:
    explicit Sleeper(std::atomic<int>& woke) : woke_(woke) { FreeOnTerminate = true; }

protected:
    void Execute() override {
        Sleep(2147483647);
        ++woke_;
    }

private:
    std::atomic<int>& woke_;
};

}  // namespace

TEST_F(ProgramEnd, OnlyTheProgramsEndCutsTheWaitShort) {
    std::atomic<int> woke{0};
    for (int i = 0; i < 3; ++i) {
        auto* sleeper = new Sleeper(woke);
        sleeper->Resume();
        sleeper->Terminate();  // a stop request leaves the wait as it is
    }
    TThread::Sleep(200);
    EXPECT_EQ(woke, 0);
    EXPECT_EQ(TThread::running_count(), 3);

    TThread::end_program();
    EXPECT_TRUE(TThread::wait_for_all(30000));
    EXPECT_EQ(woke, 3);

    // A wait that begins after the end does not wait at all.
    (new Sleeper(woke))->Resume();
    EXPECT_TRUE(TThread::wait_for_all(30000));
    EXPECT_EQ(woke, 4);
}

TEST_F(ProgramEnd, ThreadStopsBetweenStepsAndWritesNothingMore) {
    // Each pass is one step; the program ends while the first step is under way.
    struct Stepper : TThread {
        std::atomic<int> steps_begun{0}, steps_done{0};
        std::atomic<bool> ended_normally{false}, step_may_end{false};
        void Execute() override {
            while (!Terminated()) {
                stop_if_program_ending();
                ++steps_begun;
                while (!step_may_end) std::this_thread::yield();
                ++steps_done;
            }
            ended_normally = true;
        }
    } stepper;
    stepper.Resume();
    ASSERT_TRUE(wait_until([&] { return stepper.steps_begun == 1; }));
    TThread::end_program();
    stepper.step_may_end = true;
    stepper.WaitFor();
    EXPECT_EQ(stepper.steps_begun, 1);
    EXPECT_EQ(stepper.steps_done, 1);      // the step under way was finished
    EXPECT_FALSE(stepper.ended_normally);  // nothing after the stop ran

    // Before the end, the check lets the thread go on.
    TThread::reset_program_end_for_testing();
    EXPECT_NO_THROW(TThread::stop_if_program_ending());
}
