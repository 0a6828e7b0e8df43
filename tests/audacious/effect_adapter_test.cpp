// The adapter driven with the call sequences Audacious makes, against the processor driven as
// merivane-render drives it: every block in its own call, the end flagged on a track's last block.

#include "audacious/effect_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audacious/track_table.h"
#include "cli/input/format_converter.h"
#include "engine/dsp_vorlend.h"
#include "player_api/service_impl.h"
#include "player_standin/audio_blocks.h"
#include "player_standin/track.h"
#include "settings/settings.h"
#include "tests/support/settings_guard.h"

namespace {

struct track_audio {
    std::vector<float> samples;  // interleaved
    std::uint32_t channels = 2;
    std::uint32_t rate = 44100;
    std::size_t frames() const { return samples.size() / channels; }
};

// A tone that holds for most of the track, then falls away over its last second, with a little
// silence at both ends: something for the end analysis, the fade and the lead-silence drop.
track_audio tone(double seconds, double hz, std::uint32_t rate = 44100, std::uint32_t channels = 2) {
    track_audio t;
    t.rate = rate;
    t.channels = channels;
    const auto n = static_cast<std::size_t>(seconds * rate);
    t.samples.resize(n * channels);
    for (std::size_t i = 0; i < n; ++i) {
        const double at = static_cast<double>(i) / rate;
        double level = 0.5;
        if (at < 0.05 || at > seconds - 0.1)
            level = 0.0;
        else if (at > seconds - 1.1)
            level *= (seconds - 0.1 - at);
        for (std::uint32_t c = 0; c < channels; ++c)
            t.samples[i * channels + c] = static_cast<float>(level * std::sin(2 * M_PI * hz * at + c));
    }
    return t;
}

// Collects what a call gives back, whichever buffer holds it.
class collected_output final : public sample_output {
public:
    float* resize(std::size_t samples) override {
        buffer_.resize(samples);
        return buffer_.data();
    }
    void take(const adapter_result& result, const float* in, std::uint32_t rate, std::uint32_t channels) {
        const float* from = result.in_place ? in : buffer_.data();
        if (result.samples == 0) return;
        if (pieces.empty() || pieces.back().rate != rate || pieces.back().channels != channels)
            pieces.push_back({{}, channels, rate});
        pieces.back().samples.insert(pieces.back().samples.end(), from, from + result.samples);
        ++calls;
        if (result.in_place) ++in_place;
    }
    struct piece {
        std::vector<float> samples;
        std::uint32_t channels;
        std::uint32_t rate;
    };
    std::vector<piece> pieces;  // consecutive output of one announced rate
    int calls = 0;
    int in_place = 0;

private:
    std::vector<float> buffer_;
};

// Audacious's side: start, the track's buffers, its empty finish; at the end the playlist's finish.
class audacious_calls {
public:
    explicit audacious_calls(track_table& tracks) : adapter(tracks) {}

    void play(const track_audio& t, std::size_t block_frames) {
        adapter.start(t.channels, t.rate);
        process_part(t, 0, t.frames(), block_frames);
        // Audacious's decoders end a track with an empty buffer, then the empty finish.
        out.take(adapter.process(nullptr, 0, out), nullptr, rate_, channels_);
        out.take(adapter.finish(nullptr, 0, false, out), nullptr, rate_, channels_);
    }
    void end_of_playlist() { out.take(adapter.finish(nullptr, 0, true, out), nullptr, rate_, channels_); }
    void process_part(const track_audio& t, std::size_t from, std::size_t to, std::size_t block_frames) {
        rate_ = t.rate;
        channels_ = t.channels;
        for (std::size_t at = from; at < to; at += block_frames) {
            const std::size_t n = std::min(block_frames, to - at) * t.channels;
            buffer_.assign(t.samples.begin() + static_cast<std::ptrdiff_t>(at * t.channels),
                           t.samples.begin() + static_cast<std::ptrdiff_t>(at * t.channels + n));
            out.take(adapter.process(buffer_.data(), n, out), buffer_.data(), rate_, channels_);
        }
    }

