/*
 * Sorts FFmpeg's log messages by thread and hands them to the innermost ffmpeg_log_scope there.
 * route_ffmpeg_log has to run first to install the callback; from then on errors are stored in the
 * scope for last_ffmpeg_error, and warnings go to the `warn` function if the scope wants them.
 * Messages from a thread without a scope are dropped.
 */
#include "cli/common/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "cli/common/cli_error.h"

void note_ffmpeg_line(int level, const std::string& line);

namespace {

thread_local ffmpeg_log_scope* current_scope = nullptr;
void (*show_warning)(const std::string&) = nullptr;

// One plain line: FFmpeg's own prefix ("[libvorbis @ 0x…]") and line breaks left out, control bytes dropped.
std::string plain_line(void* context, int level, const char* format, va_list arguments) {
    char text[1024] = {};
    int print_prefix = 0;
    av_log_format_line2(context, level, format, arguments, text, sizeof text, &print_prefix);
    std::string line;
    for (const char* c = text; *c; ++c)
        if (static_cast<unsigned char>(*c) >= 0x20) line += *c;
    while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
    return line;
}

void on_ffmpeg_log(void* context, int level, const char* format, va_list arguments) {
    // FFmpeg's levels fall as severity rises, so anything above AV_LOG_WARNING is mere
    // information.
    if (level > AV_LOG_WARNING || !current_scope) return;
    va_list copy;
    va_copy(copy, arguments);
    const std::string line = plain_line(context, level, format, copy);
    va_end(copy);
    if (!line.empty()) note_ffmpeg_line(level, line);
}

}  // namespace

// Needs a live scope on this thread, which on_ffmpeg_log makes sure of.
void note_ffmpeg_line(int level, const std::string& line) {
    ffmpeg_log_scope& scope = *current_scope;
    if (level <= AV_LOG_ERROR) {
        scope.last_error_ = line;
        return;
    }
    if (!scope.show_warnings_ || !show_warning) return;
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> shown;
    {
        std::lock_guard lock(mutex);
        // The set is shared by all threads and lasts for the whole run, so a later scope for the
        // same file does not repeat a warning.
        if (!shown.emplace(scope.name_, line).second) return;
    }
    show_warning(file_message(scope.name_, "FFmpeg says: " + line));
}

void route_ffmpeg_log(void (*warn)(const std::string& text)) {
    static std::once_flag once;
    std::call_once(once, [&] {
        show_warning = warn;
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(on_ffmpeg_log);
    });
}

ffmpeg_log_scope::ffmpeg_log_scope(const std::string& name, bool show_warnings)
    : name_(name), show_warnings_(show_warnings), outer_(current_scope) {
    current_scope = this;
}

// Scopes form a stack through outer_, so they must end in reverse order, on the thread that began
// them.
ffmpeg_log_scope::~ffmpeg_log_scope() { current_scope = outer_; }

std::string last_ffmpeg_error() { return current_scope ? current_scope->last_error() : std::string(); }
