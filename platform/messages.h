// Window handles and the blocking hand-over of data from a worker thread to a window.
// A window registers a handler under its handle; SendMessageW from any thread runs that
// handler on the thread that delivers for the window and returns its result.
#pragma once

#include <cstdint>
#include <functional>

typedef struct HWND__* HWND;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT = unsigned int;

constexpr UINT WM_COPYDATA = 0x004A;

struct COPYDATASTRUCT {
    std::uintptr_t dwData = 0;
    std::uint32_t cbData = 0;
    void* lpData = nullptr;
};

// Handles a message for one window; runs on the thread that delivers for it.
using MessageHandler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

// Hands a task to the thread that owns the windows, which runs it there once, later. The
// deliverer must not wait for the task (Qt: a queued call to the GUI thread); when it is called
// on the windows' own thread it should run the task at once, as a send from a window to a window
// would otherwise wait for itself. It may also drop the task: the sender is then released by
// shutdown_messaging. Without a deliverer, SendMessageW runs the handler at once on the calling
// thread (tests that need another thread install a plain receiver thread as deliverer).
using MessageDeliverer = std::function<void(std::function<void()> task)>;

// A fresh handle for a new window, registered with its handler. Handles are never reused.
HWND register_window_handler(MessageHandler handler);
// After this, sends to the handle return 0 at once, and a send that is still queued for it
// returns 0 without its handler running. When the handler runs on another thread at that moment,
// this waits until it has returned; so once this returns, the handler never runs again.
void unregister_window_handler(HWND hwnd);

void set_message_deliverer(MessageDeliverer deliverer);

// Blocks until the handler of hwnd has run and returns its result; 0 at once when the handle is
// not registered, or once the program has begun to end (shutdown_messaging). A handler that
// throws releases its sender (with 0) and its exception goes on to whoever ran the task.
LRESULT SendMessageW(HWND hwnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// From now on every send returns 0 at once, those already waiting included: a send whose task
// has not yet begun on the windows' thread returns 0 and its handler never runs. A handler that
// is already running is let finish (it reads the sender's data), so its sender returns then.
void shutdown_messaging();

// Undoes shutdown_messaging, forgets every handle and the deliverer. For tests only.
void reset_messaging_for_testing();
