#pragma once
// An abort signal that the component raises itself. On Windows it is backed
// by a real event object, as the host's own signals are; elsewhere by a flag.

#include <atomic>

#include "player_api/streams.h"

/// An abort signal owned by the caller; starts not raised.
class abort_event final : public abort_callback {
public:
    /// Creates the signal; on Windows raises `exception_win32` when the event cannot be made.
    abort_event();
    ~abort_event();
    abort_event(const abort_event&) = delete;
    abort_event& operator=(const abort_event&) = delete;

    bool is_aborting() const override;
    /// Raises the signal.
    void raise();

private:
    void* event_ = nullptr;  // the Win32 event handle; unused elsewhere
    std::atomic<bool> raised_{false};
};
