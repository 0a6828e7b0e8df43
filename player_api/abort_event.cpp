/*
 * Implements a latching abort signal, over a Win32 event on Windows and an atomic flag elsewhere;
 * nothing here lowers it once raised.
 */
#include "player_api/abort_event.h"

#ifdef _WIN32
#include <windows.h>

#include "player_api/exceptions.h"

abort_event::abort_event() {
    // TRUE asks for manual reset, so the zero-timeout wait in is_aborting does not consume the
    // signal.
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event_) throw exception_win32(GetLastError());
}

abort_event::~abort_event() { CloseHandle(static_cast<HANDLE>(event_)); }

bool abort_event::is_aborting() const { return WaitForSingleObject(static_cast<HANDLE>(event_), 0) == WAIT_OBJECT_0; }

void abort_event::raise() { SetEvent(static_cast<HANDLE>(event_)); }

#else

abort_event::abort_event() = default;
abort_event::~abort_event() = default;
bool abort_event::is_aborting() const { return raised_.load(std::memory_order_relaxed); }
void abort_event::raise() { raised_.store(true, std::memory_order_relaxed); }

#endif
