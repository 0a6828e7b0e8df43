/*
 * Builds inputs for command-line tests and observes what a run leaves behind. Audio is held as
 * interleaved floats, so code that counts in frames multiplies by the channel count to reach
 * samples. Tests write such audio into a temporary folder, start the renderer as a child process,
 * then compare its exit status, captured output and files. Small text searches pull single values
 * out of settings listings and JSON reports. Apart from the folder object, which owns its
 * directory, the helpers keep no state between calls.
 */
#include "cli_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

temp_folder::temp_folder() {
    // mkdtemp overwrites the six X's in place, so the pattern must be a mutable string and root_
    // is taken only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "merivane-cli-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
}

temp_folder::~temp_folder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> temp_folder::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting lets tests compare two listings
    // directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temp_folder::tree() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
        names.push_back(std::filesystem::relative(entry.path(), root_).string());
    std::sort(names.begin(), names.end());
    return names;
}

audio loud_signal(std::int64_t frames, int channels, int rate, std::uint32_t seed) {
    audio a{rate, channels, std::vector<float>(static_cast<std::size_t>(frames * channels))};
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (float& s : a.samples) {
        state = state * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 gives a fraction
        // below 1, so magnitudes run from 0.05 to about 0.45 and stay clear of silence whichever
        // sign is picked.
        const float magnitude = 0.05f + 0.4f * static_cast<float>(state >> 8) / 16777216.0f;
        s = (state & 1) ? magnitude : -magnitude;
    }
    return a;
}

audio silence(std::int64_t frames, int channels, int rate) {
    return {rate, channels, std::vector<float>(static_cast<std::size_t>(frames * channels))};
}

audio concat(const std::vector<audio>& parts) {
    // The format comes from the first part, so `parts` must not be empty.
    audio out{parts.front().rate, parts.front().channels, {}};
    for (const audio& p : parts) out.samples.insert(out.samples.end(), p.samples.begin(), p.samples.end());
    return out;
}

audio slice(const audio& a, std::int64_t first, std::int64_t count) {
    audio out{a.rate, a.channels, {}};
    // Nothing is clamped: the range must lie inside `a`. In stereo, first 2 and count 3 copy
    // samples 4 up to, not including, 10.
    out.samples.assign(a.samples.begin() + first * a.channels, a.samples.begin() + (first + count) * a.channels);
    return out;
}

void write_audio(const std::string& path, const audio& a, int format) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion returns from this function only; the caller carries on unless it checks
    // for the failure itself.
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (a.frames() > 0) {
        EXPECT_EQ(sf_writef_float(file, a.samples.data(), a.frames()), a.frames());
    }
    sf_close(file);
}

audio read_audio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // The default audio has 2 channels and no samples, so frames() on the result gives 0 rather
    // than dividing by zero.
    if (!file) return {};
    audio a{info.samplerate, info.channels, {}};
    std::vector<float> chunk(65536 * static_cast<std::size_t>(info.channels));
    // `got` counts frames, hence the multiplication; the loop reads until libsndfile returns no
    // more.
    for (sf_count_t got; (got = sf_readf_float(file, chunk.data(), 65536)) > 0;)
        a.samples.insert(a.samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
    sf_close(file);
    return a;
}

bool can_write(int format, int channels, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    return sf_format_check(&info) != 0;
}

std::string indexed_name(const char* stem, std::size_t index, const char* extension) {
    char name[256];
    std::snprintf(name, sizeof name, "%s%zu%s", stem, index, extension);
    return name;
}

