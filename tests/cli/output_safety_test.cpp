// What merivane-render is given stays whole: no output replaces an input (under any name or link), a
// device, FIFO or descriptor is written in place, never replaced; an empty name, a pipe as an input and
// a run ended by any signal leave nothing behind; messages show control bytes escaped; a WAV or AIFF
// file never gets sizes wrapped past 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "cli/common/temp_files.h"
#include "cli/common/terminal_text.h"
#include "cli/output/output_sink.h"
#include "cli/output/sndfile_encoder.h"
#include "cli_test_support.h"

namespace {

namespace fs = std::filesystem;

// In libsndfile a format is one word, the container combined with the sample subtype; input files
// are written with this pair.
constexpr int wav_f32 = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Test parameters are built before any folder exists, so they carry "@a.wav" and become a path
// only inside the running test. Anything without the leading '@', such as "-n" or the empty
// string, passes through unchanged.
std::string expand(const temp_folder& dir, const std::string& arg) {
    return !arg.empty() && arg[0] == '@' ? dir.path(arg.substr(1)) : arg;
}

std::vector<std::string> expand_all(const temp_folder& dir, const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const std::string& a : args) out.push_back(expand(dir, a));
    return out;
}

// With a start position of 0, rfind can match at the very beginning only, so the rest of a long
// text is not searched. A text shorter than the head gives false.
bool starts_with(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

// Counts newlines, not pieces of text: a last line without '\n' does not count. A test that
// expects 1 therefore also requires the message to end its line.
int lines_of(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// ---- 1: no output replaces an input ------------------------------------------------------------

struct replace_case {
    const char* name;
    std::function<void(temp_folder&)> prepare;  // beside a.wav and b.wav
    std::vector<std::string> args;              // "@x" stands for the folder's file x
    // Written without '@', since the test passes it to dir.path itself. Where a link is used this
    // is the link's name, not the input behind it.
    const char* refused;                        // the output named in the message
};

class output_over_input : public ::testing::TestWithParam<replace_case> {};

// Each case starts from the same two inputs, adds its own files, and then requires three things
// together: exit status 1, one line naming the output, and a folder with the same names and
// contents as before the run.
TEST_P(output_over_input, is_refused_and_the_input_kept) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(30000), wav_f32);
    write_audio(dir.path("b.wav"), loud_signal(30000, 2, 44100, 2), wav_f32);
    GetParam().prepare(dir);
    // Taken after prepare, so the links, playlists and extra inputs made there belong to the state
    // that must survive. A mix.wav or a pending file left by the run would show up as an extra
    // name.
    const std::vector<std::string> before = dir.tree();
    std::vector<std::string> contents;
    for (const std::string& name : before) contents.push_back(read_text(dir.path(name)));

    const run_result run = render(expand_all(dir, GetParam().args));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(lines_of(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(dir.path(GetParam().refused) + ": is also an input"), std::string::npos) << run.err;
    EXPECT_EQ(dir.tree(), before) << "the run left files behind or took some away";
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(read_text(dir.path(before[i])), contents[i]) << before[i] << " changed";
}

// For the cases that need only a.wav and b.wav.
const auto nothing = [](temp_folder&) {};
// The target is relative, so it resolves against the folder that holds the link and not against
// the working directory of the test.
const auto link_to_a = [](temp_folder& d) { fs::create_symlink("a.wav", d.path("link.wav")); };
// Both names lead to the same inode and neither is a link that could be resolved, so comparing
// paths, even canonical ones, would not reveal that hard.wav is b.wav.
const auto hard_link_to_b = [](temp_folder& d) { fs::create_hard_link(d.path("b.wav"), d.path("hard.wav")); };

// What counts as an input goes beyond the arguments: a playlist, its entries and the settings file
// are all protected. Outputs too are more than the names given: with "-o mix.wav", mix.2.wav is
// expected to be refused as a part of the mix. The last lambda turns the name field into the test
// name, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cli, output_over_input,
    ::testing::Values(
        replace_case{"report", nothing, {"@a.wav", "@b.wav", "-o", "@mix.wav", "--report", "@a.wav"}, "a.wav"},
        replace_case{"settings", nothing, {"@a.wav", "@b.wav", "-o", "@mix.wav", "--save-config", "@b.wav"}, "b.wav"},
        replace_case{"report_through_a_symbolic_link",
                     link_to_a,
                     {"@a.wav", "@b.wav", "-n", "--report", "@link.wav"},
                     "link.wav"},
        replace_case{"settings_through_a_hard_link",
                     hard_link_to_b,
                     {"@a.wav", "@b.wav", "-n", "--save-config", "@hard.wav"},
                     "hard.wav"},
        replace_case{"mix_through_a_symbolic_link", link_to_a, {"@a.wav", "@b.wav", "-o", "@link.wav"}, "link.wav"},
        replace_case{"numbered_part",
                     [](temp_folder& d) { write_audio(d.path("mix.2.wav"), loud_signal(30000, 1), wav_f32); },
                     {"@a.wav", "@mix.2.wav", "-o", "@mix.wav"},
                     "mix.2.wav"},
        replace_case{"playlist",
                     [](temp_folder& d) { write_text(d.path("list.m3u"), "a.wav\nb.wav\n"); },
                     {"@list.m3u", "-n", "--report", "@list.m3u"},
                     "list.m3u"},
        replace_case{"playlist_entry",
                     [](temp_folder& d) { write_text(d.path("list.m3u"), "a.wav\nb.wav\n"); },
                     {"@list.m3u", "-o", "@mix.wav", "--save-config", "@b.wav"},
                     "b.wav"},
        replace_case{"settings_file_read_by_the_run",
                     [](temp_folder& d) {
                         // Written by the program itself, so the later --config reads a file in
                         // its own format.
                         render({"--save-config", d.path("s.cfg")});
                     },
                     {"--config", "@s.cfg", "@a.wav", "-n", "--report", "@s.cfg"},
                     "s.cfg"},
        replace_case{"plot",
                     [](temp_folder& d) {
                         // The input is placed exactly where the plot of the first transition
                         // would go, so the clash lies inside the folder given to --plot, not in
                         // the argument itself. The content is a copy of a.wav, audio under an
                         // .svg name.
                         fs::create_directory(d.path("plots"));
                         fs::copy_file(d.path("a.wav"), d.path("plots/transition-001.svg"));
                     },
                     {"@plots/transition-001.svg", "@b.wav", "-n", "--plot", "@plots"},
                     "plots/transition-001.svg"}),
    [](const auto& info) { return std::string(info.param.name); });

