#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "platform/thread.h"

namespace {

struct Probe {
    std::atomic<int> runs{0};
    std::atomic<bool> destroyed{false};
};

class Worker : public TThread {
public:
    Worker(bool suspended, Probe& probe, bool throws = false)
        : TThread(suspended), probe_(probe), throws_(throws) {
        if (!suspended) AfterConstruction();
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

bool wait_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 5000 && !condition(); ++i) TThread::Sleep(1);
    return condition();
}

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
    EXPECT_TRUE(TThread::WaitForAll(5000));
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
    EXPECT_TRUE(TThread::WaitForAll(5000));
}

TEST(Thread, NeverResumedIsDestroyedWithoutRunning) {
    Probe probe;
    { Worker w(true, probe); }
    EXPECT_EQ(probe.runs, 0);
    EXPECT_TRUE(probe.destroyed);
    EXPECT_EQ(TThread::RunningCount(), 0);
}
