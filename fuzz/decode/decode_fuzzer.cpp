// One input file through everything merivane-render does to it before the processor: its
// decoder opened, its tags and MP4 timing read, every sample decoded. The first byte picks the
// file's extension, which TagLib and FFmpeg's probing both look at; the rest is the file.
// A damaged file must end in a `cli_error` or in audio, never in a crash, a hang or a leak.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/common/cli_error.h"
#include "cli/input/audio_decoder.h"
#include "cli/input/mp4_timing.h"
#include "cli/input/tag_reader.h"

namespace {

const char* const extensions[] = {".m4a", ".wv",   ".ape", ".wma", ".mpc",  ".tta", ".flac",
                                  ".ogg", ".opus", ".mp3", ".wav", ".aiff", ".mp4", ".bin"};

// Decoding stops here: a real track may be hours long, a fuzzer input must end in a moment.
constexpr std::int64_t most_frames = 1 << 20;

std::string file_for(std::uint8_t choice) {
    const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    return dir + "/merivane-fuzz-decode-" + std::to_string(::getpid()) +
           extensions[choice % (sizeof extensions / sizeof *extensions)];
}

void decode_all(const std::string& path) {
    std::unique_ptr<audio_decoder> decoder = open_decoder(path);
    const std::uint32_t channels = decoder->channels();
    if (channels == 0 || channels > max_channels || decoder->rate() == 0 || decoder->rate() > max_rate) std::abort();
    std::vector<float> block(std::size_t{1024} * channels);
    std::int64_t total = 0;
    for (std::int64_t got; total < most_frames && (got = decoder->read(block.data(), 1024)) > 0; total += got)
        if (got > 1024) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string path = file_for(data[0]);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    try {
        (void)read_track_tags(path);
        (void)read_mp4_timing(path);
        decode_all(path);
    } catch (const cli_error&) {
    } catch (const std::bad_alloc&) {
    }
    std::remove(path.c_str());
    return 0;
}
