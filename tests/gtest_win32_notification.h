#pragma once
// GoogleTest's Notification is built on std::mutex, which the win32 thread
// model of mingw-w64 does not have. GoogleTest lets a port supply its own;
// this one waits on a Win32 event. Force-included into GoogleTest and its users.
#ifdef __cplusplus
#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

/// Lets a controlling thread hold back threads it started until it notifies them.
class Notification {
public:
    Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace testing::internal
#endif
