#include "cli/input/musepack_length.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/common/file_util.h"

namespace {

// Reads one of the format's variable-length numbers (7 bits a byte, the high bit set on all but the
// last) of at most `max_bytes` bytes at `p`, advancing it; nothing past `end` or when too long.
std::optional<std::uint64_t> varint(const unsigned char*& p, const unsigned char* end, int max_bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < max_bytes && p < end; ++i) {
        const unsigned char byte = *p++;
        value = value << 7 | (byte & 0x7F);
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<musepack_length> read_musepack_length(const std::string& path) {
    const file_stream f = open_for_reading(path);
    if (!f) return std::nullopt;
    // "MPCK", then packets of a two-letter key and a size that counts the key and the size itself.
    // The stream header ("SH") comes first; an encoder may put a few small packets before it.
    unsigned char head[4096];
    const std::size_t got = std::fread(head, 1, sizeof head, f.get());
    if (got < 4 || std::memcmp(head, "MPCK", 4) != 0) return std::nullopt;
    const unsigned char* end = head + got;
    const unsigned char* p = head + 4;
    while (end - p >= 3) {
        const unsigned char* packet = p;
        const bool stream_header = p[0] == 'S' && p[1] == 'H';
        p += 2;
        const std::optional<std::uint64_t> size = varint(p, end, 9);
        if (!size || *size < static_cast<std::uint64_t>(p - packet) || *size > static_cast<std::uint64_t>(end - packet))
            return std::nullopt;
        const unsigned char* next = packet + *size;
        if (stream_header) {
            // A CRC of 4 bytes and the stream version (8), then the two counts.
            if (next - p < 5 || p[4] != 8) return std::nullopt;
            p += 5;
            const std::optional<std::uint64_t> samples = varint(p, next, 9);
            const std::optional<std::uint64_t> silence = varint(p, next, 9);
            // More than a day of samples at the highest rate is not a header but damage.
            constexpr std::uint64_t most = std::uint64_t{192000} * 86400;
            if (!samples || !silence || *samples > most || *silence > *samples) return std::nullopt;
            return musepack_length{static_cast<std::int64_t>(*silence), static_cast<std::int64_t>(*samples)};
        }
        p = next;
    }
    return std::nullopt;
}
