// The "MERIVANE" field of the ending track, read through the driver's current track.
#include <climits>
#include <string>

#include "tests/transitions/transition_fixture.h"

namespace {

// Reads the tag at the track end and keeps what it found, instead of handling the end.
class tag_probe : public dsp_vorlend {
public:
    // Start values that remain when the reader leaves a result alone: overlap mode and the 10000
    // ms of the setting.
    bool found = false;
    bool crossfade = false;
    std::int64_t crossfade_ms = 10000;

    void on_track_end(abort_callback&) override {
        // Has to come before the read: read_tag_override is given no track, so it relies on the
        // ending track remembered here.
        remember_ending_track();
        // The result tells that a field was there, not that it held a known keyword: "none" and an
        // empty value also give true. An overlap threshold does not come back through the
        // arguments but lands in threshold_db.
        found = read_tag_override(crossfade, crossfade_ms);
    }
};

// A track that notes the operations the reader calls on it.
class logging_track final : public track_handle {
public:
    explicit logging_track(std::vector<std::pair<std::string, std::string>> fields) : inner_(std::move(fields)) {}
    std::vector<std::string> calls;

    int add_ref() override {
        calls.push_back("add_ref");
        return inner_.add_ref();
    }
    int release() override {
        calls.push_back("release");
        return inner_.release();
    }
    bool copy_info(track_info& out) const override {
        // copy_info is const in the interface, so the log is reached through a cast. The tests
        // create these tracks as non-const objects, which keeps the write defined.
        const_cast<logging_track*>(this)->calls.push_back("copy_info");
        return inner_.copy_info(out);
    }
    player_track& inner() { return inner_; }

private:
    player_track inner_;
};

class tag_override : public ::testing::Test {
protected:
    tag_override() {
        cfg_tag_override = true;
        probe.threshold_db = 12.0;
    }
    // Runs the end of `track`; with fields, a track carrying them.
    void end_track(track_handle* track) {
        // The list stays empty: the flag alone brings `process` to on_track_end.
        owning_block_list list;
        abort_callback_dummy abort;
        probe.process(list, track, flag_track_end, abort);
    }

