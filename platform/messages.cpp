#include "platform/messages.h"

HWND RegisterWindowHandler(MessageHandler) { return nullptr; }
void UnregisterWindowHandler(HWND) {}
void SetMessageDeliverer(MessageDeliverer) {}
LRESULT SendMessageW(HWND, UINT, WPARAM, LPARAM) { return 0; }
void ShutdownMessaging() {}
