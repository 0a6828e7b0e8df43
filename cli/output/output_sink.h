#pragma once
// Where libsndfile's encoded bytes go: a file descriptor behind a large
// buffer, so the encoder's small writes reach the system in big pieces.
//
// A seekable descriptor takes the header rewrites libsndfile makes at close.
// A pipe cannot: its WAV header goes out once with the "length unknown" sizes
// that streaming readers accept, and later header rewrites are dropped.

#include <cstdint>
#include <string>
#include <vector>

/// A byte stream that libsndfile writes through its virtual I/O interface.
class output_sink {
public:
    /// Writes to `fd` (not owned); `seekable` false for a pipe or terminal. `name` is used in messages; small
    /// writes gather in a buffer of `buffer_bytes`.
    output_sink(int fd, bool seekable, std::string name, std::size_t buffer_bytes = std::size_t{1} << 20);

    /// Appends or overwrites at the current position; returns the bytes taken (short after an error).
    std::int64_t write(const void* bytes, std::int64_t n);
    /// Moves the position; -1 when a pipe is asked to go forward past what it has written.
    std::int64_t seek(std::int64_t offset, int whence);
    /// The current position.
    std::int64_t tell() const { return pos_; }
    /// Bytes in the stream so far.
    std::int64_t length() const;
    /// False for a pipe or terminal, where a header written first cannot be rewritten at the end.
    bool seekable() const { return seekable_; }
    /// Hands everything buffered to the system.
    void flush();

    /// True once a write to the system failed.
    bool failed() const { return !error_.empty(); }
    /// "name: reason" of the first failure.
    const std::string& error() const { return error_; }

    /// The libsndfile callbacks that drive a sink given as user data.
    static void* virtual_io();

private:
    void write_through(const char* bytes, std::int64_t n, std::int64_t at);
    void patch_stream_header(char* bytes, std::int64_t n) const;

    int fd_;
    bool seekable_;
    std::string name_;
    std::int64_t base_ = 0;          // offset of the stream's first byte in the file
    std::int64_t pos_ = 0;           // current position, relative to base_
    std::int64_t end_ = 0;           // bytes handed to the system or buffered
    std::int64_t buffer_start_ = 0;  // stream position of buffer_[0]
    std::vector<char> buffer_;
    std::size_t buffered_ = 0;
    std::string error_;
};
