// merivane-render at its edges, run as a user runs it: odd settings files, outputs that
// cannot all be written, samples that are not numbers, values no control can set, names
// that are not text. Each case gives the command, the exit status, what standard error
// must say (and must not), and exactly which new entries are on disk afterwards.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "cli/input/tag_reader.h"
#include "cli_test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Float files keep samples as they are written, so the cases can store NaN and infinities in an
// input and compare the mix with the expected samples for exact equality.
constexpr int wav_f32 = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// The cases fill this by position, so the order of the fields matters. The last two have defaults
// and may be left out, but a case that sets memory_limit must first write nullptr for check.
struct edge_case {
    const char* name;
    // Goes into the name of the test, as in "item4_set_negative_mode", so that the cases of one
    // item can be picked with a filter.
    int item;                                   // the point of the robustness list the case stands for
    // Runs before the folder is listed, so what it writes does not count as made by the run. It
    // may use a.wav, b.wav and mono.wav, which exist by then.
    std::function<void(temp_folder&)> prepare;  // inputs besides a.wav, b.wav (stereo) and mono.wav
    std::vector<std::string> args;              // "@x" stands for the folder's entry x, here and below
    int status;
    std::vector<std::string> err_has;    // each must appear in standard error
    std::vector<std::string> err_lacks;  // none may appear
    // Compared as a whole list, so the order counts. Folders are entries too: a run that makes
    // plots/transition-001.svg also lists "plots". An empty list means the run must add nothing.
    std::vector<std::string> made;       // every entry the run adds to the folder, sorted
    std::function<void(const temp_folder&, const run_result&)> check = nullptr;  // what else must hold
    // A case with a limit is skipped in builds with the address or thread sanitizer.
    std::uint64_t memory_limit = 0;  // bytes of address space for the run, 0 for no limit
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter;
// without it, a failure would show the bytes of the struct.
void PrintTo(const edge_case& c, std::ostream* os) { *os << c.name; }

// Each '@' is replaced wherever it stands, not just at the start, so "warning: @cut.cfg: ends"
// gets the path in its middle. An argument or expected message therefore cannot contain a literal
// '@'.
std::string expand(const temp_folder& dir, std::string text) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.path(""));
    return text;
}

// Compares names only and keeps the order of `after`. A file that the run removes or overwrites
// does not show up here; a case that cares about contents reads the file in its check.
std::vector<std::string> added(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> made;
    for (const std::string& e : after)
        if (std::find(before.begin(), before.end(), e) == before.end()) made.push_back(e);
    return made;
}

// A callable that does nothing, not nullptr: the test calls prepare without testing it first, and
// calling an empty std::function throws.
const auto nothing = [](temp_folder&) {};

