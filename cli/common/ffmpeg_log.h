#pragma once
// FFmpeg's libraries (and the encoders they wrap, whose messages FFmpeg passes on) log to stderr on their
// own. In the FFmpeg module their log comes here instead: an error becomes part of the failing file's
// one-line message, an encoder's warning a warning of ours naming the file, and nothing else is shown.

#include <string>

/// Takes over FFmpeg's log for this module, warnings shown through `warn`; later calls change nothing.
void route_ffmpeg_log(void (*warn)(const std::string& text));

/// While alive, what FFmpeg logs on this thread concerns the file `name`.
class ffmpeg_log_scope {
public:
    /// With `show_warnings`, FFmpeg's warnings are shown naming `name`, each text once per file. `name` is
    /// kept by reference, so that a scope around each read costs no copy: it must outlive the scope.
    ffmpeg_log_scope(const std::string& name, bool show_warnings);
    ffmpeg_log_scope(std::string&& name, bool show_warnings) = delete;
    ~ffmpeg_log_scope();
    ffmpeg_log_scope(const ffmpeg_log_scope&) = delete;
    ffmpeg_log_scope& operator=(const ffmpeg_log_scope&) = delete;

    /// FFmpeg's last error on this thread since the scope began, as one plain line; "" when none.
    const std::string& last_error() const { return last_error_; }

private:
    friend void note_ffmpeg_line(int level, const std::string& line);
    const std::string& name_;
    bool show_warnings_;
    std::string last_error_;
    ffmpeg_log_scope* outer_;
};

/// The last error FFmpeg logged within the innermost scope on this thread; "" when none.
std::string last_ffmpeg_error();