    effect_adapter adapter;
    collected_output out;

private:
    std::vector<float> buffer_;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
};

// merivane-render's way: each block in its own call, the last flagged; the processor's output by format.
std::vector<collected_output::piece> render_like(const std::vector<track_audio>& tracks, std::size_t block_frames,
                                                 const std::vector<player_track*>& handles = {}) {
    service_impl_t<dsp_vorlend> processor;
    owning_block_list list;
    abort_callback_dummy abort;
    std::vector<collected_output::piece> pieces;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const track_audio& t = tracks[k];
        for (std::size_t at = 0; at < t.frames(); at += block_frames) {
            const std::size_t n = std::min(block_frames, t.frames() - at);
            list.append(t.samples.data() + at * t.channels, static_cast<std::uint32_t>(n), t.channels, t.rate);
            const bool last = at + n == t.frames();
            const std::uint32_t flags = !last ? 0 : k + 1 == tracks.size() ? flag_playback_end : flag_track_end;
            processor.process(list, k < handles.size() ? handles[k] : nullptr, flags, abort);
            for (std::size_t i = 0; i < list.count(); ++i) {
                owning_audio_block& b = list.at(i);
                if (pieces.empty() || pieces.back().rate != b.rate() || pieces.back().channels != b.channel_count())
                    pieces.push_back({{}, b.channel_count(), b.rate()});
                pieces.back().samples.insert(pieces.back().samples.end(), b.data(),
                                             b.data() + std::size_t{b.frame_count()} * b.channel_count());
            }
            list.clear();
        }
    }
    return pieces;
}

// Equal sample for sample; a failure names the lengths and the first sample that differs.
::testing::AssertionResult same_samples(const std::vector<float>& got, const std::vector<float>& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t k = 0;
    while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
    return ::testing::AssertionFailure() << got.size() << " samples where " << want.size()
                                         << " were expected, first different at sample " << k;
}

class effect_adapter_test : public ::testing::Test {
protected:
    void SetUp() override {
        cfg_buffer_ms = 1000;
        cfg_fadeout_ms = 300;
        cfg_fadein_ms = 200;
    }
    // As the playlist thread does: the entries in order, nothing after the last.
    void publish_playlist(std::size_t entries) {
        for (std::size_t k = 1; k <= entries; ++k) {
            auto track = std::make_unique<published_track>(std::vector<std::pair<std::string, std::string>>{},
                                                           std::to_string(k));
            track->last = k == entries;
            tracks.publish(k, std::move(track));
        }
    }

    test_support::settings_guard settings;
    track_table tracks;
};

// ---- the joins are merivane-render's ----------------------------------------------------------

struct join_case {
    const char* name;
    int mode;
    std::size_t audacious_block;  // what Audacious's decoder hands on
    std::size_t render_block;     // merivane-render's --block-frames
};

void PrintTo(const join_case& c, std::ostream* os) { *os << c.name; }

class join_cases : public effect_adapter_test, public ::testing::WithParamInterface<join_case> {};

TEST_P(join_cases, gapless_changes_give_merivane_renders_mix) {
    const join_case c = GetParam();
    cfg_mode = c.mode;
    cfg_crossfade_ms = 500;
    cfg_no_overlap_seamless = false;
    const std::vector<track_audio> playlist = {tone(3.0, 440), tone(2.5, 660), tone(2.0, 550)};
    publish_playlist(playlist.size());

    audacious_calls audacious(tracks);
    for (const track_audio& t : playlist) audacious.play(t, c.audacious_block);
    audacious.end_of_playlist();

    const auto mix = render_like(playlist, c.render_block);
    ASSERT_EQ(audacious.out.pieces.size(), 1u);
    ASSERT_EQ(mix.size(), 1u);
    EXPECT_TRUE(same_samples(audacious.out.pieces[0].samples, mix[0].samples));
    EXPECT_GT(audacious.adapter.processor().last_transition().serial, 0u);
}

