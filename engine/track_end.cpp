#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/dsp_vorlend.h"
#include "settings/settings.h"

namespace {

constexpr std::int64_t cd_block = 588;            // frames of one Audio-CD block
constexpr std::int64_t smoothing_radius = 12;     // blocks on each side of a smoothed level
constexpr std::int64_t steep_half_window = 12;    // blocks on each side of the crossing measured for steepness
constexpr double steep_drop_db = 20.0;            // a drop this large moves the overlap point the whole way
constexpr double steep_move_blocks = 500.0 / 20;  // ... which is 500 ms of 20 ms blocks
constexpr double empty_history_end_db = -90.0;    // end level of a track without any level
constexpr double power_offset = 1e-15;            // keeps the logarithm of silence finite

// ⌊rate × ms / 1000⌋ in 64 bits; a product beyond 64 bits, which only an odd stored setting or a
// tag can ask for, saturates instead of wrapping.
std::int64_t ms_to_frames(std::uint32_t rate, std::int64_t ms) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(rate), ms, &product))
        product = ms < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return product / 1000;
}

// A length brought within what the held audio can give: never negative, never more than held.
std::int64_t within_held(std::int64_t frames, std::int64_t held) { return std::clamp<std::int64_t>(frames, 0, held); }

double loudest(const std::vector<double>& levels) { return *std::max_element(levels.begin(), levels.end()); }

// Blocks at the end of the profile that become the overlap: those after the last block above the
// cut level, less up to 25 when the level falls steeply there (the fall itself should be heard).
std::int64_t overlap_blocks(const std::vector<double>& profile, double cut, std::int64_t limit) {
    const auto s = static_cast<std::int64_t>(profile.size());
    std::int64_t i = s - 1;
    std::int64_t count = 0;
    while (count < limit && i >= 0 && !(profile[static_cast<std::size_t>(i)] > cut)) {
        --i;
        ++count;
    }
    const std::int64_t a = std::max<std::int64_t>(i - steep_half_window, 0);
    const std::int64_t b = std::min<std::int64_t>(i + steep_half_window, s - 1);
    // fmin, not min: a profile made unmeasurable by NaN samples counts as steep instead of
    // reaching the conversion below as NaN.
    const double steepness = std::fmin(
        std::fabs(profile[static_cast<std::size_t>(b)] - profile[static_cast<std::size_t>(a)]) / steep_drop_db, 1.0);
    const auto back = static_cast<std::int64_t>(std::floor(steepness * steep_move_blocks + 0.5));
    return std::max<std::int64_t>(count - back, 0);
}

// Moves the overlap point so that the track's frames played before it, `track` − x, are whole
// Audio-CD blocks. Where no such point lies within the held audio (less than a block held, or a
// trim that reached back into the previous track), the point the analysis found stays.
std::int64_t cd_aligned(std::int64_t track, std::int64_t x, std::int64_t held) {
    std::int64_t aligned = track - cd_block * ((track - x) / cd_block);
    if (aligned < 0) aligned += cd_block;
    if (aligned > held) aligned -= cd_block;
    return aligned >= 0 && aligned <= held ? aligned : x;
}

// Moves `frames` frames of the ring from frame `from` to frame `to`, both wrapping at the ring's end.
// `to` lies before `from`, so copying forwards never overwrites a frame before it is moved.
void move_frames(std::vector<float>& ring, std::int64_t capacity, std::uint32_t channels, std::int64_t from,
                 std::int64_t to, std::int64_t frames) {
    while (frames > 0) {
        const std::int64_t run = std::min({frames, capacity - from, capacity - to});
        std::memmove(ring.data() + to * channels, ring.data() + from * channels,
                     static_cast<std::size_t>(run * channels) * sizeof(float));
        frames -= run;
        from = from + run == capacity ? 0 : from + run;
        to = to + run == capacity ? 0 : to + run;
    }
}

// Starts the record of a track end; the vectors keep their storage.
void begin_record(transition_record& r, bool acted) {
    transition_record next;
    next.serial = r.serial + 1;
    next.acted = acted;
    next.previous_start = {r.lead_silence_frames, r.seamless_cancelled, r.next_start_level_db, r.seamless_test};
    next.smoothed_levels.swap(r.smoothed_levels);
    next.fadeout_curve.swap(r.fadeout_curve);
    next.fadein_curve.swap(r.fadein_curve);
    next.smoothed_levels.clear();
    next.fadeout_curve.clear();
    next.fadein_curve.clear();
    r = std::move(next);
}

}  // namespace

