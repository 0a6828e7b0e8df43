/*
 * Hands warnings, one at a time under one lock, to the handler set last, or to stderr while none
 * is set.
 */
#include "cli/common/warnings.h"

#include <mutex>

#include "cli/common/terminal_text.h"

namespace {

std::mutex& warning_mutex() {
    static std::mutex mutex;
    return mutex;
}

warning_handler& current_handler() {
    static warning_handler handler;
    return handler;
}

}  // namespace

void set_warning_handler(warning_handler handler) {
    std::lock_guard lock(warning_mutex());
    current_handler() = std::move(handler);
}

// The lock is not recursive, so a handler must neither report a warning nor set a handler itself.
void report_warning(const std::string& text) {
    std::lock_guard lock(warning_mutex());
    if (current_handler())
        current_handler()(text);
    else
        print_message("warning: " + text);
}
