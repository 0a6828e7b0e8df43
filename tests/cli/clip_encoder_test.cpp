// The review's clip encoder: clips handed over piece by piece and interleaved, under a bound on the
// audio waiting that is smaller than one clip, come out whole, each with its own audio.
#include "cli/review/clip_encoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "cli/input/audio_decoder.h"
#include "cli_test_support.h"

namespace {

struct clip_case {
    const char* name;
    std::uint32_t rate, channels;
    unsigned threads;
    std::size_t max_waiting_samples;
};

std::vector<float> tone(double hz, std::int64_t frames, std::uint32_t rate, std::uint32_t channels) {
    std::vector<float> samples(static_cast<std::size_t>(frames) * channels);
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(f) * channels + c] =
                static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(f) / rate));
    return samples;
}

// The tone's frequency, from the rising zero crossings of the first channel between 10 % and 90 % of it.
double frequency_of(const std::vector<float>& samples, std::uint32_t channels, std::uint32_t rate) {
    const std::size_t frames = samples.size() / channels, first = frames / 10, last = frames * 9 / 10;
    int crossings = 0;
    for (std::size_t f = first + 1; f < last; ++f)
        crossings += samples[(f - 1) * channels] < 0 && samples[f * channels] >= 0;
    return crossings * static_cast<double>(rate) / static_cast<double>(last - first);
}

class clip_encoder_test : public ::testing::TestWithParam<clip_case> {};

TEST_P(clip_encoder_test, interleaved_clips_come_out_whole_and_apart) {
    const clip_case& c = GetParam();
    temp_folder dir;
    const double hz[] = {440, 1000, 2500};
    const std::int64_t frames[] = {c.rate, c.rate / 2, c.rate * 17 / 10};
    std::vector<std::vector<float>> audio;
    {
        clip_encoder encoder(c.threads, c.max_waiting_samples);
        std::vector<std::size_t> clips;
        for (int k = 0; k < 3; ++k) {
            audio.push_back(tone(hz[k], frames[k], c.rate, c.channels));
            clip_job job;
            job.path = dir.path("clip-" + std::to_string(k) + ".opus");
            job.fd = ::open(job.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(job.fd, 0);
            job.rate = c.rate;
            job.channels = c.channels;
            clips.push_back(encoder.open(job));
        }
        // Blocks of odd sizes, the three clips in turn, as the render hands over a join's clips.
        constexpr std::int64_t block = 1237;
        for (std::int64_t at = 0; at < frames[2]; at += block)
            for (int k = 0; k < 3; ++k)
                if (at < frames[k])
                    encoder.add(clips[k], audio[k].data() + at * c.channels, std::min(block, frames[k] - at));
        encoder.close(clips[1]);
        encoder.finish();
    }
    for (int k = 0; k < 3; ++k) {
        const auto decoder = open_decoder(dir.path("clip-" + std::to_string(k) + ".opus"));
        ASSERT_EQ(decoder->rate(), 48000u);
        ASSERT_EQ(decoder->channels(), c.channels);
        std::vector<float> decoded, block(4096 * c.channels);
        for (std::int64_t n; (n = decoder->read(block.data(), 4096)) > 0;)
            decoded.insert(decoded.end(), block.begin(), block.begin() + n * c.channels);
        const double expected = static_cast<double>(frames[k]) * 48000 / c.rate;
        EXPECT_NEAR(static_cast<double>(decoded.size() / c.channels), expected, 2.0) << "clip " << k;
        EXPECT_NEAR(frequency_of(decoded, c.channels, 48000), hz[k], hz[k] * 0.02) << "clip " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(clips, clip_encoder_test,
                         ::testing::Values(clip_case{"one_thread_bound_below_a_piece", 44100, 2, 1, 1000},
                                           clip_case{"two_threads_mono_48k", 48000, 1, 2, 1 << 16},
                                           clip_case{"more_threads_than_clips", 44100, 6, 4, 1 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run that fails drops its encoder without finishing: that must stop at once, not wait for the clips.
TEST(clip_encoder, dropped_unfinished_stops) {
    temp_folder dir;
    clip_encoder encoder(2, 1 << 16);
    clip_job job;
    job.path = dir.path("left.opus");
    job.fd = ::open(job.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(job.fd, 0);
    const std::size_t clip = encoder.open(job);
    const std::vector<float> audio = tone(440, 48000, 48000, 2);
    encoder.add(clip, audio.data(), 48000);
}

}  // namespace
