// Damaged audio files between two good ones, rendered by merivane-render.
// Each run must end by itself within a minute, without a signal or a
// sanitizer report, and either fail with one line naming the damaged file and
// leave no output behind, or succeed with complete output files that hold
// finite audio and no more frames than the inputs could give.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// libsndfile leaks the Vorbis decoder state when it gives up on a damaged Ogg file while
// opening it; this test process reads the damaged files back too, so it carries the same
// suppression as the merivane-render runs it starts.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

class temp_dir {
public:
    temp_dir() {
        char name[] = "/tmp/merivane-damaged-XXXXXX";
        root_ = ::mkdtemp(name);
    }
    ~temp_dir() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path root_;
};

// A second of music-like stereo sound, loud enough that no part of it counts as silence.
std::vector<float> sound(std::int64_t frames, int channels, std::uint32_t seed) {
    std::vector<float> s(static_cast<std::size_t>(frames * channels));
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f;
            s[static_cast<std::size_t>(f * channels + c)] =
                0.4f * static_cast<float>(std::sin(f * 0.0314 * (c + 1))) + 0.1f * noise + (noise < 0 ? -0.05f : 0.05f);
        }
    return s;
}

void write_sound(const std::string& path, int format, std::int64_t frames, int channels = 2, int rate = 44100,
                 std::uint32_t seed = 1) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    const std::vector<float> s = sound(frames, channels, seed);
    sf_writef_float(f, s.data(), frames);
    sf_close(f);
}

bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Frames libsndfile can decode from `path`, and whether all of them are finite; -1 when it cannot open it.
struct decoded {
    std::int64_t frames = -1;
    bool finite = true;
    int rate = 0, channels = 0;
};

decoded decode(const std::string& path) {
    decoded d;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return d;
    d.frames = 0;
    d.rate = info.samplerate;
    d.channels = info.channels;
    if (info.channels > 0 && info.channels <= 64) {
        std::vector<float> buf(static_cast<std::size_t>(4096 * info.channels));
        for (sf_count_t n; (n = sf_readf_float(f, buf.data(), 4096)) > 0;) {
            d.frames += n;
            for (sf_count_t i = 0; i < n * info.channels; ++i)
                if (!std::isfinite(buf[static_cast<std::size_t>(i)])) d.finite = false;
        }
    }
    sf_close(f);
    return d;
}

// A WAV file's RIFF and data sizes agree with its length: it was written to the end.
void expect_complete_wav(const std::string& path) {
    const bytes b = read_bytes(path);
    ASSERT_GE(b.size(), 44u) << path;
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
               std::uint32_t{b[at + 3]} << 24;
    };
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF") << path;
    EXPECT_EQ(u32(4) + 8u, b.size()) << path << ": RIFF size does not match the file";
    std::size_t at = 12;
    while (at + 8 <= b.size() && std::string(b.begin() + at, b.begin() + at + 4) != "data") at += 8 + u32(at + 4);
    ASSERT_LE(at + 8, b.size()) << path << ": no data chunk";
    EXPECT_EQ(at + 8 + u32(at + 4), b.size()) << path << ": data size does not match the file";
}

struct run_result {
    int status = -1;    // exit status, or 128 + signal
    bool hung = false;  // killed after the time limit
    std::string err;
};

