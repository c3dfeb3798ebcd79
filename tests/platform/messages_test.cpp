#include "platform/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/thread.h"
#include "tests/support/receiver_thread.h"

namespace {

class Messages : public ::testing::Test {
protected:
    void SetUp() override { reset_messaging_for_testing(); }
    void TearDown() override { reset_messaging_for_testing(); }

    // Sends from a worker thread, as a port thread does.
    static std::future<LRESULT> send_from_worker(HWND hwnd, LPARAM lParam = 0) {
        return std::async(std::launch::async, [=] {
            return SendMessageW(hwnd, WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd), lParam);
        });
    }
    static bool finished(std::future<LRESULT>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
};

}  // namespace

TEST_F(Messages, SendRunsTheHandlerOnTheReceiverAndReturnsItsResult) {
    ReceiverThread receiver;
    int payload = 7;
    std::atomic<int> seen{0};
    std::thread::id handler_thread;
    const HWND hwnd = register_window_handler([&](UINT msg, WPARAM wParam, LPARAM lParam) {
        handler_thread = std::this_thread::get_id();
        EXPECT_EQ(msg, WM_COPYDATA);
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        seen = *static_cast<const int*>(cds->lpData);  // the sender's data, while it waits
        return static_cast<LRESULT>(wParam);
    });
    ASSERT_NE(hwnd, nullptr);

    COPYDATASTRUCT cds;
    cds.cbData = sizeof payload;
    cds.lpData = &payload;
    auto result = send_from_worker(hwnd, reinterpret_cast<LPARAM>(&cds));
    EXPECT_EQ(result.get(), reinterpret_cast<LRESULT>(hwnd));
    EXPECT_EQ(seen, 7);
    EXPECT_EQ(handler_thread, receiver.id());
}

TEST_F(Messages, WithoutDelivererTheHandlerRunsOnTheSendingThread) {
    std::thread::id handler_thread;
    const HWND hwnd = register_window_handler([&](UINT, WPARAM, LPARAM) {
        handler_thread = std::this_thread::get_id();
        return LRESULT{5};
    });
    EXPECT_EQ(SendMessageW(hwnd, WM_COPYDATA, 0, 0), 5);
    EXPECT_EQ(handler_thread, std::this_thread::get_id());
}

TEST_F(Messages, UnknownOrClosedHandlesReturnZeroWithoutDelivery) {
    ReceiverThread receiver;
    std::atomic<int> calls{0};
    const HWND closed = register_window_handler([&](UINT, WPARAM, LPARAM) { return ++calls; });
    unregister_window_handler(closed);
    unregister_window_handler(closed);  // twice is harmless

    for (HWND hwnd : {HWND{}, closed, reinterpret_cast<HWND>(std::uintptr_t{0x7fff0000})}) {
        EXPECT_EQ(send_from_worker(hwnd).get(), 0);
    }
    EXPECT_EQ(receiver.posted(), 0u);
    EXPECT_EQ(calls, 0);
    // Handles are not reused: a new window never receives what was meant for a closed one.
    EXPECT_NE(register_window_handler([](UINT, WPARAM, LPARAM) { return LRESULT{1}; }), closed);
}

TEST_F(Messages, WindowClosedWhileTheSendIsQueuedIsSkipped) {
    ReceiverThread receiver;
    receiver.hold(true);
    std::atomic<int> calls{0};
    const HWND hwnd = register_window_handler([&](UINT, WPARAM, LPARAM) { return ++calls; });
    auto result = send_from_worker(hwnd);
    receiver.wait_for_posted(1);
    unregister_window_handler(hwnd);
    receiver.hold(false);
    EXPECT_EQ(result.get(), 0);
    receiver.drain();
    EXPECT_EQ(calls, 0);
}

TEST_F(Messages, ShutdownReleasesAWaitingSendAndEveryLaterOne) {
    ReceiverThread receiver;
    receiver.hold(true);  // the windows' thread never comes back to its queue
    std::atomic<int> calls{0};
    const HWND hwnd = register_window_handler([&](UINT, WPARAM, LPARAM) { return ++calls; });
    auto waiting = send_from_worker(hwnd);
    receiver.wait_for_posted(1);
    EXPECT_FALSE(finished(waiting));

    shutdown_messaging();
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(send_from_worker(hwnd).get(), 0);
    EXPECT_EQ(receiver.posted(), 1u);

    // The queued task still runs when the thread comes back, but its handler does not: its
    // sender is gone and so may be the data it pointed to.
    receiver.hold(false);
    receiver.drain();
    EXPECT_EQ(calls, 0);
}

TEST_F(Messages, RunningHandlerIsLetFinishByShutdownAndUnregister) {
    // No deliverer: the handler runs on the sender's thread, the test thread plays the windows.
    std::promise<void> entered;
    std::promise<void> release;
    auto release_future = release.get_future().share();
    std::atomic<bool> handler_done{false};
    const HWND hwnd = register_window_handler([&](UINT, WPARAM, LPARAM) {
        entered.set_value();
        release_future.wait();
        handler_done = true;
        return LRESULT{9};
    });
    auto sender = send_from_worker(hwnd);
    entered.get_future().wait();

    shutdown_messaging();
    auto unregister = std::async(std::launch::async, [&] {
        unregister_window_handler(hwnd);
        return handler_done.load();
    });
    TThread::Sleep(50);
    EXPECT_FALSE(finished(sender));  // the handler still reads the sender's data
    EXPECT_EQ(unregister.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    release.set_value();
    EXPECT_EQ(sender.get(), 9);
    EXPECT_TRUE(unregister.get());  // it returned only after the handler had
}

TEST_F(Messages, HandlerThatThrowsReleasesItsSender) {
    ReceiverThread receiver;
    const HWND hwnd = register_window_handler(
        [](UINT, WPARAM, LPARAM) -> LRESULT { throw std::runtime_error("handler failed"); });
    EXPECT_EQ(send_from_worker(hwnd).get(), 0);

    set_message_deliverer(nullptr);  // on the sending thread the exception reaches the sender
    EXPECT_THROW(SendMessageW(hwnd, WM_COPYDATA, 0, 0), std::runtime_error);
}

TEST_F(Messages, HandlerMayCloseItsOwnWindow) {
    ReceiverThread receiver;
    HWND hwnd = nullptr;
    hwnd = register_window_handler([&](UINT, WPARAM, LPARAM) {
        unregister_window_handler(hwnd);
        return LRESULT{3};
    });
    EXPECT_EQ(send_from_worker(hwnd).get(), 3);
    EXPECT_EQ(send_from_worker(hwnd).get(), 0);
}
