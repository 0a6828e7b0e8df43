#include "cli/input/mp3_length.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/common/file_util.h"

namespace {

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

std::optional<std::int64_t> read_mp3_length(const std::string& path) {
    const file_stream f = open_for_reading(path);
    if (!f) return std::nullopt;
    unsigned char id3[10];
    long start = 0;
    if (std::fread(id3, 1, 10, f.get()) == 10 && std::memcmp(id3, "ID3", 3) == 0) {
        // The tag's size is syncsafe: 7 bits a byte; a footer adds 10 bytes more.
        start = 10 + ((id3[6] & 0x7F) << 21 | (id3[7] & 0x7F) << 14 | (id3[8] & 0x7F) << 7 | (id3[9] & 0x7F)) +
                ((id3[5] & 0x10) ? 10 : 0);
    }
    // The Info header sits in the first frame, right after the frame header and its side information.
    std::vector<unsigned char> frame(4 + 32 + 120 + 36);
    if (std::fseek(f.get(), start, SEEK_SET) != 0 || std::fread(frame.data(), 1, frame.size(), f.get()) != frame.size())
        return std::nullopt;
    const unsigned char* h = frame.data();
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 3) != 1) return std::nullopt;  // not Layer III
    const int version = (h[1] >> 3) & 3;                                                       // 3: MPEG-1
    if (version == 1) return std::nullopt;
    const bool mono = (h[3] >> 6) == 3;
    const std::size_t side = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const unsigned char* x = h + 4 + side;
    if (std::memcmp(x, "Xing", 4) != 0 && std::memcmp(x, "Info", 4) != 0) return std::nullopt;
    const std::uint32_t flags = be32(x + 4);
    if (!(flags & 1)) return std::nullopt;
    const std::int64_t frames = be32(x + 8);
    std::size_t at = 12 + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    if (4 + side + at + 24 > frame.size()) return std::nullopt;
    const unsigned char* lame = x + at;
    // LAME and the encoders that write its tag (FFmpeg's "Lavc") keep delay and padding as two 12-bit numbers.
    if (std::memcmp(lame, "LAME", 4) != 0 && std::memcmp(lame, "Lavc", 4) != 0 && std::memcmp(lame, "Lavf", 4) != 0)
        return std::nullopt;
    const std::int64_t delay = lame[21] << 4 | lame[22] >> 4;
    const std::int64_t padding = (lame[22] & 0x0F) << 8 | lame[23];
    const std::int64_t samples_per_frame = version == 3 ? 1152 : 576;
    const std::int64_t length = frames * samples_per_frame - delay - padding;
    return length >= 0 ? std::optional<std::int64_t>(length) : std::nullopt;
}
