// The seamless test as the report, the plots and the review page give it, from records filled in
// here: the figures and the verdict in words, each figure against its limit, and the report's object.
#include "cli/report/seamless_wording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/report/report.h"
#include "cli/report/transition_svg.h"
#include "cli/review/review_page.h"

namespace {

// Checks the sentence built from a seamless test's facts, then the three outputs that carry it:
// the JSON report, the transition plot and the review page. The builders fill in the facts by
// hand, so no audio is analysed. The seamless flag is passed in, not worked out from the figures,
// so a new case must keep the two in agreement. The table pins the plain text, while join_with
// puts the same facts into a transition for the report and the page.
seamless_test_facts spectrum(double ratio, double step_db, bool seamless) {
    return {.judged = true,
            .kind = seamless_test_kind::spectrum,
            .ratio = ratio,
            .step_db = step_db,
            .seamless = seamless,
            .measured = true};
}

// A track too short for the spectrum: judged, not seamless, nothing compared.
seamless_test_facts spectrum_too_short() { return {.judged = true, .kind = seamless_test_kind::spectrum}; }

// The step is end minus start and keeps its sign: -20.0 and -17.03 store -2.97, which the text
// shows as 2.9. A start of minus infinity makes the step plus infinity, and the expected text then
// leaves the step out.
seamless_test_facts level(double end_db, double start_db, bool seamless) {
    return {.judged = true,
            .kind = seamless_test_kind::level,
            .step_db = end_db - start_db,
            .end_level_db = end_db,
            .start_level_db = start_db,
            .seamless = seamless,
            .measured = true};
}

struct wording_case {
    // Becomes the last part of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    seamless_test_facts facts;
    const char* text;
};

class seamless_wording : public testing::TestWithParam<wording_case> {};

TEST_P(seamless_wording, says_the_verdict_and_its_figures) {
    EXPECT_EQ(seamless_test_text(GetParam().facts), GetParam().text);
}

// The level of zero amplitude in dB, as the logarithm of 0 tends to minus infinity. The text must
// put words in place of this number.
const double silence = -std::numeric_limits<double>::infinity();

// In the spectrum rows the ratio stands beside its limit whenever it was measured, but the step
// only when it reaches 10 dB. In the level rows the start is set against -50 dB only when it
// fails; an end of -54 dB gets no such mark. The escapes are the signs for "greater or equal",
// "less or equal" and a true minus, so an ASCII hyphen would not match.
INSTANTIATE_TEST_SUITE_P(
    cli, seamless_wording,
    testing::Values(
        wording_case{"spectrum_seamless", spectrum(0.8, 1.2, true),
                     "seamless by spectrum: ratio 0.80 < 1.6, step 1.2 dB"},
        wording_case{"spectrum_ratio_too_large", spectrum(2.314, -0.4, false),
                     "not seamless by spectrum: ratio 2.31 \u2265 1.6, step 0.4 dB"},
        wording_case{"spectrum_step_too_large", spectrum(0.8, -12.04, false),
                     "not seamless by spectrum: ratio 0.80 < 1.6, step 12.0 dB \u2265 10 dB"},
        // Rounded, 1.5996 would read "1.60 < 1.6".
        wording_case{"spectrum_ratio_just_below_its_limit", spectrum(1.5996, 0.0, true),
                     "seamless by spectrum: ratio 1.59 < 1.6, step 0.0 dB"},
        wording_case{"spectrum_ratio_at_its_limit", spectrum(1.6, 0.0, false),
                     "not seamless by spectrum: ratio 1.60 \u2265 1.6, step 0.0 dB"},
        wording_case{"spectrum_without_audio_enough", spectrum_too_short(),
                     "not seamless by spectrum: too little audio to compare (it needs the old track's last second "
                     "and the new track's first 1024 frames)"},
        wording_case{"level_seamless", level(-20.0, -21.5, true),
                     "seamless by level: end \u221220.0 dB, start \u221221.5 dB, step 1.5 dB < 3 dB"},
        wording_case{"level_step_too_large", level(-20.0, -24.0, false),
                     "not seamless by level: end \u221220.0 dB, start \u221224.0 dB, step 4.0 dB \u2265 3 dB"},
        // Rounded, the step would read "3.0 dB < 3 dB".
        wording_case{"level_step_just_below_its_limit", level(-20.0, -17.03, true),
                     "seamless by level: end \u221220.0 dB, start \u221217.0 dB, step 2.9 dB < 3 dB"},
        wording_case{"level_start_too_quiet", level(-54.0, -55.0, false),
                     "not seamless by level: end \u221254.0 dB, start \u221255.0 dB \u2264 \u221250 dB, step 1.0 dB "
                     "< 3 dB"},
        wording_case{"level_start_silent", level(-20.0, silence, false),
                     "not seamless by level: end \u221220.0 dB, start digital silence \u2264 \u221250 dB"},
        wording_case{"no_test_made", seamless_test_facts{}, ""}),
    [](const testing::TestParamInfo<wording_case>& info) { return std::string(info.param.name); });

// Two tracks and one transition whose record carries `facts`.
run_summary two_tracks() {
    run_summary run;
    // Both tracks must exist, because join_with refers to them by the indices 0 and 1.
    run.tracks.resize(2);
    run.tracks[0].source.path = "a.wav";
    run.tracks[1].source.path = "b.wav";
    return run;
}

transition_entry join_with(const seamless_test_facts& facts) {
    transition_entry entry;
    entry.from = 0;
    entry.to = 1;
    entry.record.acted = true;
    entry.record.sample_rate = 44100;
    entry.record.overlap_frames = 44100;
    entry.record.seamless_test = facts;
    // Follows the verdict, so a seamless join is also recorded as one whose overlap was cancelled,
    // which the review page's sentence depends on.
    entry.record.seamless_cancelled = facts.seamless;
    return entry;
}

TEST(cli, report_gives_the_seamless_test_and_its_figures) {
    const run_summary run = two_tracks();
    // All four joins link the same two tracks and differ only in their facts. Parsing the report
    // first makes key order and spacing irrelevant, and lets a whole number such as -20 equal
    // -20.0.
    const auto report = nlohmann::json::parse(
        report_json(run, {join_with(spectrum(0.8, 1.2, true)), join_with(level(-20.0, -24.0, false)),
                          join_with(seamless_test_facts{}), join_with(spectrum_too_short())}));
    const auto& joins = report.at("transitions");
    // Stops the test on a wrong count, because indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(joins.size(), 4u);
    EXPECT_EQ(joins[0].at("seamless_test"),
              nlohmann::json::parse(R"({"kind": "spectrum", "ratio": 0.8, "step_db": 1.2, "seamless": true})"));
    // The step is -20 - (-24) = 4. Objects are compared whole, so an extra "ratio" key in a level
    // result would fail.
    EXPECT_EQ(joins[1].at("seamless_test"),
              nlohmann::json::parse(R"({"kind": "level", "end_level_db": -20, "start_level_db": -24,
                                        "step_db": 4, "seamless": false})"));
    // The key must be present and null: at() throws if it is missing.
    EXPECT_TRUE(joins[2].at("seamless_test").is_null()) << "no test was made at this join";
    // Figures that were not measured must come out as null, not as 0, which would read as a
    // perfect match.
    EXPECT_EQ(joins[3].at("seamless_test"),
              nlohmann::json::parse(R"({"kind": "spectrum", "ratio": null, "step_db": null, "seamless": false})"))
        << "the tracks were too short to compare";
}

TEST(cli, plot_gives_the_seamless_test_in_words) {
    transition_picture pic;
    pic.seamless_test = seamless_test_text(spectrum(0.8, 1.2, true));
    // The surrounding ">" and "</text>" pin the whole content of one text element, and the "<" of
    // the sentence must be escaped to keep the SVG well formed.
    EXPECT_NE(transition_svg(pic).find(">seamless by spectrum: ratio 0.80 &lt; 1.6, step 1.2 dB</text>"),
              std::string::npos);
}

TEST(cli, review_card_gives_the_seamless_test_in_words) {
    review_page page;
    page.tracks = two_tracks().tracks;
    // One page holds a seamless join, one over the ratio limit and one too short to compare, so
    // each string searched for below must fit only its own join.
    for (const seamless_test_facts& facts : {spectrum(0.8, 1.2, true), spectrum(2.5, 0.3, false), spectrum_too_short()})
        page.joins.push_back({join_with(facts), 0.0, {}, {}, ""});
    const std::string html = review_page_html(page);
    EXPECT_NE(html.find("<b>Seamless by spectrum:</b> ratio 0.80 &lt; 1.6, step 1.2 dB, so the overlap was "
                        "cancelled"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("Not seamless by spectrum: ratio 2.50 \u2265 1.6, step 0.3 dB (a seamless join needs a "
                        "ratio below 1.6, how far the sound moves across the join"),
              std::string::npos)
        << html;
    // The closing tag right after the full stop shows that no explanation of the limits follows
    // when there was nothing to compare.
    EXPECT_NE(html.find("Not seamless by spectrum: too little audio to compare (it needs the old track&#39;s last "
                        "second and the new track&#39;s first 1024 frames).</li>"),
              std::string::npos)
        << html;
}

}  // namespace