// Loading settings, changing them and storing them back is an edit of the file, not a loss of it.
TEST(cli, settings_stored_back_in_the_file_they_came_from) {
    temp_folder dir;
    ASSERT_EQ(render({"--save-config", dir.path("s.cfg")}).status, 0);
    // One path serves as source and target here, which the refusal of outputs over inputs must let
    // through. The old settings have to be read before the file is replaced; the third run then
    // loads the file again to show that 150 was really stored.
    const run_result run =
        render({"--config", dir.path("s.cfg"), "--set", "threshold=150", "--save-config", dir.path("s.cfg")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(printed_value(render({"--config", dir.path("s.cfg"), "--print-settings"}).out, "threshold"), "150");
}

// ---- 2: devices, FIFOs and descriptors are written in place -------------------------------------

// Device nodes made in the folder, as /dev has them; false when this user may not make them.
bool make_devices(const temp_folder& dir) {
    // Making a character device takes a privilege that ordinary users and many containers lack.
    // The caller skips the test on false instead of failing it.
    if (::mknod(dir.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
    // Writes to this device fail with ENOSPC, which gives the "No space left on device" case
    // without filling a disk.
    if (::mknod(dir.path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) return false;
    // /proc/self is resolved by the process that opens it, so in the program under test this link
    // means its own standard output, not that of the test.
    fs::create_symlink("/proc/self/fd/1", dir.path("stdout"));
    return ::mkfifo(dir.path("fifo").c_str(), 0666) == 0;
}

// What must not change about a node: whether it is a link, its file type and its device number. A
// path that cannot be examined gives the default values, and as no real file has type 0, a node
// that was removed compares unequal to its earlier state.
struct node_state {
    bool link = false;
    mode_t type = 0;
    dev_t rdev = 0;
    bool operator==(const node_state&) const = default;
};

// Uses lstat so that a link is described itself and not its target: replacing the "stdout" link
// with a regular file would be noticed. The S_IFMT mask drops the permission bits from the
// comparison.
node_state state_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {S_ISLNK(st.st_mode), st.st_mode & S_IFMT, st.st_rdev};
}

struct device_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;                           // in standard error; "" for none
    std::function<void(const run_result&)> check;  // of what it wrote
};

class output_on_a_device : public ::testing::TestWithParam<device_case> {};

// Records the four nodes before the run and compares them after it. The directory listing is
// checked as well, because a temporary file left beside a device would not change the state of the
// node.
TEST_P(output_on_a_device, is_written_in_place_and_the_node_kept) {
    temp_folder dir;
    if (!make_devices(dir)) GTEST_SKIP() << "this user cannot make device nodes";
    write_audio(dir.path("a.wav"), loud_signal(30000), wav_f32);
    write_audio(dir.path("b.wav"), loud_signal(30000, 2, 44100, 2), wav_f32);
    std::vector<node_state> nodes;
    // The order matters: nodes[i] holds the state of names[i], and the loop after the run relies
    // on that.
    const char* names[] = {"null", "full", "stdout", "fifo"};
    for (const char* name : names) nodes.push_back(state_of(dir.path(name)));
    const std::vector<std::string> before = dir.entries();

    const run_result run = render(expand_all(dir, GetParam().args));
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    if (*GetParam().message) {
        EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    }
    // An empty std::function tests as false; calling it would throw, so cases without a check
    // leave it as {}.
    if (GetParam().check) GetParam().check(run);
    for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(state_of(dir.path(names[i])), nodes[i]) << names[i];
    EXPECT_EQ(dir.entries(), before);
}

// The statuses separate two kinds of failure: 1 when writing fails, as on the full device, and 2
// when the options contradict each other, as with report and mix on one standard output. In the
// latter case the output must be empty, so the clash has to be found before the first byte of the
// mix.
INSTANTIATE_TEST_SUITE_P(
    cli, output_on_a_device,
    ::testing::Values(device_case{"report_discarded", {"-q", "@a.wav", "@b.wav", "-n", "--report", "@null"}, 0, "", {}},
                      device_case{"every_output_discarded",
                                  {"-q", "@a.wav", "@b.wav", "-o", "@null", "--report", "@null", "--save-config",
                                   "@null", "--plot", "@null", "--review", "@null"},
                                  0,
                                  "",
                                  {}},
                      device_case{"mix_discarded_under_another_name",
                                  {"@a.wav", "@b.wav", "-o", "@null"},
                                  0,
                                  "of audio, written nowhere",
                                  {}},
                      device_case{"settings_on_a_full_device",
                                  {"--save-config", "@full"},
                                  1,
                                  "full: cannot write: No space left on device",
                                  {}},
                      device_case{"report_through_a_descriptor_link",
                                  {"-q", "@a.wav", "@b.wav", "-n", "--report", "@stdout"},
                                  0,
                                  "",
                                  [](const run_result& run) {
                                      // A failure prints the first 80 characters only, enough to
                                      // see what came instead of JSON.
                                      EXPECT_TRUE(starts_with(run.out, "{")) << run.out.substr(0, 80);
                                  }},
                      device_case{"report_and_mix_both_on_standard_output",
                                  {"@a.wav", "@b.wav", "-o", "-", "--report", "@stdout"},
                                  2,
                                  "stdout: standard output already carries the mix",
                                  [](const run_result& run) { EXPECT_EQ(run.out, ""); }},
                      device_case{"mix_through_a_descriptor_link",
                                  {"-q", "@a.wav", "@b.wav", "-o", "@stdout"},
                                  0,
                                  "",
                                  [](const run_result& run) { EXPECT_TRUE(starts_with(run.out, "RIFF")); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(cli, mix_into_a_fifo_is_streamed_to_its_reader) {
    temp_folder dir;
    if (::mkfifo(dir.path("fifo").c_str(), 0666) != 0) GTEST_SKIP() << "no FIFO here";
    write_audio(dir.path("a.wav"), loud_signal(30000), wav_f32);
    std::string received;
    // Opening a FIFO for writing blocks until someone opens it for reading, so the reader must
    // already be on its own thread when render is called. It reads until the writer closes its
    // end; join comes before `received` is used, so the two threads never touch the string at the
    // same time.
    std::thread reader([&] { received = read_text(dir.path("fifo")); });
    const run_result run = render({"-q", dir.path("a.wav"), "-o", dir.path("fifo")});
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(starts_with(received, "RIFF"));
    // The bytes go back into a regular file because read_audio takes a path. The 30000 frames must
    // be readable although the program could not seek back in the FIFO to correct a header.
    write_text(dir.path("received.wav"), received);
    EXPECT_EQ(read_audio(dir.path("received.wav")).frames(), 30000);
    // Removed again so that the listing below holds only what the run itself could have left.
    fs::remove(dir.path("received.wav"));
    EXPECT_EQ(state_of(dir.path("fifo")).type, S_IFIFO);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wav", "fifo"}));
}

// A container that states its size in its header (AIFF's frame count and audio size, MP4's index) cannot
// be streamed: onto a FIFO, or a descriptor that cannot seek, it is refused before the output is opened
// or any input is read (the input here does not exist), so the run neither waits for a reader nor reports a
// header of no audio as written. Standard output redirected to a file can seek and takes it.
struct sized_container_case {
    const char* output;
    bool stdout_to_pipe;
    const char* refusal;  // "" when the mix is written
};

class sized_container_on_a_stream : public ::testing::TestWithParam<sized_container_case> {};

TEST_P(sized_container_on_a_stream, is_refused_before_anything_is_read) {
    temp_folder dir;
    if (::mkfifo(dir.path("fifo.aiff").c_str(), 0666) != 0 || ::mkfifo(dir.path("fifo.AIF").c_str(), 0666) != 0 ||
        ::mkfifo(dir.path("fifo.m4a").c_str(), 0666) != 0)
        GTEST_SKIP() << "no FIFO here";
    fs::create_symlink("/dev/stdout", dir.path("stdout.aiff"));
    write_audio(dir.path("a.wav"), loud_signal(30000), wav_f32);
    const bool refused = *GetParam().refusal != 0;
    const run_result run =
        render({"-q", dir.path(refused ? "missing.wav" : "a.wav"), "-o", dir.path(GetParam().output)},
               GetParam().stdout_to_pipe);
    if (refused) {
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "merivane-render: -o " + dir.path(GetParam().output) + ": " + GetParam().refusal + "\n");
        return;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    write_text(dir.path("received.aiff"), run.out);
    EXPECT_EQ(read_audio(dir.path("received.aiff")).frames(), 30000);
}

constexpr const char* aiff_refusal =
    "an AIFF file must be written to a regular file, since AIFF states its size in its header; name a file, or "
    "stream .wav or .flac";

INSTANTIATE_TEST_SUITE_P(cli, sized_container_on_a_stream,
                         ::testing::Values(sized_container_case{"fifo.aiff", false, aiff_refusal},
                                           sized_container_case{"fifo.AIF", false, aiff_refusal},
                                           sized_container_case{"stdout.aiff", true, aiff_refusal},
                                           sized_container_case{"stdout.aiff", false, ""},
                                           sized_container_case{
                                               "fifo.m4a", false,
                                               "an .m4a file must be written to a regular file, since MP4 fills in its "
                                               "index at the end; name a file, or stream .mp3, .ogg, .opus, .flac or "
                                               ".wav"}),
                         [](const auto& info) {
                             std::string name =
                                 std::string(info.param.output) + (info.param.stdout_to_pipe ? "_pipe" : "");
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// What needs no going back streams into a FIFO: MP3 (without the length tag a stream cannot go back for)
// and FLAC (its stream header says the length is unknown) decode whole.
TEST(cli, mp3_and_flac_mixes_stream_into_a_fifo) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(30000), wav_f32);
    for (const char* name : {"fifo.mp3", "fifo.flac"}) {
        if (::mkfifo(dir.path(name).c_str(), 0666) != 0) GTEST_SKIP() << "no FIFO here";
        std::string received;
        std::thread reader([&] { received = read_text(dir.path(name)); });
        const run_result run = render({"-q", dir.path("a.wav"), "-o", dir.path(name)});
        reader.join();
        EXPECT_EQ(run.status, 0) << run.err;
        write_text(dir.path("received"), received);
        const std::string decoded =
            command_output("ffmpeg -v error -i '" + dir.path("received") + "' -ac 1 -f s16le - 2>&1");
        EXPECT_GE(decoded.size() / 2, 30000u) << name;
        fs::remove(dir.path("received"));
    }
}

// A link to a file that is no input is followed: the file is replaced, the link kept, as sox and ffmpeg
// write through it.
TEST(cli, output_through_a_link_replaces_its_target_and_keeps_the_link) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(3000), wav_f32);
    fs::create_directory(dir.path("real"));
    write_text(dir.path("real/r.json"), "old");
    // The target is relative to the link's folder. Its text is compared at the end, so rewriting
    // the link with an absolute path would fail even though it led to the same file.
    fs::create_symlink("real/r.json", dir.path("r.json"));
    const run_result run = render({"-q", dir.path("a.wav"), "-n", "--report", dir.path("r.json")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir.path("r.json")));
    EXPECT_TRUE(starts_with(read_text(dir.path("real/r.json")), "{"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wav", "r.json", "real"}));
    EXPECT_EQ(fs::read_symlink(dir.path("r.json")), "real/r.json");
}

// ---- 3: an empty name ---------------------------------------------------------------------------

TEST(cli, empty_output_names_are_one_line_errors) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(3000), wav_f32);
    // "--config" is in the list although it names an input: an empty name there gets the same
    // message and status. The folder is checked after each option, so a failure tells which one
    // left something behind.
    for (const char* option : {"--report", "--plot", "--review", "--save-config", "-o", "--config"}) {
        const run_result run = render({dir.path("a.wav"), "-n", option, ""});
        EXPECT_EQ(run.status, 2) << option;
        EXPECT_TRUE(
            starts_with(run.err, (std::string("merivane-render: ") + option + ": the name is empty; name ").c_str()))
            << run.err;
        EXPECT_EQ(lines_of(run.err), 1) << run.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.wav"}) << option;
    }
}

// ---- 4: every signal that ends the run cleans up --------------------------------------------------

pid_t spawn(const std::vector<std::string>& args, int stdout_fd) {
    // Made before the fork, as render's: a child of a threaded process must not allocate.
    std::vector<char*> argv{const_cast<char*>(MERIVANE_RENDER_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (stdout_fd >= 0) ::dup2(stdout_fd, STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close_range(3, ~0u, 0);  // a pipe's read end left open here would keep the pipe from closing
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);  // the crash signals below would leave core files
        ::execv(MERIVANE_RENDER_PATH, argv.data());
        ::_exit(127);
    }
    return child;
}

// The exit status of `child`, or -1 after it was killed for running past `seconds`.
int wait_within(pid_t child, double seconds) {
    // A steady clock, so that setting the system time cannot shorten or stretch the limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    // With WNOHANG, waitpid gives 0 as long as the child runs and its pid once it has ended, which
    // also reaps it.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            // The glibc macros read -1 as neither exited nor signalled, so a caller testing
            // WIFEXITED or WIFSIGNALED fails on a run that hung.
            return -1;
        }
        ::usleep(5000);
    }
    // This is the raw wait status, not an exit code: callers must take it apart with the W...
    // macros.
    return status;
}

// A render long enough to be stopped, with a report, plots in a folder it makes and the mix pending.
std::vector<std::string> long_render(const temp_folder& dir, const std::string& output) {
    // 44100 * 20 is 882000 frames; naming the file 60 times gives about 53 million frames to
    // render while only one file is written. Neither "plots" nor "plots/deep" exists beforehand,
    // so a stopped run has two levels of folders to take away.
    write_audio(dir.path("long.wav"), loud_signal(44100 * 20), wav_f32);
    std::vector<std::string> args{"-q", "--set", "enabled=0"};
    for (int i = 0; i < 60; ++i) args.push_back(dir.path("long.wav"));
    args.insert(args.end(), {"--plot", dir.path("plots/deep"), "--report", dir.path("r.json"), "-o", output});
    return args;
}

// Looks for the mark that pending outputs carry in their names, whichever output it belongs to.
bool has_part_file(const temp_folder& dir) {
    for (const std::string& name : dir.entries())
        if (name.find(".part-") != std::string::npos) return true;
    return false;
}

class signal_ending : public ::testing::TestWithParam<int> {};

// The program has to do two things on a signal: remove its pending files and folders, and then
// still die of that same signal, so that a shell or service manager sees the true cause instead of
// an ordinary exit.
TEST_P(signal_ending, leaves_no_file_or_folder) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer takes SIGSEGV for its own: the handler raises it again into the sanitizer's, whose report
    // of a crash sent from outside now and then never ends under load (native builds pass every time).
    if (GetParam() == SIGSEGV) GTEST_SKIP() << "SIGSEGV belongs to the sanitizer in this build";
#endif
    temp_folder dir;
    const pid_t child = spawn(long_render(dir, dir.path("mix.flac")), -1);
    bool started = false;
    // Waits for the mix's pending file in up to 500 steps of 10 ms, about 5 seconds. A signal sent
    // earlier could find nothing to clean up, and the test would pass without proving anything;
    // `started` makes that a failure.
    for (int i = 0; i < 500 && !started; ++i) {
        ::usleep(10000);
        for (const std::string& name : dir.entries()) started = started || name.rfind("mix.flac.part-", 0) == 0;
    }
    ::kill(child, GetParam());
    const int status = wait_within(child, 20);
    EXPECT_TRUE(started);
    // The action from before comes back: a sanitizer's SIGSEGV handler reports the crash and exits.
    const bool sanitizer_report = GetParam() == SIGSEGV && WIFEXITED(status) && WEXITSTATUS(status) != 0;
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) || sanitizer_report) << status;
    // Only the input written by the test may remain: no pending mix, no r.json and no plots
    // folder.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"long.wav"});
}

// SIGKILL could not stand here, since a process cannot catch it and so cannot clean up.
// sigabbrev_np gives names such as "TERM", which are valid in a test name.
INSTANTIATE_TEST_SUITE_P(cli, signal_ending,
                         ::testing::Values(SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGABRT, SIGSEGV),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// `-o - | head`: the reader goes, the next write gets SIGPIPE.
TEST(cli, closed_pipe_leaves_no_file_or_folder) {
    temp_folder dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The child gets the write end as its standard output. The parent closes its own copy right
    // after, because otherwise the read below would wait forever instead of seeing the end of the
    // data if the child died early.
    const pid_t child = spawn(long_render(dir, "-"), fds[1]);
    ::close(fds[1]);
    char head[4096];
    // At least one byte must arrive before the read end is closed, which shows that the mix was
    // already streaming. Closing the last read end then makes the child's next write raise
    // SIGPIPE.
    ASSERT_GT(::read(fds[0], head, sizeof head), 0);
    ::close(fds[0]);
    const int status = wait_within(child, 20);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"long.wav"});
}

