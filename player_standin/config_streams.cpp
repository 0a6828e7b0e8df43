/*
 * Keeps setting streams in memory: the writer appends, and the reader moves one position through a
 * buffer it owns. At the end read returns a short count, whereas read_exact and skip throw.
 */
#include "player_standin/config_streams.h"

#include <algorithm>
#include <cstring>

#include "player_api/exceptions.h"

void memory_config_writer::write(const void* bytes, std::size_t n, abort_callback&) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    bytes_.insert(bytes_.end(), p, p + n);
}

memory_config_reader::memory_config_reader(const void* bytes, std::size_t n)
    : bytes_(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + n) {}

std::size_t memory_config_reader::read(void* bytes, std::size_t n, abort_callback&) {
    const std::size_t take = std::min(n, remaining());
    // Skipped for zero bytes, when either pointer may be null.
    if (take) std::memcpy(bytes, bytes_.data() + pos_, take);
    pos_ += take;
    return take;
}

void memory_config_reader::read_exact(void* bytes, std::size_t n, abort_callback& abort) {
    if (n > remaining()) {
        // Failure uses up the rest: asking for 8 with 3 left copies nothing and leaves 0.
        pos_ = bytes_.size();
        throw exception_io_data_truncation();
    }
    read(bytes, n, abort);
}

void memory_config_reader::skip(std::size_t n, abort_callback&) {
    if (n > remaining()) {
        pos_ = bytes_.size();
        throw exception_io_data_truncation();
    }
    pos_ += n;
}
