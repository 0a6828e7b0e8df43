// --report and --plot: one entry and one picture per transition, with totals.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/input/tag_reader.h"
#include "cli_test_support.h"

namespace {

TEST(cli, report_and_plots_cover_every_transition) {
    temp_folder dir;
    // The test does not create the plots folder: the program has to make it.
    std::vector<std::string> args{"-q", "--report", dir.path("report.json"), "--plot", dir.path("plots")};
    for (int i = 0; i < 3; ++i) {
        const std::string path = dir.path(indexed_name("t", i, ".wav"));
        // Every track gets the silent tail, the last one too, so the totals below can show whether
        // a tail without a join after it is counted.
        write_audio(path, concat({loud_signal(150000, 2, 44100, i + 1), silence(10000)}),
                    SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        args.push_back(path);
    }
    args.insert(args.end(), {"-o", dir.path("mix.wav")});
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string report = read_text(dir.path("report.json"));
    EXPECT_EQ(json_int(report, "transitions", "\"totals\""), 2);
    // Tracks are numbered from 1, so the first of the two joins between three tracks goes from 1
    // to 2.
    EXPECT_EQ(json_int(report, "from", "\"transitions\""), 1);
    EXPECT_EQ(json_int(report, "to", "\"transitions\""), 2);
    // Each track's 10000 silent frames are trimmed, at both transitions.
    EXPECT_EQ(json_int(report, "frames", "\"trimmed_trailing_silence\""), 10000);
    // The same key stands in every transition as well, so the text to search from is spelled out
    // from "totals" on. That ties this check to the order of the keys and to the report's
    // indentation. Two joins of 10000 frames make 20000; the third track's tail is not in the sum,
    // or it would be 30000.
    EXPECT_EQ(json_int(report, "frames",
                       "\"totals\": {\n    \"tracks\": 3,\n    \"skipped\": 0,\n    \"transitions\": 2,\n    "
                       "\"trimmed_trailing_silence\""),
              20000);
    // The total is held against the file itself, so a count that left out or doubled a part of a
    // join would show.
    EXPECT_EQ(json_int(report, "output_frames", "\"totals\""), read_audio(dir.path("mix.wav")).frames());

    for (const char* name : {"transition-001.svg", "transition-002.svg"}) {
        const std::string svg = read_text(dir.path(std::string("plots/") + name));
        ASSERT_FALSE(svg.empty()) << name;
        // Searching backwards from position 0 can match nowhere but at the start, so this asks
        // whether the file begins with the tag.
        EXPECT_EQ(svg.rfind("<svg", 0), 0u);
        EXPECT_NE(svg.find("cut level"), std::string::npos);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
    }
    // Pictures belong to joins, not to tracks: three tracks must not give a third one.
    EXPECT_FALSE(exists(dir.path("plots/transition-003.svg")));
}

// A track left out with --skip-bad is not the one the transition before it goes to: tracks are
// numbered as they play.
TEST(cli, a_transition_goes_to_the_track_played_after_a_skipped_one) {
    temp_folder dir;
    // The bad file stands in the middle, so that numbering by argument and numbering by what plays
    // give different results.
    const std::vector<std::string> paths{dir.path("a.wav"), dir.path("broken.wav"), dir.path("c.wav")};
    write_audio(paths[0], concat({loud_signal(150000, 2, 44100, 1), silence(10000)}), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    write_text(paths[1], "not audio at all");
    write_audio(paths[2], loud_signal(150000, 2, 44100, 3), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const run_result run = render({"-q", "--skip-bad", "--report", dir.path("report.json"), "--plot", dir.path("plots"),
                                   paths[0], paths[1], paths[2], "-o", dir.path("mix.wav")});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string report = read_text(dir.path("report.json"));
    // Two tracks are left, which makes one join.
    EXPECT_EQ(json_int(report, "transitions", "\"totals\""), 1);
    EXPECT_EQ(json_int(report, "from", "\"transitions\""), 1);
    // c.wav is the third argument but the second track that plays, so the number is 2 and not 3.
    EXPECT_EQ(json_int(report, "to", "\"transitions\""), 2);
    // The path is searched for unescaped, which needs a folder whose name has no character that
    // JSON would escape.
    EXPECT_NE(report.find("\"to_path\": \"" + paths[2] + "\""), std::string::npos);
    const std::string svg = read_text(dir.path("plots/transition-001.svg"));
    EXPECT_NE(svg.find("c.wav"), std::string::npos);
    // The picture must not name the skipped file, which would mean that its label was taken from
    // the list of arguments.
    EXPECT_EQ(svg.find("broken.wav"), std::string::npos);
}

}  // namespace

// A next track that comes in one block starts and ends in the same call; its start still belongs
// to the transition before it.
TEST(cli, report_keeps_the_start_of_a_track_that_arrives_in_one_block) {
    // The three tracks play at a block size of 100000 frames: A's 300000 take three blocks, B's
    // 65000 and C's 63000 one each. For B the single call is thus the end of one join and the
    // beginning of the next.
    temp_folder dir;
    const std::vector<std::string> paths{dir.path("a.wav"), dir.path("b.wav"), dir.path("c.wav")};
    write_audio(paths[0], loud_signal(300000, 2, 44100, 1), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // B and C begin with silence and then go on at A's level, so the seamless rule joins them.
    write_audio(paths[1], concat({silence(5000), loud_signal(60000, 2, 44100, 2)}), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The silence is shorter than B's, so the two joins have different figures and a start
    // credited to the wrong join is noticed.
    write_audio(paths[2], concat({silence(3000), loud_signal(60000, 2, 44100, 3)}), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const run_result run = render({"-q", "--block-frames", "100000", "--report", dir.path("report.json"), paths[0],
                                   paths[1], paths[2], "-o", dir.path("mix.wav")});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string report = read_text(dir.path("report.json"));
    for (const auto& [join, dropped] : {std::pair{"\"from\": 1", 5000}, std::pair{"\"from\": 2", 3000}}) {
        // Cutting the report at the join's "from" makes the searches below begin in that join. If
        // the join is not in the report, substr throws and the test fails here.
        const std::string facts = report.substr(report.find(join));
        EXPECT_EQ(json_int(facts, "frames", "\"dropped_leading_silence\""), dropped) << join;
        EXPECT_TRUE(json_bool(facts, "seamless_cancelled")) << join;
        // Cut once more, so that the next searches begin inside the seamless test and not at an
        // earlier key of the join.
        const std::string test = facts.substr(facts.find("\"seamless_test\""));
        EXPECT_TRUE(json_bool(test, "seamless")) << join;
        EXPECT_NE(test.find("\"kind\": \"level\""), std::string::npos) << join;
    }
}

// The page's own browser test runs in the native build only; this one runs the same path under
// the sanitizers too.
// A track's `frames` is what it played, whether or not its file states a length: formats that state none
// (WMA, MP2, AC3) and a FLAC file cut short that --skip-bad plays as far as it decodes.
TEST(cli, report_gives_the_frames_each_track_played) {
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    temp_folder dir;
    // MP2 packs 1152 samples into a frame and AC3 1536, and 44117 is a multiple of neither. The
    // decoded lengths may therefore differ from the source, which is why no exact number is
    // expected of them below.
    write_audio(dir.path("a.wav"), loud_signal(44100 + 17), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // With the processor off nothing is trimmed or overlapped, so the tracks' frames must add up
    // to the output's.
    std::vector<std::string> args{"--set", "enabled=0", "-q", "--skip-bad", "-n", "--report", "-"};
    for (const char* codec : {"wmav2", "mp2", "ac3"}) {
        const std::string path = dir.path(std::string("a.") + codec);
        // For mp2 and ac3 ffmpeg's codec and container share a name; wmav2 is a codec name only,
        // and its container is asf.
        ASSERT_TRUE(run_encoder(std::string("ffmpeg -v error -y -i {in} -c:a ") + codec + " -f " +
                                    (codec[0] == 'w' ? "asf" : codec) + " {out}",
                                dir.path("a.wav"), path));
        args.push_back(path);
    }
    write_audio(dir.path("cut.flac"), loud_signal(200000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // The header of the halved file still states 200000 frames. A report that copied the stated
    // length would fail the comparison further down.
    std::filesystem::resize_file(dir.path("cut.flac"), std::filesystem::file_size(dir.path("cut.flac")) / 2);
    args.push_back(dir.path("cut.flac"));
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    std::int64_t played = 0;
    for (const nlohmann::json& track : report["tracks"]) {
        // A null, as for a length that is not known, is no integer and fails here before it is
        // read as a number.
        ASSERT_TRUE(track["frames"].is_number_integer()) << track;
        EXPECT_GT(track["frames"].get<std::int64_t>(), 0) << track;
        played += track["frames"].get<std::int64_t>();
    }
    EXPECT_EQ(report["tracks"].size(), 4u);
    // The cut file was added last, so it is the track at index 3.
    EXPECT_LT(report["tracks"][3]["frames"].get<std::int64_t>(), 200000);
    EXPECT_EQ(played, report["totals"]["output_frames"].get<std::int64_t>());
}

TEST(cli, review_page_has_a_card_two_clips_and_a_plot_per_join) {
    temp_folder dir;
    // No -q here, unlike in the tests above: the last check looks for the page's address among the
    // messages on standard error.
    std::vector<std::string> args{"--review", dir.path("review")};
    // The middle name would be markup if it reached the page as it is. It takes part in both
    // joins, so both cards have to escape it.
    for (const char* name : {"a.wav", "<b>&x.wav", "c.wav"}) {
        write_audio(dir.path(name), concat({loud_signal(400000, 2, 44100, 7), silence(10000)}),
                    SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        args.push_back(dir.path(name));
    }
    args.insert(args.end(), {"-o", dir.path("mix.wav")});
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;

    const std::string page = read_text(dir.path("review/index.html"));
    std::size_t cards = 0;
    // Going on from one character past the last find counts each opening tag once and ends when
    // none is left.
    for (std::size_t at = page.find("<section class=\"card\""); at != std::string::npos;
         at = page.find("<section class=\"card\"", at + 1))
        ++cards;
    EXPECT_EQ(cards, 2u);
    EXPECT_NE(page.find("&lt;b&gt;&amp;x.wav"), std::string::npos);
    EXPECT_EQ(page.find("<b>&x"), std::string::npos);
    for (const char* clip : {"join-01-made", "join-01-untouched", "join-02-made", "join-02-untouched"}) {
        const std::string bytes = read_text(dir.path(std::string("review/clips/") + clip + ".opus"));
        // Every Ogg page begins with these four bytes, so the clip is an Ogg file and not an empty
        // or failed one.
        EXPECT_EQ(bytes.rfind("OggS", 0), 0u) << clip;
        EXPECT_NE(page.find(std::string("src=\"clips/") + clip + ".opus\""), std::string::npos) << clip;
    }
    // All 9.297 s of the old track and 8 s of the new one; the made clip has 12 s before its join.
    EXPECT_NE(page.find("data-seconds=\"17.297\""), std::string::npos);
    // 12 s before the join and 8 s after it make 20. That much lead exists at the second join
    // alone: before the first one the mix can have no more than the first track's 410000 frames,
    // or 9.297 s at 44100 Hz.
    EXPECT_NE(page.find("data-seconds=\"20.000\""), std::string::npos);
    EXPECT_TRUE(exists(dir.path("review/plots/transition-001.svg")));
    EXPECT_NE(run.err.find("file://"), std::string::npos);
}

namespace {

// The report, the plot and the review card say whether a join was left alone and why, or, for
// tracks that share an album title, why not. Two FLAC tracks, the first ending in a pause of digital
// silence, each tagged as the case says.
struct album_report_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> first, second;
    // Arguments put in front of the others; empty where the defaults are to decide.
    std::vector<std::string> settings;
    int second_rate;
    bool left_alone;
    // The whole text expected under "album_rule", empty where the rule has nothing to tell, as for
    // two different albums.
    const char* reason;
};

TEST(cli, the_report_tells_why_a_join_was_left_alone_or_not) {
    using fields = std::vector<std::pair<std::string, std::string>>;
    const fields blue1{{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "1"}};
    // The number is written with a total, and the reason must still read it as track 2.
    const fields blue2{{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "2/9"}};
    // A join is expected to be left alone when album and artist agree and the second track comes
    // next, also across discs, or when the ending track's tag asks for it. The tag cases switch
    // tag_override on, and there the crossfade tag wins over a matching album. 9223372036854775807
    // is the largest signed 64-bit number, so finding the next track must work right up to it. The
    // twenty-digit numbers count as no number: the two equal tags are not taken for a repeated
    // track, and the reason names none.
    const album_report_case cases[] = {
        {"one album", blue1, blue2, {}, 44100, true, "same album: 'Blue' by Ann, track 1 \u2192 2"},
        {"discs",
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"DISCNUMBER", "1"}, {"TRACKNUMBER", "12"}},
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"DISCNUMBER", "2"}, {"TRACKNUMBER", "1"}},
         {},
         44100,
         true,
         "same album: 'Blue' by Ann, disc 1, track 12 \u2192 disc 2, track 1"},
        {"album artist",
         blue1,
         {{"ALBUM", "Blue"}, {"ARTIST", "Bob"}, {"TRACKNUMBER", "2"}},
         {},
         44100,
         false,
         "album artist differs"},
        {"not the next",
         blue1,
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "3"}},
         {},
         44100,
         false,
         "track 1 \u2192 3 is not the next track"},
        {"the largest 64-bit numbers",
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "9223372036854775806"}},
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "9223372036854775807"}},
         {},
         44100,
         true,
         "same album: 'Blue' by Ann, track 9223372036854775806 \u2192 9223372036854775807"},
        {"numbers beyond 64 bits are none",
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "99999999999999999999"}},
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "99999999999999999999"}},
         {},
         44100,
         true,
         "same album: 'Blue' by Ann"},
        {"rate", blue1, blue2, {}, 48000, false, "the sample rate changes"},
        {"rule off", blue1, blue2, {"--set", "album_gapless=0"}, 44100, false, "keeping albums gapless is off"},
        {"gapless tag",
         {{"MERIVANE", "gapless"}},
         {{"ALBUM", "Red"}},
         {"--set", "tag_override=1"},
         44100,
         true,
         "the ending track's MERIVANE tag 'gapless'"},
        {"crossfade tag",
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"MERIVANE", "crossfade,500"}},
         blue2,
         {"--set", "tag_override=1"},
         44100,
         false,
         "the ending track's MERIVANE tag 'crossfade,500' asks for a transition"},
        {"other albums", blue1, {{"ALBUM", "Red"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "2"}}, {}, 44100, false, ""},
    };
    for (const album_report_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        const std::string a = dir.path("a.flac"), b = dir.path("b.flac");
        // Silence on both sides of the join, 30000 frames here and 5000 in the second track, is
        // what a normal join would trim and drop. It makes a join that was not left alone differ
        // in length.
        const audio first = concat({loud_signal(120000, 2, 44100, 1), silence(30000)});
        const audio second = concat({silence(5000, 2, c.second_rate), loud_signal(90000, 2, c.second_rate, 2)});
        write_audio(a, first, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        write_audio(b, second, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        // Tags go into a file that already exists, so the audio is written first.
        ASSERT_TRUE(write_tags(a, c.first));
        ASSERT_TRUE(write_tags(b, c.second));
        std::vector<std::string> args{
            "-q", "--report", dir.path("report.json"), "--plot", dir.path("plots"), "--review", dir.path("review"), a,
            b,    "-o",       dir.path("mix.wav")};
        args.insert(args.begin(), c.settings.begin(), c.settings.end());
        const run_result run = render(args);
        ASSERT_EQ(run.status, 0) << run.err;

        const std::string report = read_text(dir.path("report.json"));
        EXPECT_EQ(json_bool(report, "left_alone", "\"transitions\""), c.left_alone);
        // The closing quote is part of the search, so the reason must match to its end, and an
        // empty one matches nothing but an empty one. The arrow is compared as it stands, so the
        // report must not write it as an escape.
        EXPECT_NE(report.find(std::string("\"album_rule\": \"") + c.reason + "\""), std::string::npos) << report;
        const std::string page = read_text(dir.path("review/index.html"));
        // Compared as two truth values, so the mark must be missing from the page when the join
        // was worked on.
        EXPECT_EQ(page.find("<b>Left alone</b>") != std::string::npos, c.left_alone);
        if (c.left_alone) {
            EXPECT_NE(read_text(dir.path("plots/transition-001.svg")).find("left alone"), std::string::npos);
            const audio mix = read_audio(dir.path("mix.wav"));
            // The inputs are read back from the files instead of using `first` and `second`, so
            // the rounding to 24 bits is on both sides.
            const audio whole = concat({read_audio(a), read_audio(b)});
            // Stops the test on unequal lengths, since the loop below indexes the mix by the size
            // of `whole`.
            ASSERT_EQ(mix.frames(), whole.frames());
            std::int64_t differing = 0;
            // A count gives one line with the extent of the damage, where a check per sample could
            // print thousands.
            for (std::size_t i = 0; i < whole.samples.size(); ++i) differing += mix.samples[i] != whole.samples[i];
            EXPECT_EQ(differing, 0) << "the join left alone is the two tracks back to back";
        }
    }
}

}  // namespace