// `nohup`: a hang-up ignored at the start stays ignored.
TEST(cli, ignored_hang_up_stays_ignored) {
    temp_folder dir;
    ::signal(SIGHUP, SIG_IGN);  // inherited by the child across exec
    // exec resets caught signals to their default but keeps ignored ones, so the setting has to be
    // in place before the fork. It is put back right afterwards, so that children of later tests
    // start with the default action.
    const pid_t child = spawn(long_render(dir, dir.path("mix.flac")), -1);
    ::signal(SIGHUP, SIG_DFL);
    for (int i = 0; i < 500 && !has_part_file(dir); ++i) ::usleep(10000);
    ::kill(child, SIGHUP);
    ::usleep(100000);
    // A result of 0 means the child is still running after the 100 ms it had to react. SIGTERM
    // follows to show that respecting the ignored hang-up leaves the clean-up on other signals
    // working.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the hang-up ended the run";
    ::kill(child, SIGTERM);
    const int status = wait_within(child, 20);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"long.wav"});
}

// Output threads list and unlist their temporaries while a signal comes on any of them: the handler reads
// the list as it changes (strings freed, chunks added) and removes every file listed, on every round.
TEST(temp_files, a_signal_while_threads_list_and_unlist_removes_the_listed_files) {
    for (int round = 0; round < 12; ++round) {
        temp_folder dir;
        const std::string err_name = dir.path("err");
        const pid_t child = ::fork();
        if (child == 0) {
            const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            remove_temp_files_on_signal();
            // More than two chunks' worth of files, listed and made before the threads start.
            for (int i = 0; i < 600; ++i) {
                const std::string path = dir.path("made-" + std::to_string(i));
                list_temp_file(path);
                ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
            }
            for (int t = 0; t < 4; ++t)
                std::thread([&dir, t] {
                    // Names of no file: listed, held a while, unlisted; the list grows and shrinks under the handler.
                    for (long i = 0;; ++i) {
                        list_temp_file(dir.path("gone-" + std::to_string(t) + "-" + std::to_string(i)));
                        if (i >= 150)
                            unlist_temp_file(dir.path("gone-" + std::to_string(t) + "-" + std::to_string(i - 150)));
                    }
                }).detach();
            for (;;) ::pause();
        }
        ::usleep(static_cast<useconds_t>(20000 + 3000 * round));
        ::kill(child, SIGTERM);
        const int status = wait_within(child, 20);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "round " << round << ": " << status;
        const std::string err = read_text(err_name);  // a sanitizer's report of the handler's reads
        EXPECT_TRUE(err.empty()) << "round " << round << ": " << err.substr(0, 600);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"err"}) << "round " << round;
    }
}

