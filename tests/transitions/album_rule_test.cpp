// Albums stay whole: the rule that tells consecutive tracks of one album from their tags, and the
// join it leaves alone, which must give the two tracks' audio back to back, sample for sample.
#include "engine/album_rule.h"

#include <numbers>
#include <optional>

#include "player_api/track_info_impl.h"
#include "tests/transitions/transition_fixture.h"

namespace {

// Lengths in these tests are counted in frames at this rate, so `second / 2` is 22050 frames.
// `second` is signed 64-bit like the processor's own frame counts, which keeps the comparisons
// below free of mixed signs.
constexpr std::uint32_t cd_rate = 44100;
constexpr std::int64_t second = 44100;

// The tags go through a track info object, as the processor would meet them, and are added one by
// one in the order given. A name listed twice therefore becomes two values of one field, which the
// "only the first value counts" row depends on.
album_fields fields_of(const tag_fields& tags) {
    track_info_impl info;
    for (const auto& [name, value] : tags) info.add_value(name.c_str(), value.c_str());
    album_fields f;
    f.read_from(info);
    return f;
}

// The verdict is for playing `to` straight after `from`; swapping the two is a different case, as
// the "an earlier track" row shows.
struct rule_case {
    const char* what;
    tag_fields from;
    tag_fields to;
    album_verdict verdict;
};

TEST(album_rule, judges_from_the_tags) {
    // The starting point of the rows that change only the next track. It has no DISCNUMBER, so
    // those rows also run through the default of disc 1.
    const tag_fields a2{{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "2"}};
    // The rows fix an order of evidence: album ids decide when both sides have one, then title and
    // artist, and last the numbers. Numbers count only when both sides have them. The last rows
    // sit at the end of the signed 64-bit range: ...806 to ...807 is a step of one, but adding one
    // to ...807 would overflow, so no disc or track can come after it.
    const rule_case cases[] = {
        {"the next track",
         a2,
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "3"}},
         album_verdict::consecutive},
        {"names in any case, values trimmed, 3/12 is 3",
         {{"album", " Blue "}, {"Artist", "Ann\t"}, {"tracknumber", "2/12"}},
         {{"Album", "Blue"}, {"ARTIST", " Ann"}, {"TrackNumber", "3/12"}},
         album_verdict::consecutive},
        {"values are compared exactly",
         a2,
         {{"ALBUM", "blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "3"}},
         album_verdict::other_album},
        {"a track skipped",
         a2,
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "4"}},
         album_verdict::not_next_track},
        {"shuffle: an earlier track",
         a2,
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "1"}},
         album_verdict::not_next_track},
        {"the same track again",
         a2,
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "2"}},
         album_verdict::not_next_track},
        {"two albums of one name by different artists",
         a2,
         {{"ALBUM", "Blue"}, {"ARTIST", "Bob"}, {"TRACKNUMBER", "3"}},
         album_verdict::album_artist_differs},
        {"the album artist counts before the artist",
         {{"ALBUM", "Hits"}, {"ALBUM ARTIST", "Various"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "7"}},
         {{"ALBUM", "Hits"}, {"ALBUMARTIST", "Various"}, {"ARTIST", "Bob"}, {"TRACKNUMBER", "8"}},
         album_verdict::consecutive},
        {"no album title on either",
         {{"ARTIST", "Ann"}, {"TRACKNUMBER", "2"}},
         {{"ARTIST", "Ann"}, {"TRACKNUMBER", "3"}},
         album_verdict::other_album},
        {"no numbers: one album suffices",
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}},
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}},
         album_verdict::consecutive},
        {"a number on one side only", a2, {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}}, album_verdict::consecutive},
        {"a track number without digits counts as none",
         a2,
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "B1"}},
         album_verdict::consecutive},
        {"the first track of the next disc",
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"DISCNUMBER", "1/2"}, {"TRACKNUMBER", "12"}},
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"DISCNUMBER", "2/2"}, {"TRACKNUMBER", "1"}},
         album_verdict::consecutive},
        {"disc 1 when absent",
         a2,
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"DISCNUMBER", "1"}, {"TRACKNUMBER", "3"}},
         album_verdict::consecutive},
        {"the next number on another disc",
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"DISCNUMBER", "1"}, {"TRACKNUMBER", "5"}},
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"DISCNUMBER", "2"}, {"TRACKNUMBER", "6"}},
         album_verdict::not_next_track},
        {"track 1 two discs on",
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"DISCNUMBER", "1"}, {"TRACKNUMBER", "5"}},
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"DISCNUMBER", "3"}, {"TRACKNUMBER", "1"}},
         album_verdict::not_next_track},
        {"one album id under two titles",
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"MUSICBRAINZ_ALBUMID", "0a1b"}, {"TRACKNUMBER", "2"}},
         {{"ALBUM", "Blue (Deluxe)"},
          {"ARTIST", "Ann feat. Bob"},
          {"MUSICBRAINZ_ALBUMID", "0a1b"},
          {"TRACKNUMBER", "3"}},
         album_verdict::consecutive},
        {"two album ids under one title",
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"MUSICBRAINZ_ALBUMID", "0a1b"}, {"TRACKNUMBER", "2"}},
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"MUSICBRAINZ_ALBUMID", "9f8e"}, {"TRACKNUMBER", "3"}},
         album_verdict::album_id_differs},
        {"an id on one side only: the titles decide",
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"MUSICBRAINZ_ALBUMID", "0a1b"}, {"TRACKNUMBER", "2"}},
         {{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "3"}},
         album_verdict::consecutive},
        {"only the first value counts",
         {{"ALBUM", "Blue"}, {"ALBUM", "Red"}, {"ARTIST", "Ann"}},
         {{"ALBUM", "Red"}, {"ARTIST", "Ann"}},
         album_verdict::other_album},
        {"a number beyond 64 bits is none: one album suffices",
         {{"ALBUM", "Blue"}, {"TRACKNUMBER", "99999999999999999999999"}},
         {{"ALBUM", "Blue"}, {"TRACKNUMBER", "99999999999999999999999"}},
         album_verdict::consecutive},
        {"the largest 64-bit numbers follow each other",
         {{"ALBUM", "Blue"}, {"TRACKNUMBER", "9223372036854775806"}},
         {{"ALBUM", "Blue"}, {"TRACKNUMBER", "9223372036854775807"}},
         album_verdict::consecutive},
        {"nothing follows the largest",
         {{"ALBUM", "Blue"}, {"DISCNUMBER", "9223372036854775807"}, {"TRACKNUMBER", "9223372036854775807"}},
         {{"ALBUM", "Blue"}, {"DISCNUMBER", "9223372036854775807"}, {"TRACKNUMBER", "1"}},
         album_verdict::not_next_track},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the trace names
    // the row that failed.
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(judge_album_join(fields_of(c.from), fields_of(c.to)).verdict, c.verdict);
    }
    // The judgement also carries the numbers it read. "07" must come out as decimal 7, so that 8
    // is its successor; a parser that took the leading zero for octal would fail on numbers such
    // as "08".
    const album_judgement j = judge_album_join(fields_of({{"ALBUM", "X"}, {"DISCNUMBER", "2"}, {"TRACKNUMBER", "07"}}),
                                               fields_of({{"ALBUM", "X"}, {"DISCNUMBER", "2"}, {"TRACKNUMBER", "8"}}));
    EXPECT_EQ(j.from_disc, 2);
    EXPECT_EQ(j.from_track, 7);
    EXPECT_EQ(j.to_track, 8);
    // -1 stands for no number. The first value is one past the largest signed 64-bit number; the
    // second is 2^64 + 1, which would wrap round to a believable track 1 if the digits were added
    // up without an overflow check.
    for (const char* beyond : {"9223372036854775808", "18446744073709551617", "99999999999999999999/12"})
        EXPECT_EQ(leading_number_of(beyond), -1) << beyond;
    // The largest value itself is still a number, and the text after its digits ends the reading
    // without spoiling it.
    EXPECT_EQ(leading_number_of("9223372036854775807/x"), 9223372036854775807);
}