// A file cut off in the middle: its header still announces the whole length.
void write_cut_flac(const std::string& path) {
    write_audio(path, loud_signal(200000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // Multiplies before dividing, since 6 / 10 alone would be 0 in integers. About 60% of the
    // bytes remain, so the file opens and the error comes only while decoding, after the run has
    // begun its work.
    fs::resize_file(path, fs::file_size(path) * 6 / 10);
}

// A stored settings file as the tool saves it, with `only_full_tail` on and mode "Crossfade".
std::string stored_settings(temp_folder& dir) {
    // The tool itself writes the file, so the cases that damage it start from real records. It
    // leaves full.cfg in the folder, which is why it is called from prepare, before the folder is
    // listed.
    const run_result run =
        render({"--set", "only_full_tail=on", "--set", "mode=crossfade", "--save-config", dir.path("full.cfg")});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_text(dir.path("full.cfg"));
}

// `bytes` with the value of the record of the setting whose identifier begins with `id` replaced.
std::string with_value(std::string bytes, const std::string& id, std::int32_t value) {
    // The identifier opens its record and the value starts 20 bytes after it, which agrees with
    // the 21-byte records of the on/off settings: 20 bytes and a value of one byte. Only settings
    // with a value of four bytes may be changed here, or the write would run into the next record.
    const std::size_t at = bytes.find(id);
    EXPECT_NE(at, std::string::npos);
    // Lowest byte first: 99 is stored as 63 00 00 00 in hexadecimal. The length of the file stays
    // the same, so the value is the only thing that differs from what the tool saved.
    for (int i = 0; i < 4; ++i) bytes[at + 20 + i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
    return bytes;
}

// Every frame of the inputs is in the mix but those trimmed, dropped as leading silence, or overlapped.
void expect_frames_add_up(const json& report) {
    // Frames are summed without regard to their rate, so this suits only reports whose tracks
    // share one rate; both callers use inputs at 44100 Hz. Inputs of 60000, 10000 and 60000 frames
    // give 130000, and each frame missing from the output must be accounted for by one of the
    // three totals.
    std::int64_t in = 0;
    for (const json& track : report["tracks"]) in += track["frames"].get<std::int64_t>();
    const json& totals = report["totals"];
    EXPECT_EQ(totals["output_frames"].get<std::int64_t>(),
              in - totals["trimmed_trailing_silence"]["frames"].get<std::int64_t>() -
                  totals["lead_silence_dropped_frames"].get<std::int64_t>() -
                  totals["overlapped"]["frames"].get<std::int64_t>())
        << totals;
}

// Files of the folder opened for writing and closed again, from `watch_for_writes` on (inotify).
int write_watch = -1;

// Must be called last in prepare, since each file written after it counts. The descriptor goes
// through write_watch because prepare and check are separate callbacks; the events wait in the
// kernel until files_closed_after_writing reads them.
void watch_for_writes(const temp_folder& dir) {
    // IN_NONBLOCK lets the later read loop end when the queue is empty, where it would otherwise
    // wait for another event.
    write_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(write_watch, 0);
    // IN_CLOSE_WRITE comes when a file that was open for writing is closed, even if nothing was
    // written to it; closing one opened for reading does not raise it. IN_MOVED_TO catches a
    // temporary renamed to its final name. The watch covers the folder itself, not its subfolders.
    ASSERT_GE(::inotify_add_watch(write_watch, dir.path("").c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
}

// The names closed after writing (a temporary counts under the name it was renamed to), sorted, once each.
std::vector<std::string> files_closed_after_writing() {
    std::vector<std::string> names;
    // The buffer is read as inotify_event structures, so it needs their alignment.
    alignas(inotify_event) char buffer[1 << 16];
    // One read can return several events, and the loop reads again until the queue is empty, when
    // the non-blocking read gives -1.
    for (ssize_t n; (n = ::read(write_watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            // The name is padded with null bytes to `len`, so it is taken up to the first null. An
            // event about the folder itself has no name and a `len` of 0.
            const std::string name = event->len ? event->name : "";
            // Temporaries are left out here; the file they become is counted through its
            // IN_MOVED_TO event.
            if (name.find(".part-") == std::string::npos) names.push_back(name);
            // Steps by the padded length, not the length of the name, or the next event would be
            // read from the middle of the padding.
            at += sizeof(inotify_event) + event->len;
        }
    ::close(write_watch);
    // Sorted first because std::unique drops only neighbouring duplicates. A file closed several
    // times is then listed once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Stereo audio with a NaN, +infinity and -infinity among its samples.
audio with_non_finite() {
    // The samples are interleaved, so 10 and 11 are the left and right of frame 5, and 5001 is the
    // right of frame 2500. The seed is fixed because the check builds the same signal again to
    // work out what the mix must hold.
    audio a = loud_signal(20000, 2, 44100, 7);
    a.samples[10] = std::numeric_limits<float>::quiet_NaN();
    a.samples[11] = std::numeric_limits<float>::infinity();
    a.samples[5001] = -std::numeric_limits<float>::infinity();
    return a;
}

// An output name 1 byte short of the usual 255-byte limit, too long for a temporary name with a suffix.
std::string long_name() { return std::string(250, 'n').append(".wav"); }

json parsed(const std::string& text) {
    // With the last argument false, bad JSON gives a discarded value instead of an exception, so
    // the failure can show the start of the text. The parser also refuses strings that are not
    // valid UTF-8, which the cases with odd names rely on.
    const json doc = json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not valid JSON:\n" << text.substr(0, 400);
    return doc;
}

class edges : public ::testing::TestWithParam<edge_case> {};

TEST_P(edges, answer_clearly_and_leave_all_files_or_none) {
    // The order of the steps matters: the common inputs, then the case's own, then the listing of
    // the folder, then the run. Taking the listing any earlier would count the inputs as entries
    // made by the run.
    const edge_case& c = GetParam();
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(60000, 2, 44100, 1), wav_f32);
    write_audio(dir.path("b.wav"), loud_signal(60000, 2, 44100, 2), wav_f32);
    // One channel where the others have two: a mix cannot go on in the same file across this
    // change, so the cases that play it after a stereo track expect a second part, mix.2.wav.
    write_audio(dir.path("mono.wav"), loud_signal(30000, 1, 44100, 3), wav_f32);
    c.prepare(dir);
    const std::vector<std::string> before = dir.tree();
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(dir, a));

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Stands before the run because GTEST_SKIP returns from the test at once.
    if (c.memory_limit) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address space limit";
#endif
    const run_result run = render(args, false, c.memory_limit);

    EXPECT_EQ(run.status, c.status) << run.err;
    // The expected texts are expanded like the arguments, since messages name files by the full
    // path they were given.
    for (const std::string& part : c.err_has)
        EXPECT_NE(run.err.find(expand(dir, part)), std::string::npos) << "'" << part << "' not in:\n" << run.err;
    for (const std::string& part : c.err_lacks)
        EXPECT_EQ(run.err.find(expand(dir, part)), std::string::npos) << "'" << part << "' in:\n" << run.err;
    // Checked for failed runs too, where an empty `made` shows that no mix, report, plot folder or
    // temporary was left behind.
    EXPECT_EQ(added(before, dir.tree()), c.made);
    // The checks above are EXPECT and do not stop the test, so this also runs after a wrong status
    // and may meet files that are missing.
    if (c.check) c.check(dir, run);
}

// The function at the end builds each test's name from item and name. GoogleTest wants these names
// unique and made of letters, digits and underscores, so a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(
    cli, edges,
    ::testing::Values(
        // 1: settings files that are none, or damaged ones.
        edge_case{"config_is_a_device",
                  1,
                  nothing,
                  {"--config", "/dev/zero", "--print-settings"},
                  1,
                  {"/dev/zero: not a settings file: it is a device"},
                  {},
                  {}},
        edge_case{"config_far_too_large",
                  1,
                  [](temp_folder& d) { write_text(d.path("big.cfg"), std::string(1 << 20, 'x')); },
                  {"--config", "@big.cfg", "-o", "@mix.wav", "@a.wav"},
                  1,
                  {"@big.cfg: not a settings file: its 1048576 bytes are far more than one holds"},
                  {},
                  {}},
        edge_case{"config_cut_inside_a_record",
                  1,
                  // Newest first: seamless_test of 24 bytes, album_gapless and only_full_tail of 21
                  // each, then fadein_param.
                  [](temp_folder& d) { write_text(d.path("cut.cfg"), stored_settings(d).substr(0, 75)); },
                  {"--config", "@cut.cfg", "--print-settings"},
                  0,
                  {"warning: @cut.cfg: ends at byte 75 inside record 4 (from byte 66)"},
                  {},
                  {},
                  [](const temp_folder&, const run_result& run) {
                      // The record before the break loads, the later ones keep their values.
                      EXPECT_EQ(printed_value(run.out, "only_full_tail"), "1");
                      // The file was saved with mode=crossfade, which is 1. The 0 shows that its
                      // record, behind the cut, was not loaded, while only_full_tail, in the third
                      // record and complete at byte 66, was.
                      EXPECT_EQ(printed_value(run.out, "mode"), "0");
                  }},
        edge_case{"config_holds_no_record",
                  1,
                  [](temp_folder& d) { write_text(d.path("empty.cfg"), ""); },
                  {"--config", "@empty.cfg", "--print-settings"},
                  0,
                  {"warning: @empty.cfg: holds no settings record (0 bytes)"},
                  {},
                  {}},
        // 2: a run leaves all its files or none.
        edge_case{"later_part_is_a_folder",
                  2,
                  [](temp_folder& d) { fs::create_directory(d.path("mix.2.wav")); },
                  {"@a.wav", "@mono.wav", "-o", "@mix.wav"},
                  1,
                  {"@mix.2.wav: cannot write: is a directory"},
                  {},
                  {}},
        edge_case{"stored_settings_wait_for_the_run",
                  2,
                  nothing,
                  {"--save-config", "@s.cfg", "@a.wav", "@missing.wav", "-o", "@mix.wav"},
                  1,
                  {"@missing.wav: no such file"},
                  {},
                  {}},
        edge_case{"plot_folder_of_a_failed_run",
                  2,
                  [](temp_folder& d) { write_cut_flac(d.path("cut.flac")); },
                  {"--plot", "@plots/deep", "--report", "@r.json", "@a.wav", "@cut.flac", "@b.wav", "-o", "@mix.wav"},
                  1,
                  {"@cut.flac: decode error at "},
                  {},
                  {}},
        edge_case{"report_named_like_the_mix",
                  2,
                  nothing,
                  {"@a.wav", "-o", "@mix.wav", "--report", "@./mix.wav"},
                  1,
                  {"mix.wav: is named for two outputs of the run"},
                  {},
                  {}},
        edge_case{"every_file_of_a_good_run",
                  2,
                  nothing,
                  {"-q", "@a.wav", "@b.wav", "@mono.wav", "--report", "@r.json", "--plot", "@plots", "--save-config",
                   "@s.cfg", "-o", "@mix.wav"},
                  0,
                  {},
                  {"part-"},
                  {"mix.2.wav", "mix.wav", "plots", "plots/transition-001.svg", "plots/transition-002.svg", "r.json",
                   "s.cfg"}},
        edge_case{
            "report_to_standard_output",
            2,
            nothing,
            {"-q", "@a.wav", "@b.wav", "--report", "-", "-o", "@mix.wav"},
            0,
            {},
            {},
            {"mix.wav"},
            [](const temp_folder&, const run_result& run) { EXPECT_EQ(parsed(run.out)["totals"]["transitions"], 1); }},
        edge_case{"report_and_mix_both_to_standard_output",
                  2,
                  nothing,
                  {"@a.wav", "--report", "-", "-o", "-"},
                  2,
                  {"--report -: standard output already carries the mix"},
                  {},
                  {}},
        // 3: samples that are not numbers.
        edge_case{"nan_and_infinities_in_a_float_file",
                  3,
                  [](temp_folder& d) { write_audio(d.path("odd.wav"), with_non_finite(), wav_f32); },
                  {"--set", "enabled=0", "@a.wav", "@odd.wav", "--report", "@r.json", "-o", "@mix.wav"},
                  0,
                  {"warning: @odd.wav: 3 samples that were not a number or infinite replaced (NaN by 0, "
                   "infinity by full scale)"},
                  {"@a.wav: "},
                  {"mix.wav", "r.json"},
                  [](const temp_folder& d, const run_result& run) {
                      // Counts all the lines of standard error. Searching for the warning would
                      // also succeed if it were printed once for each of the three samples; the
                      // count would not.
                      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 4) << "one warning:\n" << run.err;
                      // Built from the same signal, with the three samples set to what the warning
                      // promises. They have to be replaced before comparing, since a NaN is not
                      // equal even to itself.
                      audio expected = with_non_finite();
                      expected.samples[10] = 0.0f;
                      expected.samples[11] = 1.0f;
                      expected.samples[5001] = -1.0f;
                      const audio mix = read_audio(d.path("mix.wav"));
                      // With enabled=0 the tracks follow each other without overlap: 60000 frames
                      // of a.wav, then 20000 of odd.wav, 80000 in all. ASSERT stops here on a
                      // wrong length, before the slice that depends on it.
                      ASSERT_EQ(mix.frames(), 60000 + expected.frames());
                      EXPECT_EQ(slice(mix, 60000, expected.frames()).samples, expected.samples);
                      const json report = parsed(read_text(d.path("r.json")));
                      // The count is kept for each track, so the clean neighbour must show 0. It
                      // counts samples, not frames: two of the three are in the same frame.
                      EXPECT_EQ(report["tracks"][0]["non_finite_replaced"], 0);
                      EXPECT_EQ(report["tracks"][1]["non_finite_replaced"], 3);
                  }},
        edge_case{"nan_into_a_flac_mix",
                  3,
                  [](temp_folder& d) { write_audio(d.path("odd.wav"), with_non_finite(), wav_f32); },
                  {"@odd.wav", "@b.wav", "-o", "@mix.flac"},
                  0,
                  {"warning: @odd.wav: 3 samples"},
                  {"No Error"},
                  {"mix.flac"}},
        // 4: values no control can set.
        edge_case{"set_mode_beyond_the_table",
                  4,
                  nothing,
                  {"--set", "mode=99", "--print-settings"},
                  2,
                  {"--set mode: '99' is out of range; use 0 to 1 (Overlap, Crossfade)"},
                  {},
                  {}},
        edge_case{
            "set_negative_mode", 4, nothing, {"--set", "mode=-1"}, 2, {"'-1' is out of range; use 0 to 1"}, {}, {}},
        edge_case{"set_curve_beyond_the_table",
                  4,
                  nothing,
                  {"--set", "fadeout_curve=99"},
                  2,
                  {"'99' is out of range; use 0 to 2 (Linear, Const dB/s, S-curve)"},
                  {},
                  {}},
        edge_case{"set_negative_fade_length",
                  4,
                  nothing,
                  {"--set", "fadeout_ms=-1000", "@a.wav", "-o", "@mix.wav"},
                  2,
                  {"--set fadeout_ms: '-1000' is out of range; use 10 to 20000 ms"},
                  {},
                  {}},
        edge_case{"set_negative_crossfade",
                  4,
                  nothing,
                  {"--set", "crossfade_ms=-1"},
                  2,
                  {"--set crossfade_ms: '-1' is out of range; use 10 to 20000 ms"},
                  {},
                  {}},
        edge_case{"set_beyond_an_int",
                  4,
                  nothing,
                  {"--set", "buffer_ms=99999999999"},
                  2,
                  {"--set buffer_ms: '99999999999' is out of range; use 10 to 20000 ms"},
                  {"integer"},
                  {}},
        edge_case{"stored_value_beyond_the_table_loads_with_a_warning",
                  4,
                  [](temp_folder& d) {
                      // Overwrites the saved 1 of mode with 99. On the command line such a value
                      // ends the run with status 2; from a file it is loaded with a warning, and
                      // --print-settings shows it unchanged.
                      write_text(d.path("odd.cfg"), with_value(stored_settings(d), "\xdc\x78\xc0\x24", 99));
                  },
                  {"--config", "@odd.cfg", "--print-settings"},
                  0,
                  {"warning: @odd.cfg: mode 99 is out of range, 0 to 1 (Overlap, Crossfade)"},
                  {},
                  {},
                  [](const temp_folder&, const run_result& run) { EXPECT_EQ(printed_value(run.out, "mode"), "99"); }},
        edge_case{"look_ahead_too_large_to_allocate",
                  4,
                  [](temp_folder& d) { write_audio(d.path("wide.wav"), silence(1000, 32, 768000), wav_f32); },
                  {"--set", "buffer_ms=20000", "@a.wav", "@wide.wav", "-o", "@mix.wav"},
                  1,
                  {"buffer_ms 20000: a look-ahead of 20000 ms at 768000 Hz, 32 channels needs 1875 MB"},
                  {"@wide.wav"},
                  {},
                  nullptr,
                  std::uint64_t{1} << 30},
        // 5: the report says what happened.
        edge_case{"seamless_join_cancels_the_overlap",
                  5,
                  nothing,
                  {"-q", "@a.wav", "@b.wav", "--report", "@r.json", "--plot", "@plots", "-o", "@mix.wav"},
                  0,
                  {},
                  {},
                  {"mix.wav", "plots", "plots/transition-001.svg", "r.json"},
                  [](const temp_folder& d, const run_result&) {
                      const json report = parsed(read_text(d.path("r.json")));
                      const json& t = report["transitions"][0];
                      // ASSERT, because the comparisons below mean something only if the overlap
                      // was cancelled.
                      ASSERT_TRUE(t["seamless_cancelled"]) << t;
                      EXPECT_EQ(t["overlap"]["frames"], 0);
                      // Shows that there was an overlap to cancel; without this, a transition that
                      // never planned one would pass as well.
                      EXPECT_GT(t["prepared_overlap"]["frames"], 0);
                      // Without the overlap the next track starts later by its whole length. For
                      // example, an overlap of 2000 frames prepared to join at frame 58000 becomes
                      // a join at 60000.
                      EXPECT_EQ(t["join_frame"], t["prepared_join_frame"].get<std::int64_t>() +
                                                     t["prepared_overlap"]["frames"].get<std::int64_t>());
                      expect_frames_add_up(report);
                      const std::string svg = read_text(d.path("plots/transition-001.svg"));
                      // The plot must show the overlap that took place, 0 ms, and not the one that
                      // was prepared.
                      EXPECT_NE(svg.find("overlap 0 ms ("), std::string::npos) << svg.substr(0, 2000);
                  }},
        edge_case{"next_track_shorter_than_the_crossfade",
                  5,
                  [](temp_folder& d) { write_audio(d.path("short.wav"), loud_signal(10000, 2, 44100, 9), wav_f32); },
                  {"-q", "--set", "mode=crossfade", "--set", "crossfade_ms=1000", "--set", "no_overlap_seamless=0",
                   "@a.wav", "@short.wav", "@b.wav", "--report", "@r.json", "-o", "@mix.wav"},
                  0,
                  {},
                  {},
                  {"mix.wav", "r.json"},
                  [](const temp_folder& d, const run_result&) {
                      const json report = parsed(read_text(d.path("r.json")));
                      const json& t = report["transitions"][0];
                      // The crossfade of 1000 ms is 44100 frames at this rate, but short.wav has
                      // only 10000, so more is prepared than the track can fill. The case turns
                      // no_overlap_seamless off, so the overlap is not cancelled as in the case
                      // before.
                      EXPECT_GT(t["prepared_overlap"]["frames"], 10000) << t;
                      // Cut down to the whole of short.wav and no further.
                      EXPECT_EQ(t["overlap"]["frames"], 10000) << t;
                      // The overlap is shortened at its end, so the join stays where it was
                      // prepared. When an overlap is cancelled, by contrast, the join moves.
                      EXPECT_EQ(t["join_frame"], t["prepared_join_frame"]);
                      expect_frames_add_up(report);
                  }},
        // 6: small things.
        edge_case{"output_name_near_the_length_limit",
                  6,
                  nothing,
                  {"-q", "@a.wav", "-o", std::string("@").append(long_name())},
                  0,
                  {},
                  {"too long"},
                  {long_name()}},
        edge_case{"url_in_a_playlist",
                  6,
                  [](temp_folder& d) { write_text(d.path("list.m3u"), "a.wav\nhttp://example.invalid/live.mp3\n"); },
                  {"@list.m3u", "-o", "@mix.wav"},
                  1,
                  {"@list.m3u:2: http://example.invalid/live.mp3: URLs are not supported"},
                  {"no such file"},
                  {}},
        edge_case{"summary_rounds_up_to_the_next_minute",
                  6,
                  // 959999 frames at 8 kHz are 119.999875 s.
                  [](temp_folder& d) { write_audio(d.path("long.wav"), loud_signal(959999, 1, 8000), wav_f32); },
                  {"--set", "enabled=0", "@long.wav", "-o", "@mix.wav"},
                  0,
                  {" 2:00.0 of audio"},
                  {"1:60.0"},
                  {"mix.wav"}},
        edge_case{"inputs_are_opened_only_for_reading",
                  6,
                  [](temp_folder& d) {
                      write_audio(d.path("tagged.flac"), loud_signal(30000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
                      // ASSERT leaves only this lambda, not the test: if the tag cannot be
                      // written, the watch is not started and the run still follows.
                      ASSERT_TRUE(write_tags(d.path("tagged.flac"), {{merivane_field, "crossfade,200"}}));
                      // Starts after the tag is written, since writing it changes tagged.flac and
                      // would put that file in the list.
                      watch_for_writes(d);
                  },
                  {"-q", "--set", "tag_override=on", "@tagged.flac", "@a.wav", "-o", "@mix.wav"},
                  0,
                  {},
                  {},
                  {"mix.wav"},
                  [](const temp_folder&, const run_result&) {
                      // tag_override=on makes the run read the tags of its inputs. Had it opened
                      // tagged.flac for reading and writing to do so, closing the file would list
                      // it here, even with its bytes unchanged.
                      EXPECT_EQ(files_closed_after_writing(), std::vector<std::string>{"mix.wav"});
                  }},
        edge_case{"stored_settings_into_a_folder_that_takes_no_files",
                  6,
                  nothing,
                  {"--save-config", "/proc/version"},
                  1,
                  {"/proc/version: cannot write: the folder /proc takes no new files"},
                  {"No such file"},
                  {}},
        // 7: a report that is JSON whatever the names.
        edge_case{"name_that_is_not_utf8",
                  7,
                  [](temp_folder& d) { fs::copy_file(d.path("a.wav"), d.path("x\xff\xfe.wav")); },
                  {"-q", "@x\xff\xfe.wav", "@b.wav", "--report", "@r.json", "-o", "@mix.wav"},
                  0,
                  {},
                  {},
                  {"mix.wav", "r.json"},
                  [](const temp_folder& d, const run_result&) {
                      const json report = parsed(read_text(d.path("r.json")));
                      // Each of the two bad bytes becomes one U+FFFD, and the rest of the name
                      // stays readable.
                      EXPECT_EQ(report["tracks"][0]["path"], d.path("x\uFFFD\uFFFD.wav")) << report["tracks"][0];
                      EXPECT_EQ(report["transitions"][0]["from_path"], report["tracks"][0]["path"]);
                      // The count fits the two places checked above where the name appears, the
                      // track's path and the transition's from_path.
                      EXPECT_EQ(report["texts_not_utf8"], 2);
                      // value() returns the empty string when there is no note, so a missing note
                      // fails the check instead of throwing.
                      EXPECT_NE(report.value("note", "").find("U+FFFD"), std::string::npos);
                  }},
        edge_case{"name_with_quotes_backslashes_and_control_bytes",
                  7,
                  [](temp_folder& d) { fs::copy_file(d.path("a.wav"), d.path("q\"b\\c\x01\t.wav")); },
                  {"-q", "@q\"b\\c\x01\t.wav", "--report", "@r.json", "-o", "@mix.wav"},
                  0,
                  {},
                  {},
                  {"mix.wav", "r.json"},
                  [](const temp_folder& d, const run_result&) {
                      const json report = parsed(read_text(d.path("r.json")));
                      // The parser undoes the escapes, so the name must come back byte for byte.
                      // This also covers the control bytes, which JSON does not allow unescaped in
                      // a string.
                      EXPECT_EQ(report["tracks"][0]["path"], d.path("q\"b\\c\x01\t.wav"));
                      // Quotes, backslashes and control bytes are valid UTF-8: they are escaped,
                      // not replaced, so nothing is counted and the report carries no note.
                      EXPECT_EQ(report["texts_not_utf8"], 0);
                      EXPECT_FALSE(report.contains("note"));
                  }}),
    [](const auto& info) { return "item" + std::to_string(info.param.item) + "_" + info.param.name; });

}  // namespace
