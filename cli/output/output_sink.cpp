/*
 * Carries encoded bytes to a file descriptor through one buffer that covers a single unbroken run
 * of the stream. libsndfile reaches the sink through a table of callbacks that turn the user
 * pointer back into the object, while other code can call the same methods directly. Positions
 * count from where the descriptor stood at construction. A write lands at the current position,
 * gathers in the buffer or goes straight through, and the first system error is kept and makes
 * later writes return 0. Destruction does not flush, so the owner has to call `flush` before
 * dropping the sink.
 */
#include "cli/output/output_sink.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Writes at least this large skip the buffer; the encoder's small header and sample writes gather in it.
constexpr std::size_t direct_bytes = 16 << 10;

// The casts to unsigned char stop bytes from 0x80 up being sign-extended; bytes 10 00 00 00 (hex)
// give 16 on any host.
std::uint32_t le32(const char* p) {
    return std::uint32_t{static_cast<unsigned char>(p[0])} | std::uint32_t{static_cast<unsigned char>(p[1])} << 8 |
           std::uint32_t{static_cast<unsigned char>(p[2])} << 16 |
           std::uint32_t{static_cast<unsigned char>(p[3])} << 24;
}

output_sink& sink_of(void* user) { return *static_cast<output_sink*>(user); }

sf_count_t io_length(void* user) { return sink_of(user).length(); }
sf_count_t io_seek(sf_count_t offset, int whence, void* user) { return sink_of(user).seek(offset, whence); }
sf_count_t io_read(void*, sf_count_t, void*) { return 0; }
sf_count_t io_write(const void* bytes, sf_count_t n, void* user) { return sink_of(user).write(bytes, n); }
sf_count_t io_tell(void* user) { return sink_of(user).tell(); }

SF_VIRTUAL_IO callbacks{io_length, io_seek, io_read, io_write, io_tell};

}  // namespace

void* output_sink::virtual_io() { return &callbacks; }

output_sink::output_sink(int fd, bool seekable, std::string name, std::size_t buffer_bytes)
    : fd_(fd), seekable_(seekable), name_(std::move(name)), buffer_(std::max<std::size_t>(buffer_bytes, 1)) {
    // A descriptor may already stand past the start of its file, so its offset becomes position 0
    // of the stream.
    if (seekable_) {
        base_ = ::lseek(fd_, 0, SEEK_CUR);
        if (base_ < 0) base_ = 0;
    }
}

std::int64_t output_sink::length() const {
    // After a header rewrite the buffer ends far before the stream does: with 1000 bytes written
    // and 44 rewritten at 0, the length stays 1000.
    return std::max(end_, buffer_start_ + static_cast<std::int64_t>(buffered_));
}

std::int64_t output_sink::seek(std::int64_t offset, int whence) {
    const std::int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pos_ + offset : length() + offset;
    // A stream may go back, since `write` drops what falls on sent bytes, but a gap ahead could
    // not be filled.
    if (target < 0 || (!seekable_ && target > length())) return -1;
    pos_ = target;
    return pos_;
}

std::int64_t output_sink::write(const void* bytes, std::int64_t n) {
    if (failed() || n <= 0) return failed() ? 0 : n;
    const char* data = static_cast<const char*>(bytes);
    std::int64_t taken = n;
    if (!seekable_ && pos_ < length()) {
        // A header rewrite: what the stream already carries cannot change.
        const std::int64_t dropped = std::min(n, length() - pos_);
        // Dropped bytes still count as taken, so the encoder sees success. A write that crosses
        // the end loses only its overlapping front.
        pos_ += dropped;
        data += dropped;
        n -= dropped;
        if (n == 0) return taken;
    }
    // After a seek the buffered run no longer meets the position, so it goes out before a new run
    // starts here.
    if (pos_ != buffer_start_ + static_cast<std::int64_t>(buffered_)) {
        flush();
        buffer_start_ = pos_;
    }
    // The first write of a stream is buffered whatever its size, because its sizes are patched in
    // the copy.
    const bool stream_header = !seekable_ && pos_ == 0;
    if (!stream_header && n >= static_cast<std::int64_t>(direct_bytes)) {
        // A whole block of samples: handing it straight to the system saves copying it into the buffer.
        flush();
        write_through(data, n, pos_);
        pos_ += n;
        buffer_start_ = pos_;
        end_ = std::max(end_, pos_);
        return failed() ? 0 : taken;
    }
    while (n > 0 && !failed()) {
        const std::size_t room = buffer_.size() - buffered_;
        const std::size_t part = static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(room)));
        std::memcpy(buffer_.data() + buffered_, data, part);
        if (stream_header) patch_stream_header(buffer_.data() + buffered_, static_cast<std::int64_t>(part));
        buffered_ += part;
        data += part;
        n -= static_cast<std::int64_t>(part);
        pos_ += static_cast<std::int64_t>(part);
        // Flushing as soon as the buffer is full leaves room for at least one byte on the next
        // pass, so the loop advances.
        if (buffered_ == buffer_.size()) flush();
    }
    end_ = std::max(end_, pos_);
    return failed() ? 0 : taken;
}

void output_sink::flush() {
    if (buffered_ == 0 || failed()) {
        // After a failure the pending bytes are discarded, not tried again.
        buffered_ = 0;
        return;
    }
    write_through(buffer_.data(), static_cast<std::int64_t>(buffered_), buffer_start_);
    buffer_start_ += static_cast<std::int64_t>(buffered_);
    buffered_ = 0;
}

void output_sink::write_through(const char* bytes, std::int64_t n, std::int64_t at) {
    while (n > 0) {
        // `pwrite` takes its own offset, which lets a header be rewritten in place; on a stream
        // `at` has no effect.
        const ssize_t done = seekable_ ? ::pwrite(fd_, bytes, static_cast<std::size_t>(n), base_ + at)
                                       : ::write(fd_, bytes, static_cast<std::size_t>(n));
        if (done < 0 && errno == EINTR) continue;
        // A short write loops for the rest, but a result of 0 counts as an error, or the loop
        // might not end.
        if (done <= 0) {
            error_ = name_ + ": " + (done < 0 ? std::strerror(errno) : "nothing could be written");
            return;
        }
        bytes += done;
        at += done;
        n -= done;
    }
}

// The first write of a WAV stream is its whole header; the RIFF and data sizes become
// 0xFFFFFFFF, which readers take as "up to the end of the stream".
void output_sink::patch_stream_header(char* bytes, std::int64_t n) const {
    if (n < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return;
    std::memset(bytes + 4, 0xFF, 4);
    for (std::int64_t at = 12; at + 8 <= n;) {
        if (std::memcmp(bytes + at, "data", 4) == 0) {
            std::memset(bytes + at + 4, 0xFF, 4);
            return;
        }
        const std::int64_t size = le32(bytes + at + 4);
        // A chunk is 8 bytes of id and size, its body, and a pad byte when the size is odd. A
        // 16-byte first chunk leads from 12 to 36, so a data size there sits at 40.
        at += 8 + size + (size & 1);
    }
}