std::string command_output(const std::string& command) {
    std::string out;
    // If the pipe cannot be opened the result is empty. The command's exit status is not reported.
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Runs the renderer by fork and exec. Standard error goes to a temporary file, as does standard
// output unless a pipe is asked for; both files are read back once the child has ended, then
// deleted.
run_result render(const std::vector<std::string>& args, bool stdout_to_pipe, std::uint64_t memory_limit) {
    run_result result;
    char out_name[] = "/tmp/merivane-cli-out-XXXXXX";
    char err_name[] = "/tmp/merivane-cli-err-XXXXXX";
    const int out_fd = ::mkstemp(out_name);
    const int err_fd = ::mkstemp(err_name);
    int pipe_fds[2] = {-1, -1};
    if (stdout_to_pipe && ::pipe(pipe_fds) != 0) std::abort();
    // Everything the child needs is made before the fork: a test may run a thread beside it (a FIFO's
    // reader), and a child of a threaded process that allocates can wait for ever on a lock that thread held.
    std::vector<char*> argv{const_cast<char*>(MERIVANE_RENDER_PATH)};
    // These pointers borrow from `args`, which outlives the exec; execv needs the null entry that
    // follows as its end mark.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(stdout_to_pipe ? pipe_fds[1] : out_fd, STDOUT_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        if (stdout_to_pipe) {
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
        }
        // Set in the child, so the test process keeps its own limits; the limit survives the exec.
        if (memory_limit) {
            const rlimit limit{memory_limit, memory_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execv(MERIVANE_RENDER_PATH, argv.data());
        ::_exit(127);
    }
    // The parent must close its write end first, or read would never see end of file. Draining
    // comes before waitpid because a child blocked on a full pipe would never exit.
    if (stdout_to_pipe) {
        ::close(pipe_fds[1]);
        char buffer[65536];
        for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
            result.out.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by signal 9 gives 137; 127 is also what the child returns when execv fails.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(out_fd);
    ::close(err_fd);
    if (!stdout_to_pipe) result.out = read_text(out_name);
    result.err = read_text(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return result;
}

std::string printed_value(const std::string& listing, const std::string& name) {
    std::istringstream lines(listing);
    std::string key, value;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        // Only the first two words of a line count, so a value with spaces comes back cut at the
        // first; lines of one word are passed over.
        if (words >> key >> value && key == name) return value;
    }
    return "<missing>";
}

namespace {

// Returns the offset just past `"key": `, or npos when `after` or the key is absent. The 4 covers
// two quotes, colon and space: for `tracks` the value starts 10 characters on. The match needs
// exactly one space after the colon.
std::size_t value_start(const std::string& json, const std::string& key, const std::string& after) {
    const std::size_t from = after.empty() ? 0 : json.find(after);
    if (from == std::string::npos) return std::string::npos;
    const std::size_t at = json.find("\"" + key + "\": ", from);
    return at == std::string::npos ? at : at + key.size() + 4;
}

}  // namespace

std::int64_t json_int(const std::string& json, const std::string& key, const std::string& after) {
    const std::size_t at = value_start(json, key, after);
    EXPECT_NE(at, std::string::npos) << "no " << key << " after " << after;
    // Parsing stops at the first character that is no digit, so the text after the number does no
    // harm. An absent key gives -1 besides the failed expectation.
    return at == std::string::npos ? -1 : std::strtoll(json.c_str() + at, nullptr, 10);
}

bool json_bool(const std::string& json, const std::string& key, const std::string& after) {
    const std::size_t at = value_start(json, key, after);
    EXPECT_NE(at, std::string::npos) << "no " << key << " after " << after;
    return at != std::string::npos && json.compare(at, 4, "true") == 0;
}

bool have_tool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Substitutes in a single pass, so braces inside an inserted path are not expanded again. Paths go
// in single quotes and must not contain one. With bits 24, `-b {bits} {in}` becomes `-b 24
// 'a.wav'` for the input a.wav.
bool run_encoder(const std::string& command, const std::string& in, const std::string& out, int bits) {
    std::string line;
    for (std::size_t at = 0; at < command.size();) {
        if (command.compare(at, 4, "{in}") == 0) {
            line += "'" + in + "'";
            at += 4;
        } else if (command.compare(at, 5, "{out}") == 0) {
            line += "'" + out + "'";
            at += 5;
        } else if (command.compare(at, 6, "{bits}") == 0) {
            line += std::to_string(bits);
            at += 6;
        } else {
            line += command[at++];
        }
    }
    return std::system((line + " >/dev/null 2>&1").c_str()) == 0;
}
