#pragma once
// The transition processor: a delay ring of the most recent audio, the level
// history of the current track, and the fades and overlap of the running
// transition.
//
// Real-time contract: every operation runs on the thread that drives the DSP
// chain, one call at a time, takes no lock and never blocks. The audio path
// allocates only when the ring, the level history or a curve must grow beyond
// its capacity, at a track change to copy the tracks' information when the
// tag override or the album rule reads it, and at the first spectral test in a
// sample rate and channel count that need more storage than any before;
// `flush` frees nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/mel_band_match.h"
#include "engine/transition_record.h"
#include "player_api/dsp.h"

class dsp_vorlend : public dsp_impl_base_t {
public:
    /// Takes the look-ahead and the threshold from the settings; everything else starts empty.
    dsp_vorlend();
    virtual ~dsp_vorlend() = default;

    bool query_interface(service_base*& out, const guid& cls) override;
    void flush() override;
    double latency_seconds() override;
    bool wants_track_end() override { return true; }

    /// The last transition; `serial` is 0 before the first track end.
    const transition_record& last_transition() const { return record; }
    /// Frames of leading silence dropped and not played, since construction.
    std::int64_t total_lead_dropped() const { return lead_dropped_total; }

    // The handlers the driver calls; public so tests can drive them directly.
    /// Remembers that the current track ended, with what its join reads of it; the join itself is
    /// made when the next track's first block arrives, when playback ends or when another track ends.
    void on_track_end(abort_callback& abort) override;
    /// Settles a pending track end, gives back everything held and starts afresh.
    void on_playback_end(abort_callback& abort) override;
    /// Settles a pending track end onto this block, then takes the block through the delay ring.
    bool on_block(audio_block& block, abort_callback& abort) override;

    /// True from a track's end until its join is settled.
    bool end_pending() const { return end_pending_; }
    /// Settles the pending track end: `next` is the next track's first block, or null when no block
    /// follows (playback ends, or another track ends first). Does nothing when no end is pending.
    virtual void settle_track_end(const audio_block* next);
    /// Copies what a join reads of the ending track (its "MERIVANE" field and its album) from the current track.
    void remember_ending_track();
    /// The end-of-track steps: trim, measure, fade out, set up the overlap and the next fade-in.
    void make_transition();