INSTANTIATE_TEST_SUITE_P(audacious, join_cases,
                         ::testing::Values(join_case{"overlap_flac_blocks", 0, 4096, 4096},
                                           join_case{"crossfade_flac_blocks", 1, 4096, 4096},
                                           join_case{"overlap_mp3_blocks", 0, 2048, 4096},
                                           join_case{"crossfade_odd_blocks", 1, 333, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(effect_adapter_test, a_block_passed_on_stays_in_the_callers_buffer) {
    audacious_calls audacious(tracks);
    audacious.play(tone(4.0, 440), 4096);
    // Once the delay is built up, every call hands the caller's own buffer back, rewritten in place.
    EXPECT_GT(audacious.out.in_place, audacious.out.calls / 2);
}

TEST_F(effect_adapter_test, a_track_whose_successor_is_unknown_plays_out_at_its_end_only_when_last) {
    const track_audio t = tone(2.0, 440);
    tracks.publish(1, std::make_unique<published_track>(std::vector<std::pair<std::string, std::string>>{}, "a"));
    audacious_calls audacious(tracks);
    audacious.play(t, 4096);
    // Not the last: the tail waits at the end for the next track.
    EXPECT_LT(audacious.out.pieces[0].samples.size(), t.samples.size());

    track_table last_tracks;
    auto last = std::make_unique<published_track>(std::vector<std::pair<std::string, std::string>>{}, "a");
    last->last = true;
    last_tracks.publish(1, std::move(last));
    audacious_calls ending(last_tracks);
    ending.play(t, 4096);
    // Audacious cuts short what comes back at the playlist's own finish: all of it comes at the track's.
    ASSERT_EQ(ending.out.pieces.size(), 1u);
    EXPECT_TRUE(same_samples(ending.out.pieces[0].samples, t.samples));
    const int before = ending.out.calls;
    ending.end_of_playlist();
    EXPECT_EQ(ending.out.calls, before);
}

// ---- track handles ------------------------------------------------------------------------------

TEST_F(effect_adapter_test, fields_learnt_while_the_track_plays_reach_its_end) {
    cfg_tag_override = true;
    cfg_mode = 0;
    const track_audio a = tone(3.0, 440);
    audacious_calls audacious(tracks);
    audacious.adapter.start(2, 44100);
    audacious.process_part(a, 0, a.frames() / 2, 4096);
    // The playlist thread publishes the track's fields only now, halfway through it.
    tracks.publish(1, std::make_unique<published_track>(
                          std::vector<std::pair<std::string, std::string>>{{"MERIVANE", "crossfade,400"}}, "a"));
    audacious.process_part(a, a.frames() / 2, a.frames(), 4096);
    collected_output out;
    audacious.adapter.finish(nullptr, 0, false, out);
    // The join is settled when the next track's first block comes.
    const track_audio b = tone(1.0, 660);
    audacious.adapter.start(2, 44100);
    audacious.process_part(b, 0, 4096, 4096);
    const transition_record& r = audacious.adapter.processor().last_transition();
    EXPECT_TRUE(r.tag_found);
    EXPECT_TRUE(r.crossfade);
}

// The album rule reads the ending track's fields from the handle of its end and the new track's from
// the handle of its first block; what the playlist thread could not foresee gets none.
struct album_case {
    const char* name;
    bool next_known;  // the next track's fields were published
    bool flushed;     // a skip: flush before the end
    join_rule expected;
    bool left_alone;
};

void PrintTo(const album_case& c, std::ostream* os) { *os << c.name; }

class album_cases : public effect_adapter_test, public ::testing::WithParamInterface<album_case> {};

TEST_P(album_cases, the_new_tracks_fields_go_with_its_first_block) {
    const album_case c = GetParam();
    cfg_album_gapless = true;
    auto fields = [](const char* number) {
        return std::vector<std::pair<std::string, std::string>>{
            {"ALBUM", "One album"}, {"ALBUMARTIST", "Someone"}, {"TRACKNUMBER", number}};
    };
    tracks.publish(1, std::make_unique<published_track>(fields("1"), "one"));
    tracks.publish(2, std::make_unique<published_track>(
                          c.next_known ? fields("2") : std::vector<std::pair<std::string, std::string>>{}, "two"));
    const track_audio a = tone(2.0, 440), b = tone(1.0, 660);
    audacious_calls audacious(tracks);
    audacious.adapter.start(2, 44100);
    audacious.process_part(a, 0, a.frames(), 4096);
    if (c.flushed) audacious.adapter.flush();
    collected_output out;
    audacious.adapter.finish(nullptr, 0, false, out);
    audacious.adapter.start(2, 44100);
    audacious.process_part(b, 0, 4096, 4096);
    const transition_record& r = audacious.adapter.processor().last_transition();
    EXPECT_EQ(r.rule, c.expected);
    EXPECT_EQ(r.left_alone, c.left_alone);
}

INSTANTIATE_TEST_SUITE_P(
    audacious, album_cases,
    ::testing::Values(album_case{"consecutive_tracks_left_alone", true, false, join_rule::left_alone_album, true},
                      album_case{"next_unknown_joined", false, false, join_rule::album_verdict, false},
                      album_case{"after_a_skip_nothing_to_leave_alone", true, true, join_rule::album_verdict, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(effect_adapter_test, tracks_are_numbered_at_starts_after_an_end_not_at_a_rebuilt_chain) {
    audacious_calls audacious(tracks);
    const track_audio a = tone(1.0, 440);
    audacious.adapter.start(2, 44100);
    EXPECT_EQ(tracks.read_counters().begun, 1u);
    audacious.process_part(a, 0, a.frames() / 2, 4096);
    audacious.adapter.start(2, 44100);  // the chain rebuilt mid-song
    EXPECT_EQ(tracks.read_counters().begun, 1u);
    collected_output out;
    audacious.adapter.finish(nullptr, 0, false, out);
    EXPECT_EQ(tracks.read_counters(), (track_table::counters{1, 1}));
    audacious.adapter.start(2, 44100);
    EXPECT_EQ(tracks.read_counters(), (track_table::counters{2, 1}));
}

// ---- seek, skip, stop ---------------------------------------------------------------------------

TEST_F(effect_adapter_test, a_stop_leaves_nothing_for_the_next_run) {
    cfg_mode = 1;
    cfg_crossfade_ms = 500;
    const track_audio a = tone(2.0, 440), b = tone(2.0, 660);
    audacious_calls audacious(tracks);
    audacious.play(a, 4096);
    audacious.adapter.start(2, 44100);
    audacious.process_part(b, 0, 8192, 4096);  // in the middle of the transition
    // A stop: flush, the decoder's finish, the playlist's finish.
    audacious.adapter.flush();
    const int before = audacious.out.calls;
    audacious.out.take(audacious.adapter.finish(nullptr, 0, false, audacious.out), nullptr, 44100, 2);
    audacious.out.take(audacious.adapter.finish(nullptr, 0, true, audacious.out), nullptr, 44100, 2);
    EXPECT_EQ(audacious.out.calls, before);
    EXPECT_EQ(audacious.adapter.adjust_delay(0), 0);

    // Played again, the track comes out as a first track does: nothing of the cut transition, its
    // fade-in included, is left.
    track_table fresh_tracks;
    audacious_calls fresh(fresh_tracks);
    audacious.out.pieces.clear();
    audacious.play(a, 4096);
    audacious.end_of_playlist();
    fresh.play(a, 4096);
    fresh.end_of_playlist();
    EXPECT_TRUE(same_samples(audacious.out.pieces[0].samples, fresh.out.pieces[0].samples));
}

TEST_F(effect_adapter_test, a_seek_drops_what_was_held_and_the_delay_builds_up_again) {
    const track_audio a = tone(3.0, 440);
    audacious_calls audacious(tracks);
    audacious.adapter.start(2, 44100);
    audacious.process_part(a, 0, 2 * 44100, 4096);
    EXPECT_GT(audacious.adapter.adjust_delay(100), 100 + 900);
    audacious.adapter.flush();
    EXPECT_EQ(audacious.adapter.adjust_delay(100), 100);
    audacious.process_part(a, 44100, a.frames(), 4096);
    audacious.out.take(audacious.adapter.finish(nullptr, 0, true, audacious.out), nullptr, 44100, 2);
    // What was held before the seek never comes out: the output ends with the audio after it.
    const auto& got = audacious.out.pieces[0].samples;
    const std::vector<float> after(a.samples.begin() + 44100 * 2, a.samples.end());
    ASSERT_GE(got.size(), after.size());
    EXPECT_TRUE(std::equal(after.begin(), after.end(), got.end() - static_cast<std::ptrdiff_t>(after.size())));
}

// ---- a change of format -------------------------------------------------------------------------

struct format_case {
    const char* name;
    std::uint32_t from_rate, from_channels, to_rate, to_channels;
};

void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }

class format_changes : public effect_adapter_test, public ::testing::WithParamInterface<format_case> {};

TEST_P(format_changes, held_audio_comes_back_converted_at_the_length_the_rates_give) {
    const format_case c = GetParam();
    const track_audio a = tone(2.0, 440, c.from_rate, c.from_channels);
    const track_audio b = tone(1.5, 660, c.to_rate, c.to_channels);
    publish_playlist(2);
    audacious_calls audacious(tracks);
    audacious.play(a, 4096);
    audacious.play(b, 4096);
    audacious.end_of_playlist();

    const auto mix = render_like({a, b}, 4096);
    ASSERT_EQ(mix.size(), 2u);
    const auto& out = audacious.out.pieces;
    ASSERT_EQ(out.size(), 2u);
    // Before the change: what was passed on in the old format, as merivane-render has it.
    const auto& before = out[0].samples;
    ASSERT_LE(before.size(), mix[0].samples.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), mix[0].samples.begin()));
    // Then the held rest, converted, and the new track as merivane-render's second part.
    const std::int64_t held = static_cast<std::int64_t>((mix[0].samples.size() - before.size()) / c.from_channels);
    const std::int64_t converted = format_converter::converted_frames(held, c.from_rate, c.to_rate);
    const auto& after = out[1].samples;
    ASSERT_EQ(after.size(), static_cast<std::size_t>(converted) * c.to_channels + mix[1].samples.size());
    EXPECT_TRUE(std::equal(mix[1].samples.begin(), mix[1].samples.end(), after.begin() + converted * c.to_channels));
}

INSTANTIATE_TEST_SUITE_P(audacious, format_changes,
                         ::testing::Values(format_case{"rate_44k1_to_48k", 44100, 2, 48000, 2},
                                           format_case{"rate_48k_to_44k1", 48000, 2, 44100, 2},
                                           format_case{"stereo_to_mono", 44100, 2, 44100, 1},
                                           format_case{"mono_to_stereo_and_rate", 22050, 1, 44100, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