// A loud tone that falls away into real digital silence, and a next track that starts after silence:
// every step of a transition (trim, fade-out, overlap, fade-in, dropped lead silence) would change it.
std::vector<float> album_track(std::int64_t frames, std::uint32_t channels, double hz, std::int64_t lead,
                               std::int64_t trail) {
    // The buffer starts as all zeros, so the lead and the trail are exact digital silence and only
    // the tone between them has to be written. Samples are interleaved: with 2 channels and a lead
    // of 100 frames, the tone's first sample in channel 1 is at index 201.
    std::vector<float> s(static_cast<std::size_t>(lead + frames + trail) * channels, 0.0f);
    for (std::int64_t f = 0; f < frames; ++f) {
        // The factor goes from 1.0 down to just above 0.1, so the peak falls from 0.5 to about
        // 0.05. The tone still ends well above zero, which sets a sharp edge between it and the
        // trailing silence.
        const double fall = 1.0 - 0.9 * static_cast<double>(f) / frames;
        // Each channel runs 0.3 of a frame ahead of the one before, so swapped or merged channels
        // would show in a comparison. Channel 0 starts at sin(0), so a mono track begins with one
        // zero frame even when its lead is 0; the taken-back count further down relies on that.
        for (std::uint32_t c = 0; c < channels; ++c)
            s[static_cast<std::size_t>((lead + f) * channels + c)] =
                static_cast<float>(0.5 * fall * std::sin(2 * std::numbers::pi * hz * (f + 0.3 * c) / cd_rate));
    }
    return s;
}

