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

// Runs a task on the thread that owns the windows and returns when it has run there.
// The windows install one (Qt: queued to the GUI thread); without one, tasks run at once
// on the calling thread (tests with a plain receiver install their own).
using MessageDeliverer = std::function<void(std::function<void()> task)>;

// A fresh handle for a new window, registered with its handler.
HWND RegisterWindowHandler(MessageHandler handler);
// After this, sends to the handle return 0 at once.
void UnregisterWindowHandler(HWND hwnd);

void SetMessageDeliverer(MessageDeliverer deliverer);

// Blocks until the handler of hwnd has run and returns its result; 0 at once when the handle is
// not registered, or once the program has begun to end (ShutdownMessaging).
LRESULT SendMessageW(HWND hwnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// From now on every send returns 0 at once, those already waiting included.
void ShutdownMessaging();