    // Declared before the probe, so it exists before the constructor body changes a setting and is
    // destroyed after the probe.
    settings_guard settings;
    service_impl_t<tag_probe> probe;
};

struct tag_case {
    const char* value;
    bool crossfade;
    std::int64_t ms;
    double threshold;
};

// A number is read up to the first character that does not fit, so "+250 ms" gives 250 and "7,5"
// gives 7.0. A crossfade length without digits counts as 0, while a missing one keeps 10000.
// Lengths past 64 bits stop at the type's limits. A threshold is taken only when it is a number
// above zero: 0, -5, abc and nan leave 12.0.
TEST_F(tag_override, values) {
    // Entering with overlap mode, the setting's 10000 ms and a 12 dB threshold.
    const tag_case cases[] = {
        {"crossfade,2000", true, 2000, 12.0},
        {"CROSSFADE,2000", true, 2000, 12.0},
        {"fade: crossfade, 2000", true, 2000, 12.0},
        {"crossfade,0", true, 0, 12.0},
        {"crossfade", true, 10000, 12.0},
        {"crossfade,+250 ms", true, 250, 12.0},
        {"crossfade,abc", true, 0, 12.0},
        {"crossfade,-500", true, -500, 12.0},
        {"crossfade,99999999999999999999999", true, INT64_MAX, 12.0},
        {"crossfade,-99999999999999999999999", true, INT64_MIN, 12.0},
        {"crossfade overlap,500", true, 500, 12.0},
        {"overlap,100", false, 10000, 12.0},
        {"overlap,0", false, 10000, 12.0},
        {"overlap,99.9", false, 10000, 99.9},
        {"Overlap, 12.5", false, 10000, 12.5},
        {"overlap,-5", false, 10000, 12.0},
        {"overlap,--5", false, 10000, 12.0},
        {"overlap,abc", false, 10000, 12.0},
        {"overlap,nan", false, 10000, 12.0},
        {"overlap,7,5", false, 10000, 7.0},
        {"overlap", false, 10000, 12.0},
        {"none", false, 10000, 12.0},
        {"", false, 10000, 12.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // One probe serves all cases, so each starts from the same state; otherwise a value left
        // by the case before could pass for a result.
        probe.found = false;
        probe.crossfade = false;
        probe.crossfade_ms = 10000;
        probe.threshold_db = 12.0;
        player_track track(tag_fields{{"MERIVANE", c.value}});
        end_track(&track);
        EXPECT_TRUE(probe.found);
        EXPECT_EQ(probe.crossfade, c.crossfade);
        EXPECT_EQ(probe.crossfade_ms, c.ms);
        EXPECT_DOUBLE_EQ(probe.threshold_db, c.threshold);
        // The track lives on the stack of this loop, so no reference to it may outlast `process`.
        EXPECT_EQ(track.references(), 0);
    }
}

TEST_F(tag_override, overlap_keyword_leaves_crossfade_mode) {
    // Starts in crossfade mode, so that a false afterwards must have been written by the reader.
    probe.crossfade = true;
    player_track track(tag_fields{{"merivane", "overlap,20"}});  // the field name in any case
    end_track(&track);
    EXPECT_TRUE(probe.found);
    EXPECT_FALSE(probe.crossfade);
    EXPECT_DOUBLE_EQ(probe.threshold_db, 20.0);
}

TEST_F(tag_override, only_the_first_value_counts) {
    // The ARTIST value would switch to crossfade if field names were ignored, and the second
    // MERIVANE value would do so if later fields won.
    player_track track(
        tag_fields{{"ARTIST", "crossfade,1"}, {"MERIVANE", "overlap,20"}, {"MERIVANE", "crossfade,100"}});
    end_track(&track);
    EXPECT_TRUE(probe.found);
    EXPECT_FALSE(probe.crossfade);
    EXPECT_DOUBLE_EQ(probe.threshold_db, 20.0);
}

TEST_F(tag_override, nothing_to_read_is_no_override) {
    player_track untagged(tag_fields{{"TITLE", "crossfade,100"}});
    player_track unreadable(tag_fields{{"MERIVANE", "crossfade,100"}});
    unreadable.set_info_available(false);
    // The cast gives all three elements one type, which the braced list needs. The null entry is a
    // track end with no current track.
    for (player_track* track : {&untagged, &unreadable, static_cast<player_track*>(nullptr)}) {
        end_track(track);
        EXPECT_FALSE(probe.found);
        EXPECT_FALSE(probe.crossfade);
        EXPECT_EQ(probe.crossfade_ms, 10000);
        if (track) {
            EXPECT_EQ(track->references(), 0);
        }
    }
    cfg_tag_override = false;
    player_track tagged(tag_fields{{"MERIVANE", "crossfade,100"}});
    end_track(&tagged);
    EXPECT_FALSE(probe.found) << "with the override off a tagged track counts as untagged";
    EXPECT_FALSE(probe.crossfade);
}

TEST_F(tag_override, takes_and_drops_one_reference_around_the_copy) {
    logging_track track(tag_fields{{"MERIVANE", "overlap,20"}});
    end_track(&track);
    EXPECT_EQ(track.calls, (std::vector<std::string>{"add_ref", "copy_info", "release"}));
    EXPECT_EQ(track.inner().references(), 0);

    // A copy that fails must still be followed by the release, or the track would keep a reference
    // for good.
    logging_track unreadable(tag_fields{{"MERIVANE", "overlap,20"}});
    unreadable.inner().set_info_available(false);
    end_track(&unreadable);
    EXPECT_EQ(unreadable.calls, (std::vector<std::string>{"add_ref", "copy_info", "release"}));
}

}  // namespace