std::string read_text(const std::string& path) {
    const bytes b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

// The suppressions file of this test process (tests may run side by side), removed at exit.
class suppressions_file {
public:
    suppressions_file()
        : path_((fs::temp_directory_path() / ("merivane-cli-robustness-" + std::to_string(::getpid()) + ".lsan"))
                    .string()) {
        std::ofstream(path_) << "leak:vorbis_info_init\nleak:libvorbis.so\nleak:libogg.so\n";
    }
    ~suppressions_file() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string suppressions_path() {
    static const suppressions_file file;
    return file.path();
}

run_result render(const std::vector<std::string>& args, const std::string& err_path) {
    const std::string suppressions = suppressions_path();  // made before the fork
    run_result r;
    const pid_t child = ::fork();
    if (child == 0) {
        std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
        std::FILE* out = std::freopen("/dev/null", "w", stdout);
        (void)err;
        (void)out;
        // A sanitizer report must not look like an ordinary error exit. A header that asks for more memory
        // than any real file needs must get an error, never the machine's memory: allocations beyond 3 GB fail.
        ::setenv("ASAN_OPTIONS", "exitcode=99:detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=3072",
                 1);
        ::setenv("TSAN_OPTIONS", "exitcode=99:allocator_may_return_null=1:max_allocation_size_mb=3072", 1);
        ::setenv("UBSAN_OPTIONS", "exitcode=99:print_stacktrace=1", 1);
        // libvorbis leaks its info block when libsndfile gives up on a malformed stream: not ours to mend.
        ::setenv("LSAN_OPTIONS", ("print_suppressions=0:suppressions=" + suppressions).c_str(), 1);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        const rlimit limit{std::uint64_t{3} << 30, std::uint64_t{3} << 30};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        std::vector<char*> argv{const_cast<char*>(MERIVANE_RENDER_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(MERIVANE_RENDER_PATH, argv.data());
        ::_exit(127);
    }
    // A render of three seconds of audio that has not ended after a minute hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            r.hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = read_text(err_path);
    return r;
}

// ---- the damage ---------------------------------------------------------------------------

struct source {
    const char* name;  // file name of the undamaged file, its extension telling the format
    int format;
};

const source sources[] = {
    {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
};

struct damage {
    std::string name;
    std::function<void(bytes&)> apply;
};

void put32le(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put32be(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}
void put16le(bytes& b, std::size_t at, std::uint16_t v) {
    if (at + 1 < b.size()) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
}

// The offset of chunk `id` in a RIFF or IFF file, or the file's size.
std::size_t chunk(const bytes& b, const char* id, bool big_endian) {
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        if (std::equal(id, id + 4, b.begin() + at)) return at;
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= std::uint32_t{b[at + 4 + i]} << (big_endian ? 8 * (3 - i) : 8 * i);
        at += 8 + size + (size & 1);
    }
    return b.size();
}

std::vector<damage> damages_for(const source& s) {
    std::vector<damage> d;
    for (std::size_t cut : {0, 1, 4, 11, 12, 20, 36, 43, 44, 45, 60, 100, 1000})
        d.push_back({"cut_at_" + std::to_string(cut), [cut](bytes& b) { b.resize(std::min(cut, b.size())); }});
    d.push_back({"cut_in_half", [](bytes& b) { b.resize(b.size() / 2); }});
    d.push_back({"cut_odd_byte", [](bytes& b) { b.resize(b.size() - 3); }});
    for (std::size_t at = 0; at < 64; at += 3)
        d.push_back({"header_bit_" + std::to_string(at), [at](bytes& b) {
                         if (at < b.size()) b[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
                     }});
    for (std::uint32_t seed : {1u, 2u, 3u})
        d.push_back({"frame_bits_" + std::to_string(seed), [seed](bytes& b) {
                         std::uint32_t x = seed;
                         for (int i = 0; i < 40; ++i) {
                             x = x * 1664525u + 1013904223u;
                             const std::size_t at = b.size() / 4 + x % (b.size() * 3 / 4);
                             b[at] ^= static_cast<std::uint8_t>(1u << (x >> 29));
                         }
                     }});
    d.push_back({"garbage_body", [](bytes& b) {
                     std::uint32_t x = 9;
                     for (std::size_t i = b.size() / 8; i < b.size(); ++i)
                         b[i] = static_cast<std::uint8_t>(x = x * 69069u + 1);
                 }});

    const std::string ext = fs::path(s.name).extension().string();
    if (ext == ".wav") {
        const auto fmt = [](const bytes& b) { return chunk(b, "fmt ", false) + 8; };
        const auto data = [](const bytes& b) { return chunk(b, "data", false); };
        d.push_back({"riff_size_huge", [](bytes& b) { put32le(b, 4, 0xFFFFFFFFu); }});
        d.push_back({"data_size_huge", [data](bytes& b) { put32le(b, data(b) + 4, 0xFFFFFFFFu); }});
        d.push_back({"data_size_2g", [data](bytes& b) { put32le(b, data(b) + 4, 0x7FFFFFF8u); }});
        d.push_back({"fmt_size_huge", [](bytes& b) { put32le(b, chunk(b, "fmt ", false) + 4, 0xFFFFFFF0u); }});
        d.push_back({"zero_channels", [fmt](bytes& b) { put16le(b, fmt(b) + 2, 0); }});
        d.push_back({"many_channels", [fmt](bytes& b) { put16le(b, fmt(b) + 2, 0xFFFF); }});
        d.push_back({"rate_zero", [fmt](bytes& b) { put32le(b, fmt(b) + 4, 0); }});
        d.push_back({"rate_huge", [fmt](bytes& b) { put32le(b, fmt(b) + 4, 0xFFFFFFFFu); }});
        d.push_back({"rate_one", [fmt](bytes& b) { put32le(b, fmt(b) + 4, 1); }});
        d.push_back({"block_align_zero", [fmt](bytes& b) { put16le(b, fmt(b) + 12, 0); }});
        d.push_back({"bits_zero", [fmt](bytes& b) { put16le(b, fmt(b) + 14, 0); }});
        d.push_back({"bits_huge", [fmt](bytes& b) { put16le(b, fmt(b) + 14, 0xFFFF); }});
    }
    if (ext == ".aiff") {
        const auto comm = [](const bytes& b) { return chunk(b, "COMM", true) + 8; };
        d.push_back({"form_size_huge", [](bytes& b) { put32be(b, 4, 0xFFFFFFFFu); }});
        d.push_back({"frames_huge", [comm](bytes& b) { put32be(b, comm(b) + 2, 0xFFFFFFFFu); }});
        d.push_back({"zero_channels", [comm](bytes& b) {
                         b[comm(b)] = 0;
                         b[comm(b) + 1] = 0;
                     }});
        d.push_back({"many_channels", [comm](bytes& b) {
                         b[comm(b)] = 0xFF;
                         b[comm(b) + 1] = 0xFF;
                     }});
        d.push_back({"rate_exponent_huge", [comm](bytes& b) {
                         b[comm(b) + 8] = 0x7F;
                         b[comm(b) + 9] = 0xFF;
                     }});
        d.push_back({"ssnd_size_huge", [](bytes& b) { put32be(b, chunk(b, "SSND", true) + 4, 0xFFFFFFF0u); }});
    }
    if (ext == ".flac") {
        // STREAMINFO follows "fLaC" and its 4-byte block header: rate, channels and bits share bytes 10-13.
        d.push_back({"total_samples_huge", [](bytes& b) {
                         for (int i = 21; i < 26; ++i) b[8 + i - 8] = 0xFF;
                     }});
        d.push_back({"rate_zero", [](bytes& b) {
                         b[18] = 0;
                         b[19] = 0;
                         b[20] &= 0x0F;
                     }});
        d.push_back({"block_size_zero", [](bytes& b) { b[8] = b[9] = b[10] = b[11] = 0; }});
        d.push_back({"metadata_length_huge", [](bytes& b) { b[5] = b[6] = b[7] = 0xFF; }});
    }
    return d;
}

struct damaged_case {
    std::string name;
    source src;
    damage how;
};

void PrintTo(const damaged_case& c, std::ostream* os) { *os << c.name; }

std::vector<damaged_case> all_cases() {
    std::vector<damaged_case> cases;
    for (const source& s : sources)
        for (damage& d : damages_for(s)) {
            std::string name = std::string(s.name) + "_" + d.name;
            for (char& c : name)
                if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
            cases.push_back({name, s, std::move(d)});
        }
    return cases;
}

bool sndfile_writes(int format) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = format;
    return sf_format_check(&info) != 0;
}

// Checks what a run left in `dir` against the inputs it was given.
// `damaged_frames` is the length of the damaged file before its damage: a decoder may well read past
// damage at which libsndfile gives up, but never more than was there (or than libsndfile reads from
// a header that makes more frames of the same bytes).
void expect_clean_outcome(const temp_dir& dir, const std::vector<std::string>& before, const run_result& run,
                          const std::string& damaged_path, const std::vector<std::string>& inputs,
                          std::int64_t damaged_frames) {
    ASSERT_FALSE(run.hung) << "render hung on " << damaged_path;
    ASSERT_LT(run.status, 128) << "render died of signal " << run.status - 128 << ":\n" << run.err;
    ASSERT_NE(run.status, 99) << "sanitizer report:\n" << run.err;
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;

    std::vector<std::string> made;
    for (const std::string& e : dir.entries())
        if (std::find(before.begin(), before.end(), e) == before.end()) made.push_back(e);

    if (run.status != 0) {
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line of error:\n" << run.err;
        EXPECT_NE(run.err.find(damaged_path), std::string::npos) << "the error names the file:\n" << run.err;
        EXPECT_TRUE(made.empty()) << "a failed render left " << made.front();
        return;
    }
    // A render of what could be decoded: complete files of finite audio, no longer than all inputs together.
    std::int64_t available = 0;
    for (const std::string& in : inputs)
        available += std::max<std::int64_t>(decode(in).frames, in == damaged_path ? damaged_frames : 0);
    std::int64_t written = 0;
    ASSERT_FALSE(made.empty()) << "a successful render wrote nothing";
    for (const std::string& name : made) {
        SCOPED_TRACE(name);
        ASSERT_EQ(name.rfind("mix", 0), 0u) << "unexpected file left behind";
        expect_complete_wav(dir.path(name));
        const decoded out = decode(dir.path(name));
        ASSERT_GE(out.frames, 0);
        EXPECT_TRUE(out.finite);
        written += out.frames;
    }
    EXPECT_GT(written, 0);
    EXPECT_LE(written, available);
}

class damaged_input : public ::testing::TestWithParam<damaged_case> {};

TEST_P(damaged_input, renders_cleanly_or_fails_naming_the_file) {
    const damaged_case& c = GetParam();
    if (!sndfile_writes(c.src.format)) GTEST_SKIP() << "libsndfile cannot write " << c.src.name;
    temp_dir dir;
    write_sound(dir.path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 44100, 1);
    write_sound(dir.path("c.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 44100, 3);
    const std::string damaged = dir.path("b" + fs::path(c.src.name).extension().string());
    write_sound(damaged, c.src.format, 44100, 2, 44100, 2);
    bytes b = read_bytes(damaged);
    c.how.apply(b);
    write_bytes(damaged, b);
    const std::string err = dir.path("stderr.txt");
    write_bytes(err, {});
    const std::vector<std::string> before = dir.entries();
    const std::vector<std::string> inputs{dir.path("a.wav"), damaged, dir.path("c.wav")};

    for (const bool skip_bad : {false, true}) {
        SCOPED_TRACE(skip_bad ? "--skip-bad" : "strict");
        std::vector<std::string> args = inputs;
        args.insert(args.end(), {"-q", "-o", dir.path("mix.wav")});
        if (skip_bad) args.push_back("--skip-bad");
        const run_result run = render(args, err);
        expect_clean_outcome(dir, before, run, damaged, inputs, 44100);
        if (skip_bad) {
            EXPECT_EQ(run.status, 0) << "--skip-bad plays the good files:\n" << run.err;
        }
        for (const std::string& e : dir.entries())
            if (std::find(before.begin(), before.end(), e) == before.end()) fs::remove(dir.path(e));
    }
}

INSTANTIATE_TEST_SUITE_P(cli, damaged_input, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<damaged_case>& info) { return info.param.name; });

// Inputs that are not audio at all, next to a good file.
struct odd_input {
    const char* name;
    std::function<std::string(const temp_dir&)> make;  // returns the path to hand over
};

const odd_input odd_inputs[] = {
    {"empty_file",
     [](const temp_dir& d) {
         write_bytes(d.path("empty.wav"), {});
         return d.path("empty.wav");
     }},
    {"directory_named_like_a_file",
     [](const temp_dir& d) {
         fs::create_directory(d.path("album.flac"));
         return d.path("album.flac");
     }},
    {"text_named_wav",
     [](const temp_dir& d) {
         const std::string t = "this is not audio\n";
         write_bytes(d.path("notes.wav"), bytes(t.begin(), t.end()));
         return d.path("notes.wav");
     }},
    {"flac_named_wav",
     [](const temp_dir& d) {
         write_sound(d.path("really_flac.wav"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 20000);
         return d.path("really_flac.wav");
     }},
    {"riff_header_only",
     [](const temp_dir& d) {
         const bytes b{'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'};
         write_bytes(d.path("header.wav"), b);
         return d.path("header.wav");
     }},
    {"unreadable_file",
     [](const temp_dir& d) {
         write_sound(d.path("locked.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20000);
         fs::permissions(d.path("locked.wav"), fs::perms::none);
         return d.path("locked.wav");
     }},
};

void PrintTo(const odd_input& c, std::ostream* os) { *os << c.name; }

class odd_file : public ::testing::TestWithParam<odd_input> {};

TEST_P(odd_file, fails_naming_it_or_renders) {
    temp_dir dir;
    write_sound(dir.path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100);
    const std::string odd = GetParam().make(dir);
    const std::string err = dir.path("stderr.txt");
    write_bytes(err, {});
    const std::vector<std::string> before = dir.entries();
    const std::vector<std::string> inputs{dir.path("a.wav"), odd};
    std::vector<std::string> args = inputs;
    args.insert(args.end(), {"-q", "-o", dir.path("mix.wav")});
    const run_result run = render(args, err);
    // Root reads a file without permissions; the render may then succeed.
    expect_clean_outcome(dir, before, run, odd, inputs, 0);
    fs::permissions(odd, fs::perms::owner_all, fs::perm_options::add);
}

INSTANTIATE_TEST_SUITE_P(cli, odd_file, ::testing::ValuesIn(odd_inputs),
                         [](const ::testing::TestParamInfo<odd_input>& info) { return std::string(info.param.name); });

}  // namespace