// The same in a whole render: the mix written on its thread, clips made for the review page and encoded on
// threads of their own, plots; stopped at moments spread over the run, it ends by the signal and leaves
// only its inputs (or, done before the signal, its outputs and no temporary).
TEST(cli, a_signal_during_a_render_with_several_output_threads_cleans_up) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(44100 * 2), wav_f32);
    write_audio(dir.path("b.wav"), loud_signal(48000 * 2, 2, 48000, 2), wav_f32);
    std::vector<std::string> args{"-q", "--rate", "44100"};
    for (int i = 0; i < 30; ++i) args.insert(args.end(), {dir.path("a.wav"), dir.path("b.wav")});
    args.insert(args.end(), {"-o", dir.path("mix.flac"), "--review", dir.path("review"), "--plot", dir.path("plots")});
    for (int round = 0; round < 8; ++round) {
        const pid_t child = spawn(args, -1);
        ::usleep(static_cast<useconds_t>(30000 + 60000 * round));
        ::kill(child, SIGTERM);
        const int status = wait_within(child, 20);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            EXPECT_FALSE(has_part_file(dir)) << "round " << round;
            for (const char* output : {"mix.flac", "review", "plots"}) fs::remove_all(dir.path(output));
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "round " << round << ": " << status;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wav", "b.wav"})) << "round " << round;
    }
}