    // ---- steps of the audio path -------------------------------------------------------
    /// Outputs every held frame as new blocks of at most 16384 frames at the driver's cursor.
    void emit_buffered();
    /// Takes a pending overlap region back into the held audio, so it plays out unmixed.
    void take_back_overlap();
    /// Ends a fade-in under way: incoming frames are taken at full gain from here on.
    void stop_fade_in();
    /// Enlarges the ring when `block` has more frames than `max_chunk`, keeping held and pending frames.
    void grow_ring(audio_block& block);
    /// Writes the block's frames from `skip` on into the ring, faded in and mixed onto a pending overlap,
    /// and adds them, as they came in, to the 20 ms level history in the same pass. With `pass_on`
    /// (no frame skipped, and at least a block's length held before it) the block's frames are replaced
    /// in that pass by as many from `read_pos` on; the caller then moves `read_pos` and `buffered`.
    void store_block(audio_block& block, std::int64_t skip, bool pass_on = false);
    /// `store_block` for `frames` interleaved frames at `src`; with `pass_on` they are replaced by as many from
    /// `read_pos` on.
    void store_frames(float* src, std::int64_t frames, bool pass_on);
    /// True when levels are measured: false below 50 Hz, where a 20 ms block holds no frame.
    bool measuring_levels() const;
    /// Frames of the next `frames` that belong to the incomplete level block; all when nothing is measured.
    std::int64_t level_take(std::int64_t frames) const;
    /// Adds `frames` frames whose samples' squares sum to `sum_of_squares` to the incomplete level
    /// block, and closes it into `block_powers` once it holds `block_frames` frames.
    void record_level_sum(std::int64_t frames, double sum_of_squares);
    /// Entries of `block_powers` a track end may read, counted from the newest; older ones are dropped.
    std::int64_t levels_kept() const;
    /// The level in dB of a `block_powers` entry, never below `level_floor`.
    double power_to_db(double power) const;
    /// Sets `block_levels` to the levels of the `block_powers` entries from `start` on.
    void profile_levels(std::int64_t start);
    /// Mean over channels of the per-channel RMS of `frames` interleaved frames; 0 below 1e-5.
    double block_rms(const float* samples, std::int64_t frames) const;
    /// Power level in dB over all channels of `frames` interleaved frames, as a 20 ms block's level
    /// is measured: never below `level_floor`.
    double power_level(const float* samples, std::int64_t frames) const;
    /// Frames passed before the first sample above 0.0001, moving `step` samples at a time; `frames` if none.
    std::int64_t first_audible_frame(const float* first, std::int64_t step, std::int64_t frames) const;
    /// Leading frames of `block` not to take into the ring at a track start.
    std::int64_t skip_lead_silence(audio_block& block, std::int64_t limit);
    /// Cancels the pending overlap when the new track starts at the old track's end level; under the
    /// spectral test, starts holding the new track's first frames back until they can be judged.
    void check_seamless(audio_block& block, std::int64_t skip);
    /// Cancels the pending overlap and the fade-in: the old tail plays in full, the new track follows it.
    void join_seamlessly();
    /// The seamless test the settings choose: the spectral one only where its name says "Spectrum".
    static seamless_test_kind chosen_seamless_test();
    /// Measures, for the spectral test, the old track's last second and last 20 ms from the ring, when
    /// the track gave at least that much: `kept` frames of it remain after the trim.
    void measure_old_tail(std::int64_t kept);
    /// The spectral verdict on the complete head: cancels the overlap when the new track carries on
    /// the old one's sound at about its level. The head stays to be stored.
    void judge_by_spectrum();
    /// Takes the head's frames into the ring (mixed and faded in as prepared) when the new track
    /// ends, or the stream changes, before 1024 frames came: that join is not seamless.
    void release_head();
    /// Frames of the new track held back for the spectral test, not yet in the ring.
    std::int64_t waiting_frames() const { return head_waiting ? spectrum.head_frames() : 0; }

    // ---- steps of the track end --------------------------------------------------------
    /// Cuts trailing digital silence off the held audio; returns the frames removed.
    std::int64_t trim_trailing_silence();
    /// Fills `smoothed_levels` from `block_levels`, entries `start` onward.
    void smooth_levels(std::int64_t start);
    /// Builds `fadeout_curve` with `steps` entries of the curve named by `cfg_fadeout_curve`.
    void build_fadeout_curve(std::int64_t steps);
    /// Builds `fadein_curve` with `steps` entries of the curve named by `cfg_fadein_curve`, and `fadein_gains`.
    void build_fadein_curve(std::int64_t steps);
    /// Sets `fadein_gains` to the linear value of each `fadein_curve` entry.
    void compute_fadein_gains();
    /// Applies the ending track's "MERIVANE" field when the override is on; true when the field exists.
    /// May change `crossfade`, `crossfade_ms` (length in ms, the setting's on entry) and `threshold_db`.
    bool read_tag_override(bool& crossfade, std::int64_t& crossfade_ms);
    /// Scales the held audio from frame `start` (counted from `read_pos`) to its end by `fadeout_curve`.
    void apply_fadeout(std::int64_t start);

    /// Frames of the look-ahead at the current sample rate (never negative).
    std::int64_t buffer_frames() const;

    /// Seconds of levels before the held audio that a track end's profile reads.
    static constexpr std::int64_t profile_lead_seconds = 10;