void dsp_vorlend::on_track_end(abort_callback&) {
    // A track that ended before its first 1024 frames came was too short to judge: it joins as prepared.
    release_head();
    // A track that gave no block settles the end before it as an end with nothing after it.
    settle_track_end(nullptr);
    remember_ending_track();
    end_pending_ = true;
}

void dsp_vorlend::settle_track_end(const audio_block* next) {
    if (!end_pending_) return;
    end_pending_ = false;
    // Only a next track can make a join one to leave alone; an end that nothing follows plays out as
    // every end does.
    const join_judgement j = next && cfg_enabled.get() ? judge_join(*next) : join_judgement{};
    const bool alone = j.rule == join_rule::left_alone_tag || j.rule == join_rule::left_alone_album ||
                       j.rule == join_rule::left_alone_sheet;
    if (alone)
        leave_join_alone();
    else
        make_transition();
    record.left_alone = alone;
    record.rule = j.rule;
    record.album = j.album;
}

dsp_vorlend::join_judgement dsp_vorlend::judge_join(const audio_block& next) {
    join_judgement j;
    const bool album_rule = cfg_album_gapless.get();
    bool one_sheet = false;
    if (album_rule) {
        read_arriving_album();
        j.album = judge_album_join(ending_.album, arriving_);
        // Neighbours in one cue sheet are one recording, whatever the sheet's texts and numbers say.
        one_sheet = next_in_sheet(ending_.place, arriving_place_);
    }
    const tag_request asks = ending_tag_request();
    const bool one_album = album_rule && (one_sheet || j.album.verdict == album_verdict::consecutive);
    if (asks == tag_request::transition)
        j.rule = join_rule::tag_transition;
    else if (asks != tag_request::gapless && !one_album)
        j.rule = album_rule ? join_rule::album_verdict : join_rule::not_judged;
    else if (sample_rate != 0 && (next.rate() != sample_rate || next.channel_count() != channels))
        // Audio of two formats is never joined sample to sample: the old audio leaves in its own format first.
        j.rule = join_rule::format_changes;
    else
        j.rule = asks == tag_request::gapless ? join_rule::left_alone_tag
                 : one_sheet                  ? join_rule::left_alone_sheet
                                              : join_rule::left_alone_album;
    return j;
}

void dsp_vorlend::leave_join_alone() {
    start_record(true);
    spectrum.forget();
    // The rest of an earlier overlap region plays as it is: the new track follows it, added onto nothing.
    if (overlap_left > 0) {
        record.taken_back_frames = overlap_left;
        take_back_overlap();
    }
    threshold_db = cfg_threshold.get() * 0.1;
    hold = 0;
    track_start = 0;
    lead_silence = 0;

    // The old track's history is closed as at every end, for the seamless test of the join after the next.
    const bool tag_found = cfg_tag_override.get() && ending_.has_merivane;
    close_level_history(0, tag_found);
    block_powers.clear();
    block_levels.clear();
    partial_frames = 0;
    partial_sumsq = 0.0;
    track_frames = 0;
    // A fade-in still under way stops: the new track is heard as it was decoded.
    stop_fade_in();

    record.held_frames = buffered;
    record.tag_found = tag_found;
    record.threshold_db = threshold_db;
    record.prev_end_level_db = prev_end_level;
    if (cfg_empty_buffer.get()) {
        record.emptied_frames = buffered;
        emit_buffered();
    }
}

void dsp_vorlend::start_record(bool acted) {
    begin_record(record, acted);
    if (!acted) return;
    record.sample_rate = sample_rate;
    record.channels = channels;
    record.block_frames = block_frames;
}

void dsp_vorlend::close_level_history(std::int64_t trail, bool tag_found) {
    if (partial_frames > trail && channels > 0)
        block_powers.push_back(partial_sumsq / (static_cast<double>(channels) * partial_frames + power_offset));
    if (trail > 0 && block_frames > 0) {
        const std::int64_t k = trail / block_frames;
        if (k < static_cast<std::int64_t>(block_powers.size())) block_powers.resize(block_powers.size() - k);
    }
    if (!tag_found) prev_end_level = block_powers.empty() ? empty_history_end_db : power_to_db(block_powers.back());
}

