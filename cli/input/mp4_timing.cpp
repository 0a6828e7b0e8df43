/*
 * Works out how much of an MP4 file's sound is meant to be played. read_mp4_timing walks the
 * nested boxes down to the first usable sound track and collects its media duration, its single
 * edit and the timescales of both; played_frames turns these into frames at a given rate. Any
 * layout it does not handle yields no timing rather than a guess. parse_itunsmpb separately reads
 * priming and length from a text tag.
 */
#include "cli/input/mp4_timing.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "cli/common/file_util.h"

namespace {

// Reads a big-endian number of up to 8 bytes.
std::uint64_t be(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Both offsets count from the start of the file, so they can be passed on to read the box's own
// children.
struct box {
    std::uint32_t type = 0;
    std::int64_t body = 0;  // offset of the contents
    std::int64_t end = 0;   // offset after the box
};

// Packs the letters in file order, so "moov" is 0x6D6F6F76 and compares directly with a type read
// by be. The casts through 8 bits stop a negative char from spreading its sign over the other
// bytes.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

// The boxes between `from` and `to`, read header by header, so a large media box costs no reading.
std::vector<box> children(std::FILE* f, std::int64_t from, std::int64_t to) {
    std::vector<box> boxes;
    for (std::int64_t at = from; at + 8 <= to;) {
        unsigned char h[16];
        if (fseeko(f, at, SEEK_SET) != 0 || std::fread(h, 1, 8, f) != 8) break;
        std::int64_t size = static_cast<std::int64_t>(be(h, 4));
        std::int64_t header = 8;
        // A size of 1 means that a 64-bit size follows the type, making the header 16 bytes; a
        // size of 0 means the box runs to the end of its parent.
        if (size == 1) {
            if (std::fread(h + 8, 1, 8, f) != 8) break;
            size = static_cast<std::int64_t>(be(h + 8, 8));
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        // A size below the header would stall or reverse the walk, and a 64-bit size too large for
        // the signed type is negative and caught here too. The walk stops, keeping the boxes
        // already found.
        if (size < header || size > to - at) break;
        boxes.push_back({static_cast<std::uint32_t>(be(h + 4, 4)), at + header, at + size});
        at += size;
    }
    return boxes;
}

// Gives the first match as a pointer into the vector, which must outlive it.
const box* find(const std::vector<box>& boxes, std::uint32_t type) {
    for (const box& b : boxes)
        if (b.type == type) return &b;
    return nullptr;
}

// The first bytes of a box's contents; empty when it is shorter.
std::vector<unsigned char> contents(std::FILE* f, const box& b, std::size_t bytes) {
    std::vector<unsigned char> data(bytes);
    if (b.end - b.body < static_cast<std::int64_t>(bytes) || fseeko(f, b.body, SEEK_SET) != 0 ||
        std::fread(data.data(), 1, bytes, f) != bytes)
        data.clear();
    return data;
}

// mvhd and mdhd share their start: version, flags, two dates, timescale, duration.
bool read_header_box(std::FILE* f, const box& b, std::uint32_t& timescale, std::int64_t& duration) {
    std::vector<unsigned char> d = contents(f, b, 4);
    if (d.empty()) return false;
    // Version 1 widens the dates and the duration to 8 bytes, so the timescale moves from byte 12
    // to 20 and the duration from 16 to 24.
    const bool wide = d[0] == 1;
    d = contents(f, b, wide ? 32 : 20);
    if (d.empty()) return false;
    timescale = static_cast<std::uint32_t>(be(&d[wide ? 20 : 12], 4));
    duration = static_cast<std::int64_t>(be(&d[wide ? 24 : 16], wide ? 8 : 4));
    // Zero is refused because to_frames divides by the timescale.
    return timescale > 0 && duration >= 0;
}

// `ticks` at `timescale` as frames at `rate`, in 128 bits so a damaged header cannot overflow.
std::int64_t to_frames(std::int64_t ticks, std::uint32_t timescale, std::uint32_t rate) {
    const __int128 frames = static_cast<__int128>(ticks) * rate / timescale;
    // Half the maximum leaves room for played_frames to add a tick without overflowing.
    return frames > INT64_MAX / 2 ? INT64_MAX / 2 : static_cast<std::int64_t>(frames);
}

}  // namespace

std::int64_t mp4_timing::played_frames(std::uint32_t rate) const {
    std::int64_t frames = to_frames(media_duration - edit_start, media_timescale, rate);
    if (edit_duration >= 0 && movie_timescale > 0) {
        // The edit's length in movie ticks rounds the true length; the media duration is exact
        // unless it disagrees with the edit by more than one movie tick.
        const std::int64_t edit = to_frames(edit_duration, movie_timescale, rate);
        // One movie tick in frames, rounded up. At 44100 Hz, a media length of 1000000 less a
        // start of 2112 is 997888 frames; an edit of 22628 ticks at 1000 per second is 997894,
        // within the 45 allowed, so 997888 stands. An edit of 20000 ticks would cut it to 882000.
        const std::int64_t tick = rate / movie_timescale + 1;
        if (frames > edit + tick || frames < edit - tick) frames = edit;
    }
    return frames < 0 ? 0 : frames;
}

std::optional<mp4_timing> read_mp4_timing(const std::string& path) {
    const file_stream f = open_for_reading(path);
    if (!f) return std::nullopt;
    if (fseeko(f.get(), 0, SEEK_END) != 0) return std::nullopt;
    const std::int64_t size = ftello(f.get());
    const std::vector<box> top = children(f.get(), 0, size);
    if (top.empty() || top.front().type != fourcc("ftyp")) return std::nullopt;
    const box* moov = find(top, fourcc("moov"));
    if (!moov) return std::nullopt;
    mp4_timing timing;
    const std::vector<box> movie = children(f.get(), moov->body, moov->end);
    // A fragmented file keeps its samples, and their durations, in fragments after the movie box.
    if (find(movie, fourcc("mvex"))) return std::nullopt;
    const box* mvhd = find(movie, fourcc("mvhd"));
    std::int64_t movie_duration = 0;
    if (!mvhd || !read_header_box(f.get(), *mvhd, timing.movie_timescale, movie_duration)) return std::nullopt;
    for (const box& trak : movie) {
        if (trak.type != fourcc("trak")) continue;
        const std::vector<box> track = children(f.get(), trak.body, trak.end);
        const box* mdia = find(track, fourcc("mdia"));
        // Tracks that lack a needed box or are not sound are passed over; the first sound track
        // settles the result, even when its header is unusable.
        if (!mdia) continue;
        const std::vector<box> media = children(f.get(), mdia->body, mdia->end);
        const box* hdlr = find(media, fourcc("hdlr"));
        const box* mdhd = find(media, fourcc("mdhd"));
        if (!hdlr || !mdhd) continue;
        const std::vector<unsigned char> handler = contents(f.get(), *hdlr, 12);
        if (handler.empty() || be(&handler[8], 4) != fourcc("soun")) continue;
        if (!read_header_box(f.get(), *mdhd, timing.media_timescale, timing.media_duration) ||
            timing.media_duration == 0)
            return std::nullopt;
        if (const box* edts = find(track, fourcc("edts"))) {
            const std::vector<box> edits = children(f.get(), edts->body, edts->end);
            const box* elst = find(edits, fourcc("elst"));
            // Without an edit the whole media duration is played.
            if (!elst) return timing;
            const std::vector<unsigned char> head = contents(f.get(), *elst, 8);
            if (head.empty()) return std::nullopt;
            const bool wide = head[0] == 1;
            const std::uint64_t count = be(&head[4], 4);
            // An entry holds duration, media start and a 4-byte rate; version 1 stores the first
            // two in 8 bytes each.
            const std::size_t entry = wide ? 20 : 12;
            if (count == 0) return timing;
            if (count > 1) return std::nullopt;  // empty edits or several pieces: FFmpeg's own handling applies
            const std::vector<unsigned char> d = contents(f.get(), *elst, 8 + entry);
            if (d.empty()) return std::nullopt;
            timing.edit_duration = static_cast<std::int64_t>(be(&d[8], wide ? 8 : 4));
            const std::int64_t start =
                wide ? static_cast<std::int64_t>(be(&d[16], 8)) : static_cast<std::int32_t>(be(&d[12], 4));
            // The 32-bit start was read as signed, so the -1 that marks an empty edit is refused
            // here. A start past the media's end would leave a negative length.
            if (start < 0 || start > timing.media_duration) return std::nullopt;
            timing.edit_start = start;
        }
        return timing;
    }
    return std::nullopt;
}

// Takes the second and fourth of four hexadecimal fields: 00000840 as the second gives a priming
// of 2112. The first and third must be present but are not interpreted.
std::optional<itunes_gapless> parse_itunsmpb(const std::string& text) {
    std::istringstream in(text);
    std::string fields[4];
    for (std::string& field : fields)
        if (!(in >> field)) return std::nullopt;
    try {
        itunes_gapless g;
        g.priming = static_cast<std::int64_t>(std::stoull(fields[1], nullptr, 16));
        g.length = static_cast<std::int64_t>(std::stoull(fields[3], nullptr, 16));
        // Values above the signed range turn negative in the cast and are refused here; text that
        // is not hexadecimal, or too large for stoull, throws and ends in the handler below.
        if (g.priming < 0 || g.length <= 0 || g.priming > (std::int64_t{1} << 32)) return std::nullopt;
        return g;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