// Members are built before the constructor's body runs, so `settings` has saved the values it
// found before the body overwrites them, and it puts them back when the fixture goes. Settings
// changed inside a test are undone the same way.
class album_joins : public ::testing::Test {
protected:
    album_joins() {
        // The settings at first start, the album rule among them.
        for (const setting_entry& e : setting_entries) set_setting_value(e, e.first_start);
        // Set here so that it is in force before any test makes its player. 2000 ms is 88200
        // frames at cd_rate, four times the half second of silence that the joins below have to
        // look back over.
        cfg_buffer_ms = 2000;
    }
    settings_guard settings;
    // Tests pass these by address and read their reference counts, so they must outlive the
    // players' use of them. Numbers 1 to 3 of one album make both joins between them consecutive;
    // `elsewhere` differs in its title already, so its number plays no part.
    player_track track1{tag_fields{{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "1"}}};
    player_track track2{tag_fields{{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "2"}}};
    player_track track3{tag_fields{{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "3"}}};
    player_track elsewhere{tag_fields{{"ALBUM", "Red"}, {"ARTIST", "Bob"}, {"TRACKNUMBER", "4"}}};

    // Plays `from`, a tone ending in half a second of silence, then the first block of `to` at `next_rate`,
    // through the driver as the player sends it; the join it settled.
    static const transition_record& join_onto(player& pl, player_track& from, player_track& to,
                                              std::uint32_t next_rate) {
        // Mono is fixed here, so the player passed in must be made with one channel. The tone
        // leaves 22050 silent frames at its end, which a join that is made trims and a join left
        // alone keeps.
        pl.play(album_track(3 * second, 1, 440.0, 0, second / 2), &from);
        owning_block_list list;
        const std::vector<float> next = album_track(4096, 1, 330.0, 0, 0);
        // The same samples are sent whatever the rate; only the rate they are labelled with
        // changes. The block goes straight to the processor because the player was made for a
        // single rate.
        list.append(next.data(), 4096, 1, next_rate);
        abort_callback_dummy abort;
        // This one call settles the join, so no stop is needed before the record is read. The
        // record belongs to `pl.dsp`, and the caller must keep `pl` alive while using it.
        pl.dsp.process(list, &to, 0, abort);
        return pl.dsp.last_transition();
    }
};