    // ---- state: exposed so tests and tools can inspect and set it ----------------------
    std::int64_t buffer_ms;               ///< look-ahead in ms, fixed at construction
    double threshold_db;                  ///< level drop in dB at which a track counts as ended
    std::int64_t ring_capacity = 0;       ///< ring size in frames
    std::int64_t buffered = 0;            ///< frames held, counted from `read_pos`
    std::int64_t read_pos = 0;            ///< ring frame of the oldest held frame
    std::int64_t write_pos = 0;           ///< ring frame where the next incoming frame goes
    std::int64_t lead_silence = 0;        ///< leading silent frames of the new track dropped so far
    std::int64_t overlap_left = 0;        ///< frames from `write_pos` on that incoming frames are added onto
    std::vector<double> block_powers;     ///< mean square (plus 1e-15) per completed 20 ms block of the track's end
    std::vector<double> block_levels;     ///< dB of the `block_powers` tail that a track end measures
    std::vector<double> smoothed_levels;  ///< smoothed `block_levels`, dB
    std::vector<double> fadeout_curve;    ///< fade-out gain in dB per step
    std::vector<double> fadein_curve;     ///< fade-in gain in dB per step
    std::vector<float> fadein_gains;      ///< linear value of each `fadein_curve` entry, as the samples take it
    std::size_t fadein_pos = 0;           ///< next entry of `fadein_gains` to take; its size is the end
    std::int64_t fadein_block_pos = 0;    ///< frames written since the last fade-in step
    float fadein_gain = 1.0f;             ///< linear gain applied to incoming frames
    std::int64_t block_frames = 0;        ///< frames per 20 ms step
    std::int64_t partial_frames = 0;      ///< frames in the incomplete level block
    double partial_sumsq = 0.0;           ///< sum of squares of that block's samples (all channels)
    double level_floor = -100.0;          ///< lowest block level, dB
    double prev_end_level = -100.0;       ///< level of the last block of the track that ended last, dB
    std::int64_t track_frames = 0;        ///< frames of the current track taken in, less trimmed silence
    std::int64_t hold = 0;                ///< frames that must stay held after a block is passed on
    std::int64_t max_chunk = 8192;        ///< headroom per block in frames
    std::int32_t track_start = 0;         ///< 1 from a track end until the next track's first accepted block
    std::uint32_t sample_rate = 0;        ///< Hz of the held audio; 0 before the first block
    std::uint32_t channels = 0;           ///< channels of the held audio; 0 before the first block
    std::vector<float> ring;              ///< `channels` × `ring_capacity` interleaved samples; only grows
    seamless_test_kind join_test = seamless_test_kind::level;  ///< the test chosen at the last track end
    mel_band_match spectrum;                                   ///< the spectral test's tail, head and storage
    double tail_end_level = -100.0;  ///< the old track's last 20 ms, dB, for the spectral test
    bool head_waiting = false;       ///< the new track's first frames wait in `spectrum` for the verdict

private:
    /// What the join at a track's end reads of that track, copied when it ended.
    struct ending_track {
        bool has_merivane = false;  ///< the track carries the "MERIVANE" field
        std::string merivane;       ///< its first value; keeps its storage from track to track
        album_fields album;         ///< its album fields, when the album rule was on
        sheet_place place;          ///< its place in a cue sheet, when the album rule was on
    };

    /// What the ending track's "MERIVANE" value asks of its join, when the override is on.
    enum class tag_request { none, transition, gapless };
    tag_request ending_tag_request() const;
    /// Reads the album fields and the sheet place of the current track, the one whose first block settles the join.
    void read_arriving_album();
    /// Why the join onto `next` is to be left alone, or what kept it from being so, and what the album
    /// rule read of the two tracks.
    struct join_judgement {
        join_rule rule = join_rule::not_judged;
        album_judgement album;
    };
    join_judgement judge_join(const audio_block& next);
    /// Starts the record of a track end; one that acted gets the held audio's format.
    void start_record(bool acted);
    /// Closes the ending track's level history: its last partial block becomes a level, the levels of
    /// `trail` trimmed frames go, and unless its tag was found its last level is kept for the seamless test.
    void close_level_history(std::int64_t trail, bool tag_found);
    /// Joins the tracks back to back: closes the old track's history and starts the new one untouched.
    void leave_join_alone();

    transition_record record;
    std::int64_t lead_dropped_total = 0;
    bool end_pending_ = false;
    ending_track ending_;
    album_fields arriving_;       // the new track's album fields, read when its first block settles a join
    sheet_place arriving_place_;  // ... and its place in a cue sheet
};