void dsp_vorlend::make_transition() {
    start_record(cfg_enabled.get());
    spectrum.forget();
    if (!record.acted) {
        record.held_frames = buffered;
        // Nothing is joined while the power is off, but the ended track's history must not run on
        // into the next track's: it would grow for as long as the power stays off.
        block_powers.clear();
        partial_frames = 0;
        partial_sumsq = 0.0;
        return;
    }

    // A next track shorter than the overlap leaves the rest of the old tail unmixed in the region; it
    // is played as it is before this track's own end is set up. A track that gave no frame at all
    // (all leading silence) leaves the region pending for the track after it.
    if (overlap_left > 0 && !track_start) {
        record.taken_back_frames = overlap_left;
        take_back_overlap();
    }
    record.overlap_pending = overlap_left;

    const std::int64_t trail = trim_trailing_silence();
    threshold_db = cfg_threshold.get() * 0.1;

    const std::int64_t fadeout_frames = within_held(ms_to_frames(sample_rate, cfg_fadeout_ms.get()), buffered);
    const std::int64_t fadein_frames = std::max<std::int64_t>(ms_to_frames(sample_rate, cfg_fadein_ms.get()), 0);
    const bool crossfade_setting = cfg_mode.get() == 1;
    const std::int64_t crossfade_ms_setting = cfg_crossfade_ms.get();
    const double threshold_setting = threshold_db;
    bool crossfade = crossfade_setting;
    std::int64_t crossfade_ms = crossfade_ms_setting;
    const bool tag_found = read_tag_override(crossfade, crossfade_ms);
    const std::int64_t crossfade_frames =
        crossfade ? within_held(ms_to_frames(sample_rate, crossfade_ms), buffered) : 0;

    hold = 0;
    track_start = 1;

    close_level_history(trail, tag_found);

    record.trimmed_frames = trail;
    record.held_frames = buffered;
    record.crossfade = crossfade;
    record.tag_found = tag_found;
    record.tag_acted = tag_found && (crossfade != crossfade_setting || threshold_db != threshold_setting ||
                                     (crossfade && crossfade_ms != crossfade_ms_setting));
    record.threshold_db = threshold_db;
    record.prev_end_level_db = prev_end_level;

    // No level at all (a track too short or silent throughout, or a rate below 50 Hz, where a 20 ms
    // step holds no frame): the track plays out without fade or overlap.
    if (block_powers.empty() || block_frames <= 0) return;

    const auto n = static_cast<std::int64_t>(block_powers.size());
    const std::int64_t profile_blocks = (buffered + profile_lead_seconds * std::int64_t{sample_rate}) / block_frames;
    profile_levels(std::max<std::int64_t>(0, n - std::max<std::int64_t>(profile_blocks, 1)));
    smooth_levels(0);

    double cut = loudest(smoothed_levels) - threshold_db;
    std::int64_t steps = fadeout_frames / block_frames;
    if (cfg_only_full_tail.get() && !(smoothed_levels.back() > cut)) steps = 0;
    build_fadeout_curve(steps);
    record.fade_steps = static_cast<std::int64_t>(fadeout_curve.size());

    if (!fadeout_curve.empty() && !cfg_no_overlap_seamless.get()) {
        apply_fadeout(buffered - fadeout_frames);
        // The faded end is what the overlap search must see. A profile shorter than the curve
        // (a short track after a long one) takes only the entries that fall on it.
        const auto s = static_cast<std::int64_t>(smoothed_levels.size());
        const auto f = static_cast<std::int64_t>(fadeout_curve.size());
        for (std::int64_t j = std::max<std::int64_t>(f - s, 0); j < f; ++j)
            smoothed_levels[static_cast<std::size_t>(s - f + j)] += fadeout_curve[static_cast<std::size_t>(j)];
        record.fadeout_applied = true;
    }

    const std::int64_t held_blocks = buffered / block_frames;
    cut = loudest(smoothed_levels) - threshold_db;
    const std::int64_t tb =
        crossfade ? crossfade_frames / block_frames : overlap_blocks(smoothed_levels, cut, held_blocks);
    std::int64_t x = std::min(tb * block_frames + partial_frames, buffered);
    if (cfg_cd_align.get()) x = cd_aligned(track_frames, x, buffered);

    buffered -= x;
    write_pos -= x;
    if (write_pos < 0) write_pos += ring_capacity;
    overlap_left = x;

    const std::int64_t kept = track_frames;
    block_powers.clear();
    block_levels.clear();
    partial_sumsq = 0.0;
    fadein_gain = 1.0f;
    track_frames = 0;
    partial_frames = 0;

    build_fadein_curve(fadein_frames / block_frames);
    fadein_block_pos = 0;
    fadein_pos = 0;
    if (!fadein_gains.empty()) fadein_gain = fadein_gains.front();

    record.cut_level_db = cut;
    record.overlap_frames = x;
    record.overlap_pending = x;
    record.smoothed_levels.reserve(smoothed_levels.capacity());
    record.smoothed_levels = smoothed_levels;
    record.fadeout_curve = fadeout_curve;
    record.fadein_curve = fadein_curve;

    // The spectral test reads the old track's last second before "empty buffer" plays it out.
    join_test = chosen_seamless_test();
    if (join_test == seamless_test_kind::spectrum && overlap_left > 0 && cfg_no_overlap_seamless.get())
        measure_old_tail(kept);

    if (cfg_empty_buffer.get()) {
        record.emptied_frames = buffered;
        emit_buffered();
    }
}

