/*
 * Plays a list of file ranges as one continuous decoder and lets a decoder that cannot seek
 * exactly pass from one track to the next. Opening the ranges pairs each with its own decoder,
 * either parked or newly opened, and puts the first at its start; later ones are positioned when
 * reading or seeking reaches them. Reading then drains the pieces in order, with each piece's
 * position tracking where its decoder stands in the file. On destruction, the last decoder may be
 * parked for a track that starts at that frame or later. The parked list is shared between threads
 * and guarded by its mutex.
 */
#include "cli/input/file_ranges.h"

#include <algorithm>
#include <utility>

#include "cli/common/cli_error.h"

namespace {

// An explicit end wins over the probed length, and an inverted range counts as empty. With first
// 1000, no end and a probed length of 5000, the result is 4000; with neither end nor length it is
// -1.
std::int64_t range_frames(const file_range& range) {
    const std::int64_t end = range.end >= 0 ? range.end : range.probed.frames;
    return end >= 0 ? std::max<std::int64_t>(0, end - range.first) : -1;
}

class ranges_decoder final : public audio_decoder {
public:
    ranges_decoder(const std::vector<file_range>& ranges, bool reopen, parked_decoders* parked)
        : ranges_(ranges), parked_(parked) {
        for (const file_range& range : ranges) {
            // Stays 0 for a newly opened decoder; `take` overwrites it with the frame where a
            // parked one stands.
            std::int64_t position = 0;
            std::unique_ptr<audio_decoder> decoder;
            if (parked && !reopen) decoder = parked->take(range.path, range.first, position);
            if (!decoder) decoder = reopen ? reopen_decoder(range.path, range.probed) : open_decoder(range.path);
            // The emptiness test must come first, because `rate()` and `channels()` read the front
            // piece.
            if (!pieces_.empty() && (decoder->rate() != rate() || decoder->channels() != channels()))
                throw cli_error(file_message(range.path, "is " + std::to_string(decoder->rate()) + " Hz, " +
                                                             std::to_string(decoder->channels()) +
                                                             " channels, unlike the file before it in the track"));
            pieces_.push_back({range, std::move(decoder), position, range_frames(range)});
        }
        if (pieces_.empty()) throw cli_error("a track of no file");
        go_to(0, 0);
    }

    // A decoder that read its range to the end and cannot seek waits there for the track after.
    ~ranges_decoder() override {
        if (!parked_) return;
        // The constructor throws on an empty list, so a last piece exists here. A range with no
        // explicit end is not parked, nor is one left before its end.
        piece& last = pieces_.back();
        if (last.range.end >= 0 && last.position == last.range.end && !last.decoder->seeks_exactly()) {
            // An exception leaving a destructor would end the program, so a failed park must be
            // swallowed here.
            try {
                parked_->park(last.range.path, last.position, std::move(last.decoder));
            } catch (...) {
                // Not kept: the next track decodes from the file's start.
            }
        }
    }

    std::uint32_t rate() const override { return pieces_.front().decoder->rate(); }
    std::uint32_t channels() const override { return pieces_.front().decoder->channels(); }
    std::int64_t frames() const override { return ranges_frames(ranges_); }
    int bits_per_sample() const override { return pieces_.front().decoder->bits_per_sample(); }
    std::string codec() const override { return pieces_.front().decoder->codec(); }

    std::int64_t read(float* out, std::int64_t frames) override {
        std::int64_t got = 0;
        while (got < frames && current_ < pieces_.size()) {
            piece& p = pieces_[current_];
            // For range [1000, 1500) at position 1200, 300 frames are left. With an unknown length
            // the limit is just what the caller still wants, and a read of 0 ends the piece.
            const std::int64_t left = p.frames >= 0 ? p.frames - (p.position - p.range.first) : frames - got;
            const std::int64_t read =
                left > 0 ? p.decoder->read(out + got * channels(), std::min(frames - got, left)) : 0;
            p.position += read;
            got += read;
            // A range ends where it says, or where its file does.
            if (read == 0 || (p.frames >= 0 && read == left)) {
                // The next piece may stand before its start, or past it after an earlier pass, so
                // it is positioned before its first read.
                if (++current_ < pieces_.size()) go_to(current_, 0);
            }
        }
        return got;
    }

    bool seeks_exactly() const override {
        // Lengths must be known too, since `seek` finds the piece by adding them up.
        return std::all_of(pieces_.begin(), pieces_.end(),
                           [](const piece& p) { return p.frames >= 0 && p.decoder->seeks_exactly(); });
    }