// Played in blocks of 1, 7 and 4096 frames, and long enough for the ring to wrap: the output is the
// decoded audio of the album's tracks back to back, with the buffer emptied at the joins or not.
TEST_F(album_joins, a_join_left_alone_is_the_tracks_back_to_back) {
    // The odd extra frames keep track ends off the block grid: `a` has 154473 frames, a multiple
    // of neither 7 nor 4096. The silences around the joins are there to be lost if any step of a
    // transition runs.
    const std::vector<float> a = album_track(3 * second + 123, 2, 440.0, 0, second / 2);
    const std::vector<float> b = album_track(2 * second + 7, 2, 330.0, second / 4, second / 3);
    const std::vector<float> c = album_track(5 * second, 2, 550.0, 100, 0);
    const std::vector<float> whole = concat({a, b, c});
    for (const bool empty_buffer : {false, true}) {
        for (const std::uint32_t block : {1u, 7u, 4096u}) {
            SCOPED_TRACE(testing::Message() << "blocks of " << block << (empty_buffer ? ", buffer emptied" : ""));
            // Settings are process-wide and are read by the processor, so this comes before the
            // player of this round is made.
            cfg_empty_buffer = empty_buffer;
            player pl(2, cd_rate, block);
            pl.play(a, &track1);
            pl.play(b, &track2);
            // Checked after each play, since the record then tells of the join just settled;
            // looking only at the end would miss the first join.
            EXPECT_TRUE(pl.dsp.last_transition().left_alone);
            EXPECT_EQ(pl.dsp.last_transition().rule, join_rule::left_alone_album);
            pl.play(c, &track3);
            EXPECT_TRUE(pl.dsp.last_transition().left_alone);
            pl.stop();
            // `b` opens with 11025 silent frames and `c` with 100, and none of them may be
            // skipped.
            EXPECT_EQ(pl.dsp.total_lead_dropped(), 0);
            // Sizes are compared first and end the test on a mismatch, as a shifted output would
            // make the sample comparison say nothing useful. The vectors are compared inside
            // EXPECT_TRUE so that a failure prints the message and not the samples.
            ASSERT_EQ(pl.out.size(), whole.size());
            EXPECT_TRUE(pl.out == whole) << "the album did not come back bit for bit";
            // After the stop the processor must have let go of every track it was handed, although
            // the player itself still exists.
            EXPECT_EQ(track1.references() + track2.references() + track3.references(), 0);
        }
    }
}

// Into an album from another one: that join is made as usual, and the pending overlap region of it
// that the album's next track does not reach plays as it is before that track.
TEST_F(album_joins, only_the_joins_inside_the_album_are_left_alone) {
    // Mode 1 with a 1000 ms crossfade asks for an overlap of about 44100 frames, twice the 22050
    // frames of `a`, so `a` ends while part of the overlap region is still waiting.
    cfg_mode = 1;
    cfg_crossfade_ms = 1000;
    const std::vector<float> x = album_track(4 * second, 1, 220.0, 0, 0);
    const std::vector<float> a = album_track(second / 2, 1, 440.0, 0, 0);  // shorter than the crossfade
    const std::vector<float> b = album_track(2 * second, 1, 330.0, 0, 0);
    player pl(1, cd_rate);
    pl.play(x, &elsewhere);
    pl.play(a, &track1);
    EXPECT_FALSE(pl.dsp.last_transition().left_alone);
    EXPECT_EQ(pl.dsp.last_transition().album.verdict, album_verdict::other_album);
    // Copied as a number because the next play settles another join, and last_transition() then
    // tells of that one.
    const std::int64_t overlap = pl.dsp.last_transition().overlap_frames;
    // A precondition of the test: with an overlap no longer than `a`, nothing would be left to
    // take back. Tracks here are mono, so `size()` is also the number of frames.
    ASSERT_GT(overlap, static_cast<std::int64_t>(a.size()));
    pl.play(b, &track2);
    const transition_record& r = pl.dsp.last_transition();
    EXPECT_TRUE(r.left_alone);
    // A's first frame, a zero, was dropped as leading silence; B's, also a zero, is played.
    EXPECT_EQ(pl.dsp.total_lead_dropped(), 1);
    // With an overlap of 44100 frames, for example, `a` supplies 22050 - 1 = 22049 of them after
    // its dropped zero, and 44100 - 22049 = 22051 frames are taken back.
    EXPECT_EQ(r.taken_back_frames, overlap - static_cast<std::int64_t>(a.size()) + 1);
    pl.stop();
    // Whatever the first join made of X's tail and A, B follows it untouched.
    const std::size_t b_at = pl.out.size() - b.size();
    // `b` must be the very end of the output, so the comparison starts `b.size()` samples before
    // it. That holds only after the stop has brought out what the processor still held.
    EXPECT_TRUE(std::equal(b.begin(), b.end(), pl.out.begin() + static_cast<std::ptrdiff_t>(b_at)));
    // 176400 + 88200 = 264600 frames: `a` adds no length, because all of it lies over the tail of
    // `x`.
    EXPECT_EQ(pl.frames_out(), static_cast<std::int64_t>(x.size() + b.size())) << "A was mixed onto X's tail";
}