std::int64_t dsp_vorlend::trim_trailing_silence() {
    if (buffered <= 0 || channels == 0 || ring_capacity <= 0) return 0;
    // The silence is looked for in at most two runs: back from `write_pos`, then back from the ring's end.
    std::int64_t left = std::min(buffered, buffer_frames());
    std::int64_t end = write_pos;
    std::int64_t trail = 0;
    while (left > 0) {
        if (end == 0) end = ring_capacity;
        const std::int64_t run = std::min(left, end);
        const float* last = ring.data() + end * channels - 1;
        const std::int64_t quiet = first_audible_frame(last, -1, run);
        trail += quiet;
        if (quiet < run) break;
        left -= run;
        end -= run;
    }
    if (trail == 0) return 0;

    const std::int64_t old_write = write_pos;
    buffered -= trail;
    write_pos -= trail;
    if (write_pos < 0) write_pos += ring_capacity;
    track_frames -= trail;
    // A pending overlap region starts at `write_pos`: it moves back with it, whole, so that what
    // the next track is added onto stays the old tail.
    if (overlap_left > 0) move_frames(ring, ring_capacity, channels, old_write, write_pos, overlap_left);
    return trail;
}

void dsp_vorlend::smooth_levels(std::int64_t start) {
    smoothed_levels.clear();
    const auto n = static_cast<std::int64_t>(block_levels.size());
    start = std::clamp<std::int64_t>(start, 0, n);
    const std::int64_t k = n - start;
    const double* src = block_levels.data();
    if (k < smoothing_radius) {
        smoothed_levels.assign(src + start, src + n);
        return;
    }

    // One entry per centre from start − 1 to n − 1: the mean over the centre's radius, the window
    // cut off at both ends of the range. Short ranges never slide; they grow, then shrink.
    // Reserved for the longest profile the ring can give (all of it held, plus the seconds before),
    // not for this one: held audio varies by a block from track to track, and an exact fit would
    // reallocate at every end that is one level longer than any before.
    const std::int64_t longest = block_frames > 0 ? levels_kept() : 0;
    smoothed_levels.reserve(static_cast<std::size_t>(std::max(k + 1, longest)));
    double sum = 0.0;
    for (std::int64_t r = start; r < start + smoothing_radius; ++r) sum += src[r];
    std::int64_t weight = smoothing_radius;
    smoothed_levels.push_back(sum / static_cast<double>(weight));
    for (std::int64_t p = start; p < n; ++p) {
        if (p + smoothing_radius < n) {
            sum += src[p + smoothing_radius];
            ++weight;
        }
        if (p - smoothing_radius - 1 >= start) {
            sum -= src[p - smoothing_radius - 1];
            --weight;
        }
        smoothed_levels.push_back(sum / static_cast<double>(weight));
    }
}
