// How the render loop drives the processor: one block per call, the remainder in the last
// block, the end flags on the right calls, and each track's own handle with its tag.
#include "cli/render/render_loop.h"

#include <gtest/gtest.h>

#include "cli/input/playlist.h"
#include "cli/input/tag_reader.h"
#include "cli/output/output_writer.h"
#include "cli/render/track_plan.h"
#include "cli_test_support.h"
#include "engine/dsp_vorlend.h"
#include "player_api/track_info_impl.h"

namespace {

struct call {
    std::size_t blocks;
    std::uint32_t frames;
    std::uint32_t flags;
    std::string tag;
    bool operator==(const call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const call& c) {
    return out << "{" << c.blocks << " blocks, " << c.frames << " frames, flags " << c.flags << ", tag '" << c.tag
               << "'}";
}

// The real processor, with every call it receives written down on the way in.
class recording_processor final : public dsp_vorlend {
public:
    int add_ref() override { return 1; }
    int release() override { return 1; }

    void process(block_list& list, track_handle* track, std::uint32_t flags, abort_callback& abort) override {
        std::string tag = "-";
        if (track) {
            track_info_impl info;
            if (track->copy_info(info)) {
                const std::size_t field = info.find_field("merivane", static_cast<std::size_t>(-1));
                if (field != track_info::not_found) tag = first_tag_value(info, field);
            }
        }
        calls.push_back({list.count(), list.count() ? list.item(0)->frame_count() : 0u, flags, tag});
        dsp_vorlend::process(list, track, flags, abort);
    }

    std::vector<call> calls;
};

// Renders `inputs` in blocks of `block_frames` and returns the calls the processor received.
std::vector<call> calls_for(const temp_folder& dir, const std::vector<std::string>& inputs,
                            std::uint32_t block_frames) {
    const std::vector<track_plan> plans = check_tracks(expand_inputs(inputs), nullptr);
    recording_processor processor;
    pending_outputs outputs;
    output_writer writer(dir.path("mix.wav"), {}, outputs);
    writer.open(plans.front().format);
    render_loop loop(block_frames, nullptr);
    loop.run(plans, processor, writer);
    writer.finish();
    outputs.commit();
    return processor.calls;
}

TEST(cli, render_loop_gives_each_block_its_own_call_and_flags_the_ends) {
    temp_folder dir;
    const std::vector<std::int64_t> lengths{10000, 0, 4096, 1};
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        // libsndfile writes no readable FLAC without frames, so the empty track is a WAV file.
        const bool flac = lengths[i] > 0;
        inputs.push_back(dir.path(indexed_name("t", i, flac ? ".flac" : ".wav")));
        write_audio(inputs.back(), loud_signal(lengths[i]),
                    flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    }
    ASSERT_TRUE(write_tags(inputs[2], {{merivane_field, "crossfade,100"}}));
    const std::vector<call> expected{
        {1, 4096, 0, "-"},
        {1, 4096, 0, "-"},
        {1, 1808, 1, "-"},              // 10000 frames
        {0, 0, 1, "-"},                 // no frames: one empty call
        {1, 4096, 1, "crossfade,100"},  // exactly one block
        {1, 1, 2, "-"},                 // the last block of the last track
    };
    EXPECT_EQ(calls_for(dir, inputs, 4096), expected);
}

TEST(cli, render_loop_flags_the_end_of_playback_on_an_empty_last_track) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(5000), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    write_audio(dir.path("b.wav"), silence(0), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::vector<call> expected{{1, 2048, 0, "-"}, {1, 2048, 0, "-"}, {1, 904, 1, "-"}, {0, 0, 2, "-"}};
    EXPECT_EQ(calls_for(dir, {dir.path("a.wav"), dir.path("b.wav")}, 2048), expected);
}

}  // namespace