// `left_alone` says what happened and `rule` says why. Both are checked because several different
// reasons lead to a join being made.
struct decision_case {
    const char* what;
    bool album_rule;
    bool tag_override;
    const char* tag;  // the ending track's MERIVANE value, or null
    bool other_album;
    std::uint32_t next_rate;
    bool left_alone;
    join_rule rule;
};

TEST_F(album_joins, tags_settings_and_formats_decide) {
    // Read together, the rows give the order of precedence. A tag asking for a transition wins
    // over the album rule and over "gapless" in the same tag; a change of format defeats both the
    // gapless tag and the rule. Keywords are found in any case and inside other words' company, as
    // in "Keep it GAPLESS". With the override off the tag is ignored, and with the rule off as
    // well the join is not judged.
    const decision_case cases[] = {
        {"album, rule on", true, false, nullptr, false, cd_rate, true, join_rule::left_alone_album},
        {"album, rule off", false, false, nullptr, false, cd_rate, false, join_rule::not_judged},
        {"other album", true, false, nullptr, true, cd_rate, false, join_rule::album_verdict},
        {"album, but the sample rate changes", true, false, nullptr, false, 48000, false, join_rule::format_changes},
        {"gapless tag, other album", true, true, "gapless", true, cd_rate, true, join_rule::left_alone_tag},
        {"gapless tag, rule off", false, true, "Keep it GAPLESS", true, cd_rate, true, join_rule::left_alone_tag},
        {"gapless tag, override off", false, false, "gapless", true, cd_rate, false, join_rule::not_judged},
        {"gapless tag, the rate changes", false, true, "gapless", true, 48000, false, join_rule::format_changes},
        {"crossfade tag inside an album", true, true, "crossfade,2000", false, cd_rate, false,
         join_rule::tag_transition},
        {"overlap beats gapless", true, true, "gapless overlap", false, cd_rate, false, join_rule::tag_transition},
        {"a tag with no keyword leaves it to the rule", true, true, "none", false, cd_rate, true,
         join_rule::left_alone_album},
        {"crossfade tag, override off: the rule decides", true, false, "crossfade", false, cd_rate, true,
         join_rule::left_alone_album},
    };
    for (const decision_case& c : cases) {
        SCOPED_TRACE(c.what);
        cfg_album_gapless = c.album_rule;
        cfg_tag_override = c.tag_override;
        // The same fields as `track1`, built anew for each row so that a MERIVANE value can be
        // added without reaching the next row.
        tag_fields ending{{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "1"}};
        if (c.tag) ending.emplace_back("MERIVANE", c.tag);
        player_track from(ending);
        player_track& to = c.other_album ? elsewhere : track2;
        player pl(1, cd_rate);
        const transition_record& r = join_onto(pl, from, to, c.next_rate);
        EXPECT_EQ(r.left_alone, c.left_alone);
        EXPECT_EQ(r.rule, c.rule);
        // A join that is made removes exactly the 22050 silent frames, with no frame of the tone;
        // one left alone removes none.
        EXPECT_EQ(r.trimmed_frames, c.left_alone ? 0 : second / 2);
    }
}

// There is no separate `left_alone` column: the test works it out from `rule`.
struct sheet_case {
    const char* what;
    bool album_rule;
    const char* tag;  // the ending track's MERIVANE value, or null
    track_location from;
    std::optional<track_location> to;  // none: the new track's player tells nothing
    std::uint32_t next_rate;
    join_rule rule;
};