// ---- 6: a pipe or device as an input ------------------------------------------------------------

TEST(cli, pipes_and_devices_as_inputs_are_refused_at_once) {
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(3000), wav_f32);
    // No process opens these FIFOs for writing, so a program that opened one for reading in the
    // usual way would wait without end.
    ASSERT_EQ(::mkfifo(dir.path("in.wav").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(dir.path("list.m3u").c_str(), 0666), 0);
    struct input_case {
        std::string input;
        std::string message;
    };
    // The playlist case shows that the file type has to be checked before the list is read.
    // /dev/zero would not block but never ends, so reading it whole would not finish either.
    const input_case cases[] = {
        {dir.path("in.wav"), dir.path("in.wav") + ": is a pipe, not a file"},
        {dir.path("list.m3u"), dir.path("list.m3u") + ": is a pipe, not a file"},
        {"/dev/zero", "/dev/zero: is a device, not a file"},
    };
    // The program is started by hand so that wait_within can stop it after 10 seconds: a hang is
    // the very failure this test looks for.
    for (const input_case& c : cases) {
        // mkstemp writes the final name over the X characters, so this must be a writable array,
        // made anew for each case. Messages go to a file because nobody has to drain it while the
        // child runs, unlike a pipe.
        char err_name[] = "/tmp/merivane-cli-err-XXXXXX";
        const int err_fd = ::mkstemp(err_name);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(err_fd, STDERR_FILENO);
            ::execl(MERIVANE_RENDER_PATH, MERIVANE_RENDER_PATH, dir.path("a.wav").c_str(), c.input.c_str(), "-o",
                    dir.path("mix.wav").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const int status = wait_within(child, 10);
        ::close(err_fd);
        const std::string err = read_text(err_name);
        ::unlink(err_name);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.input << " hung or crashed: " << status;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(lines_of(err), 1) << err;
        EXPECT_FALSE(exists(dir.path("mix.wav")));
    }
}

// ---- 11: control bytes in messages --------------------------------------------------------------

TEST(terminal_text, shows_control_bytes_escaped_and_keeps_text) {
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xB5 a\\b \"q\"",
         "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xB5 a\\b \"q\""},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1B]0;title\x07\x1B[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {std::string("a\0b\x7F", 4), "a\\x00b\\x7f"},
        {"\xC2\x9B"
         "31m \xC2\x85 \xC2\xA0",
         "\\u009b31m \\u0085 \xC2\xA0"},       // C1 controls; NBSP is text
        {"x\xFF\xFE.wav", "x\\xff\\xfe.wav"},  // not UTF-8
        {"\xC3", "\\xc3"},                     // cut sequence
        {"\xC0\xAF", "\\xc0\\xaf"},            // overlong '/'
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},   // surrogate
        {"\x9B", "\\x9b"},                     // an 8-bit CSI
        // the bidirectional embeddings, overrides and isolates; the marks and other punctuation are text
        {"a\xE2\x80\xAE"
         "cba\xE2\x80\xAC.wav",
         "a\\u202ecba\\u202c.wav"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD \xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         "\\u202a\\u202b\\u202d \\u2066\\u2067\\u2068\\u2069"},
        {"\xE2\x80\x8F\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\x8F\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
    };
    for (const auto& [input, shown] : cases) EXPECT_EQ(terminal_text(input), shown) << shown;
}

