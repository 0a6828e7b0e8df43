#pragma once
// Where a call from the host into the component ends. With the static runtime
// of the Windows build each module unwinds only its own frames, so an
// exception that reached a host frame would end the process; every entry the
// host calls stops errors here instead.

#include <utility>

/// Runs `work`; returns false when it raised, after the error has been stopped.
template <typename F>
bool run_at_module_boundary(F&& work) noexcept {
    try {
        std::forward<F>(work)();
        return true;
    } catch (...) {
        return false;
    }
}
