#include "platform/messages.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Window {
    MessageHandler handler;
    std::vector<std::thread::id> runners;  // threads inside the handler at this moment
};

// One send: queued for the windows' thread, its handler running, done, or given up by its
// sender (the program is ending). Shared by the sender and its task, which may outlive it.
struct Send {
    enum class State { kQueued, kRunning, kDone, kAbandoned } state = State::kQueued;
    LRESULT result = 0;
};

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<HWND, std::shared_ptr<Window>> windows;
    std::uintptr_t last_handle = 0;
    MessageDeliverer deliverer;
    bool ending = false;
};

// Never destroyed: port threads may still send while the program's statics are torn down.
Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

// The task that runs on the windows' thread for one send.
void deliver(const std::shared_ptr<Send>& send, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Registry& r = registry();
    std::shared_ptr<Window> window;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (send->state != Send::State::kQueued) return;  // its sender has given up
        const auto it = r.windows.find(hwnd);
        if (r.ending || it == r.windows.end()) {
            send->state = Send::State::kDone;
            r.changed.notify_all();
            return;
        }
        window = it->second;
        window->runners.push_back(std::this_thread::get_id());
        send->state = Send::State::kRunning;
    }
    struct Finish {
        Registry& r;
        Window& window;
        Send& send;
        LRESULT result = 0;
        ~Finish() {
            std::lock_guard<std::mutex> lock(r.mutex);
            const auto me =
                std::find(window.runners.begin(), window.runners.end(), std::this_thread::get_id());
            if (me != window.runners.end()) window.runners.erase(me);
            send.result = result;
            send.state = Send::State::kDone;
            r.changed.notify_all();
        }
    } finish{r, *window, *send};
    finish.result = window->handler(msg, wParam, lParam);
}

}  // namespace

HWND register_window_handler(MessageHandler handler) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const HWND hwnd = reinterpret_cast<HWND>(++r.last_handle);
    r.windows[hwnd] = std::make_shared<Window>(Window{std::move(handler), {}});
    return hwnd;
}

void unregister_window_handler(HWND hwnd) {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    const auto it = r.windows.find(hwnd);
    if (it == r.windows.end()) return;
    const std::shared_ptr<Window> window = it->second;
    r.windows.erase(it);
    // A handler that runs on this very thread (it closes its own window) is not waited for.
    const auto self = std::this_thread::get_id();
    r.changed.wait(lock, [&] {
        return std::all_of(window->runners.begin(), window->runners.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

void set_message_deliverer(MessageDeliverer deliverer) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.deliverer = std::move(deliverer);
}

LRESULT SendMessageW(HWND hwnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    Registry& r = registry();
    MessageDeliverer deliverer;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.ending || r.windows.find(hwnd) == r.windows.end()) return 0;
        deliverer = r.deliverer;
    }
    auto send = std::make_shared<Send>();
    auto task = [send, hwnd, Msg, wParam, lParam] { deliver(send, hwnd, Msg, wParam, lParam); };
    if (deliverer) {
        deliverer(std::move(task));
    } else {
        task();
    }
    std::unique_lock<std::mutex> lock(r.mutex);
    for (;;) {
        if (send->state == Send::State::kDone) return send->result;
        if (send->state == Send::State::kQueued && r.ending) {
            send->state = Send::State::kAbandoned;
            return 0;
        }
        r.changed.wait(lock);
    }
}

void shutdown_messaging() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.ending = true;
    r.changed.notify_all();
}

void reset_messaging_for_testing() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.ending = false;
    r.windows.clear();
    r.deliverer = nullptr;
}
