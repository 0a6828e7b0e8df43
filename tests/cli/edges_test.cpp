// merivane-render at its edges, run as a user runs it: odd settings files, outputs that
// cannot all be written, samples that are not numbers, values no control can set, names
// that are not text. Each case gives the command, the exit status, what standard error
// must say (and must not), and exactly which new entries are on disk afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "cli_test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int wav_f32 = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

struct edge_case {
    const char* name;
    int item;                                   // the point of the robustness list the case stands for
    std::function<void(temp_folder&)> prepare;  // inputs besides a.wav, b.wav (stereo) and mono.wav
    std::vector<std::string> args;              // "@x" stands for the folder's entry x
    int status;
    std::vector<std::string> err_has;    // each must appear in standard error ("@x" as above)
    std::vector<std::string> err_lacks;  // none may appear
    std::vector<std::string> made;       // every entry the run adds to the folder, sorted
    std::function<void(const temp_folder&, const run_result&)> check = nullptr;  // what else must hold
};

void PrintTo(const edge_case& c, std::ostream* os) { *os << c.name; }

std::string expand(const temp_folder& dir, const std::string& arg) {
    return !arg.empty() && arg[0] == '@' ? dir.path(arg.substr(1)) : arg;
}

std::vector<std::string> added(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> made;
    for (const std::string& e : after)
        if (std::find(before.begin(), before.end(), e) == before.end()) made.push_back(e);
    return made;
}

const auto nothing = [](temp_folder&) {};

// A file cut off in the middle: its header still announces the whole length.
void write_cut_flac(const std::string& path) {
    write_audio(path, loud_signal(200000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    fs::resize_file(path, fs::file_size(path) * 6 / 10);
}

json parsed(const std::string& text) {
    const json doc = json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not valid JSON:\n" << text.substr(0, 400);
    return doc;
}

class edges : public ::testing::TestWithParam<edge_case> {};

TEST_P(edges, answer_clearly_and_leave_all_files_or_none) {
    const edge_case& c = GetParam();
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(60000, 2, 44100, 1), wav_f32);
    write_audio(dir.path("b.wav"), loud_signal(60000, 2, 44100, 2), wav_f32);
    write_audio(dir.path("mono.wav"), loud_signal(30000, 1, 44100, 3), wav_f32);
    c.prepare(dir);
    const std::vector<std::string> before = dir.tree();
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(expand(dir, a));

    const run_result run = render(args);

    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& part : c.err_has)
        EXPECT_NE(run.err.find(expand(dir, part)), std::string::npos) << "'" << part << "' not in:\n" << run.err;
    for (const std::string& part : c.err_lacks)
        EXPECT_EQ(run.err.find(expand(dir, part)), std::string::npos) << "'" << part << "' in:\n" << run.err;
    EXPECT_EQ(added(before, dir.tree()), c.made);
    if (c.check) c.check(dir, run);
}

INSTANTIATE_TEST_SUITE_P(
    cli, edges,
    ::testing::Values(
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
                  {}}),
    [](const auto& info) { return "item" + std::to_string(info.param.item) + "_" + info.param.name; });

}  // namespace