    void seek(std::int64_t frame) override {
        std::int64_t before = 0;
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            // With pieces of 100 and 50 frames, frame 120 lands at offset 20 of the second, and
            // frame 100 at its offset 0. The last piece takes anything beyond, clamped to its end.
            if (frame < before + pieces_[i].frames || i + 1 == pieces_.size()) {
                current_ = i;
                go_to(i, std::min(frame - before, pieces_[i].frames));
                return;
            }
            before += pieces_[i].frames;
        }
    }

    std::int64_t packet_frames() const override { return ranges_packet_frames(ranges_); }

private:
    struct piece {
        file_range range;
        std::unique_ptr<audio_decoder> decoder;
        std::int64_t position = 0;  // the next frame of the file its decoder gives
        std::int64_t frames = -1;   // what the range plays, -1 when its file's length is unknown
    };

    // Puts piece `index`'s decoder at `offset` frames into its range: by an exact seek, or by reading on
    // to it from where the decoder is, as a player skips to a track of an image it cannot seek in.
    void go_to(std::size_t index, std::int64_t offset) {
        piece& p = pieces_[index];
        const std::int64_t target = p.range.first + offset;
        if (target == p.position) return;
        if (p.decoder->seeks_exactly()) {
            p.decoder->seek(target);
            p.position = target;
            return;
        }
        if (target < p.position) throw cli_error(file_message(p.range.path, "cannot seek back exactly"));
        // Frames read on the way are discarded: from 0 to 10000 takes reads of up to 4096, the
        // last one shortened so as not to pass the target.
        std::vector<float> scratch(std::size_t{4096} * p.decoder->channels());
        while (p.position < target) {
            const std::int64_t got = p.decoder->read(scratch.data(), std::min<std::int64_t>(4096, target - p.position));
            if (got == 0) break;
            p.position += got;
        }
    }

    std::vector<file_range> ranges_;
    // Not owned, and used again in the destructor, so it must outlive this decoder when not null.
    parked_decoders* parked_;
    std::vector<piece> pieces_;
    std::size_t current_ = 0;
};

}  // namespace

void parked_decoders::park(const std::string& path, std::int64_t position, std::unique_ptr<audio_decoder> decoder) {
    std::lock_guard lock(mutex_);
    // Entries are appended one at a time, so the size cannot pass `most` and the front is the
    // oldest.
    if (parked_.size() == most) parked_.erase(parked_.begin());
    parked_.push_back({path, position, std::move(decoder)});
}

std::unique_ptr<audio_decoder> parked_decoders::take(const std::string& path, std::int64_t first,
                                                     std::int64_t& position) {
    std::lock_guard lock(mutex_);
    auto nearest = parked_.end();
    for (auto p = parked_.begin(); p != parked_.end(); ++p)
        if (p->path == path && p->position <= first && (nearest == parked_.end() || p->position > nearest->position))
            nearest = p;
    if (nearest == parked_.end()) return nullptr;
    // The decoder and position must be taken out before `erase` destroys the entry.
    std::unique_ptr<audio_decoder> decoder = std::move(nearest->decoder);
    position = nearest->position;
    parked_.erase(nearest);
    ++handed_on_;
    return decoder;
}

std::size_t parked_decoders::handed_on() const {
    std::lock_guard lock(mutex_);
    return handed_on_;
}

bool ranges_continue(const std::vector<file_range>& before, const std::vector<file_range>& next) {
    return !before.empty() && !next.empty() && before.back().end >= 0 && before.back().path == next.front().path &&
           before.back().end == next.front().first;
}

std::int64_t ranges_frames(const std::vector<file_range>& ranges) {
    std::int64_t total = 0;
    for (const file_range& range : ranges) {
        const std::int64_t frames = range_frames(range);
        // One unknown length makes the whole total unknown.
        if (frames < 0) return -1;
        total += frames;
    }
    return total;
}

std::int64_t ranges_packet_frames(const std::vector<file_range>& ranges) {
    if (ranges.size() != 1) return 0;
    const std::int64_t grid = ranges.front().probed.packet_frames;
    // With packets of 4096 frames, a start at 8192 keeps the grid, while 10000 gives 0 because it
    // falls inside a packet.
    return grid > 0 && ranges.front().first % grid == 0 ? grid : 0;
}

std::unique_ptr<audio_decoder> open_ranges(const std::vector<file_range>& ranges, bool reopen,
                                           parked_decoders* parked) {
    return std::make_unique<ranges_decoder>(ranges, reopen, parked);
}