TEST(cli, names_with_control_bytes_give_one_escaped_line) {
    temp_folder dir;
    write_text(dir.path("list.m3u"), "\x1B]0;retitled\x07\x1B[2Jgone.wav\n");
    const std::string name = "new\nline\x1B[31m.wav";
    for (const std::string& input : {dir.path("list.m3u"), dir.path(name)}) {
        const run_result run = render({input, "-o", dir.path("mix.wav")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(lines_of(run.err), 1) << run.err;
        EXPECT_EQ(run.err.find('\x1B'), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\x07'), std::string::npos) << run.err;
    }
    const run_result run = render({dir.path(name), "-o", dir.path("mix.wav")});
    EXPECT_NE(run.err.find("new\\nline\\x1b[31m.wav: no such file"), std::string::npos) << run.err;
    // A right-to-left override would show "evil.wav" for the name "\u202ewav.live".
    const run_result reordered = render({dir.path("\xE2\x80\xAEwav.live"), "-o", dir.path("mix.wav")});
    EXPECT_NE(reordered.err.find("/\\u202ewav.live: no such file"), std::string::npos) << reordered.err;
}

// ---- 5: WAV and AIFF sizes past 4 GiB -------------------------------------------------------------

TEST(riff_size, decides_the_container_from_the_mix_length) {
    // A small limit keeps the cases easy to follow; the last check leaves it out and so uses the
    // default one.
    constexpr std::int64_t limit = 1'000'000;
    struct size_case {
        int container;
        std::int64_t expected;
        // Empty when the container cannot hold the mix: WAV can turn into RF64, AIFF has no such
        // way out.
        std::optional<int> chosen;
    };
    // The cases fix both sides of the switch: at 900000 of 1000000 bytes WAV stays, at exactly
    // 1000000 it becomes RF64. The closing check takes 12600 seconds of 8-byte frames, 4445280000
    // bytes, while 4 GiB is 4294967296.
    const size_case cases[] = {
        {SF_FORMAT_WAV, 1000, SF_FORMAT_WAV},        {SF_FORMAT_WAV, limit * 9 / 10, SF_FORMAT_WAV},
        {SF_FORMAT_WAV, limit, SF_FORMAT_RF64},  // a mix a little longer than announced would pass
        {SF_FORMAT_WAV, limit * 5, SF_FORMAT_RF64},  {SF_FORMAT_WAV, -1, SF_FORMAT_RF64},  // length unknown
        {SF_FORMAT_AIFF, 1000, SF_FORMAT_AIFF},      {SF_FORMAT_AIFF, limit * 5, std::nullopt},
        {SF_FORMAT_AIFF, -1, SF_FORMAT_AIFF},  // refused only once it passes
        {SF_FORMAT_FLAC, limit * 5, SF_FORMAT_FLAC},
    };
    for (const size_case& c : cases)
        EXPECT_EQ(container_for_size(c.container, c.expected, limit), c.chosen) << c.container << " " << c.expected;
    // 3.5 hours of float stereo at 44.1 kHz, the case that wrapped, is past the real limit.
    EXPECT_EQ(container_for_size(SF_FORMAT_WAV, std::int64_t{44100} * 12600 * 8), SF_FORMAT_RF64);
}

// Members are initialised in the order of declaration, and each needs the one before it: the path
// comes from `dir`, the sink takes `fd`. The destructor body closes the descriptor before any
// member goes, so an encoder using the sink must be declared after this object and thus be
// destroyed first.
struct encoded_file {
    temp_folder dir;
    int fd = ::open(dir.path("out.wav").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    output_sink sink{fd, true, "out"};
    ~encoded_file() { ::close(fd); }
};

TEST(riff_size, a_file_refuses_samples_past_its_limit) {
    const audio a = loud_signal(1000);
    for (const int container : {SF_FORMAT_WAV, SF_FORMAT_AIFF}) {
        encoded_file file;
        // The last argument is the size limit in bytes. A frame is two channels of four bytes, so
        // the first 1000 frames fit into 12000 and the second 1000 would make 16000. The error has
        // to come from that write, not only at the end.
        sndfile_encoder encoder(file.sink, container, sample_format::f32, false, 44100, 2, "out", 12000);
        encoder.write(a.samples.data(), 1000);  // 8000 bytes
        try {
            encoder.write(a.samples.data(), 1000);
            ADD_FAILURE() << "16000 bytes taken past a limit of 12000";
        } catch (const std::exception& error) {
            // The text speaks of 4 GiB whatever limit was passed in.
            EXPECT_NE(std::string(error.what()).find("out: the mix grows past the 4 GiB"), std::string::npos)
                << error.what();
        }
    }
}

// RF64 with its downgrade: a mix that stays small is a plain WAV file that any reader takes.
TEST(riff_size, rf64_below_the_limit_reads_back_as_wav) {
    const audio a = loud_signal(5000);
    encoded_file file;
    {
        // The inner scope finishes and destroys the encoder before the file is read, while the
        // sink and descriptor it writes to are still open.
        sndfile_encoder encoder(file.sink, SF_FORMAT_RF64, sample_format::f32, false, 44100, 2, "out");
        encoder.write(a.samples.data(), 5000);
        encoder.finish();
    }
    // An RF64 file begins with "RF64"; these four bytes show that the header was turned back into
    // that of a plain WAV. The samples are then compared without any tolerance.
    EXPECT_EQ(read_text(file.dir.path("out.wav")).substr(0, 4), "RIFF");
    EXPECT_EQ(read_audio(file.dir.path("out.wav")).samples, a.samples);
}

}  // namespace