// Neighbours in one cue sheet, as the player locates them, are one recording whatever their tags say; the
// tags decide every other join, and with the rule off the sheet changes nothing.
TEST_F(album_joins, neighbours_in_one_cue_sheet_are_one_recording) {
    // The fields are path, subsong and whether the file is a cue sheet. A join counts as inside a
    // sheet only if the path is the same, the subsong goes up by one and the flag is set; the rows
    // below break these one at a time.
    const track_location sheet3{"/music/album.cue", 3, true};
    const track_location sheet4{"/music/album.cue", 4, true};
    // Where the sheet gives no answer the tags are judged and find two albums, hence
    // `album_verdict` in those rows. A transition tag, a gapless tag and a change of rate all come
    // before the sheet.
    const sheet_case cases[] = {
        {"the next track of the sheet", true, nullptr, sheet3, sheet4, cd_rate, join_rule::left_alone_sheet},
        {"the rule off", false, nullptr, sheet3, sheet4, cd_rate, join_rule::not_judged},
        {"a track skipped", true, nullptr, sheet3, track_location{"/music/album.cue", 5, true}, cd_rate,
         join_rule::album_verdict},
        {"the track before", true, nullptr, sheet4, sheet3, cd_rate, join_rule::album_verdict},
        {"the same places in another sheet", true, nullptr, sheet3, track_location{"/music/other.cue", 4, true},
         cd_rate, join_rule::album_verdict},
        {"subsongs of a file that is no sheet", true, nullptr, track_location{"/music/game.nsf", 3, false},
         track_location{"/music/game.nsf", 4, false}, cd_rate, join_rule::album_verdict},
        {"the new track's player tells nothing", true, nullptr, sheet3, std::nullopt, cd_rate,
         join_rule::album_verdict},
        {"a crossfade tag still asks for its transition", true, "crossfade", sheet3, sheet4, cd_rate,
         join_rule::tag_transition},
        {"a gapless tag says so first", true, "gapless", sheet3, sheet4, cd_rate, join_rule::left_alone_tag},
        {"a file per track that changes rate", true, nullptr, sheet3, sheet4, 48000, join_rule::format_changes},
    };
    for (const sheet_case& c : cases) {
        SCOPED_TRACE(c.what);
        cfg_album_gapless = c.album_rule;
        // On for every row, so the tag column takes effect wherever it is filled.
        cfg_tag_override = true;
        // Tags of two albums: only the sheet can make the join one to leave alone.
        tag_fields ending{{"ALBUM", "Blue"}, {"ARTIST", "Ann"}, {"TRACKNUMBER", "1"}};
        if (c.tag) ending.emplace_back("MERIVANE", c.tag);
        player_track from(ending);
        from.set_location(c.from.path, c.from.subsong, c.from.cue_sheet);
        player_track to(tag_fields{{"TITLE", "Another"}});
        // Left unset for the row without a location, so the processor gets nothing to compare with
        // the sheet of the ending track.
        if (c.to) to.set_location(c.to->path, c.to->subsong, c.to->cue_sheet);
        player pl(1, cd_rate);
        const transition_record& r = join_onto(pl, from, to, c.next_rate);
        EXPECT_EQ(r.rule, c.rule);
        const bool alone = c.rule == join_rule::left_alone_sheet || c.rule == join_rule::left_alone_tag;
        EXPECT_EQ(r.left_alone, alone);
        EXPECT_EQ(r.trimmed_frames, alone ? 0 : second / 2);
        // No stop was sent here: both tracks are already released by the time the join is settled.
        EXPECT_EQ(from.references() + to.references(), 0);
    }
}

// The rule off, album tags make no difference: the joins are those of untagged tracks.
TEST_F(album_joins, with_the_rule_off_an_album_is_joined_as_any_tracks) {
    const std::vector<float> a = album_track(3 * second, 2, 440.0, 0, second / 2);
    const std::vector<float> b = album_track(2 * second, 2, 330.0, second / 4, 0);
    // Played without a track, so there are no tags to judge. Both players use blocks of 1000
    // frames, so the tags and the rule are the only differences between the two runs.
    player untagged(2, cd_rate, 1000);
    untagged.play(a);
    untagged.play(b);
    untagged.stop();
    // Changed only after the untagged run has stopped, because the setting is shared by every
    // processor in the process.
    cfg_album_gapless = false;
    player album(2, cd_rate, 1000);
    album.play(a, &track1);
    album.play(b, &track2);
    album.stop();
    EXPECT_FALSE(album.dsp.last_transition().left_alone);
    EXPECT_TRUE(album.out == untagged.out);
    // Without this check the test would also pass if both runs had simply put the tracks back to
    // back. Both sides count interleaved samples: 308700 + 198450 = 507150 is the length with
    // nothing trimmed.
    EXPECT_LT(album.out.size(), a.size() + b.size()) << "the silence between the tracks was trimmed";
}

}  // namespace
