// Every input the stream fuzzer ever failed on, and its seed corpus, replayed
// through the same checked operation stream in the ordinary test builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/stream/stream_harness.h"

namespace {

namespace fs = std::filesystem;

// The files of `folder` whose names start with `prefix`.
std::vector<fs::path> inputs_in(const char* folder, const std::string& prefix = "") {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(MERIVANE_SOURCE_DIR) / "fuzz" / "stream" / folder;
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename().string().rfind(prefix, 0) == 0)
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A broken check aborts the program; the name says which input it was.
        std::fprintf(stderr, "replaying %s\n", file.filename().c_str());
        run_stream(bytes.data(), bytes.size(), stream_limits{});
    }
}

TEST(StreamReplay, RegressionInputs) {
    const auto files = inputs_in("regressions");
    replay(files);
    EXPECT_FALSE(files.empty());
}

// The written seeds only; the inputs the fuzzer added to the corpus are replayed by fuzz/run.
TEST(StreamReplay, SeedCorpus) {
    const auto files = inputs_in("corpus", "seed_");
    replay(files);
    EXPECT_FALSE(files.empty());
}

}  // namespace
