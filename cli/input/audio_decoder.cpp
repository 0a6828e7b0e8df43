#include "cli/input/audio_decoder.h"

#include <unistd.h>

#include <cstring>

#include "cli/common/cli_error.h"
#include "cli/common/file_util.h"
#include "cli/input/ffmpeg_input.h"
#include "cli/input/sndfile_decoder.h"

namespace {

// libsndfile reads WAV, Wave64, AIFF and FLAC faster than FFmpeg 5.1 does (bench/decode: FLAC by about a
// fifth) and tells the length an audio chunk states where the file holds less, which FFmpeg's readers of
// WAV and Wave64 keep to themselves; FFmpeg reads every other format.
bool is_for_libsndfile(const unsigned char* head, std::size_t size) {
    if (size < 12) return false;
    const auto at = [&](std::size_t offset, const char* id) { return std::memcmp(head + offset, id, 4) == 0; };
    // Wave64 opens with the GUID of its "riff" chunk.
    const bool wave64 = at(0, "riff") && at(4, "\x2E\x91\xCF\x11") && at(8, "\xA5\xD6\x28\xDB");
    return ((at(0, "RIFF") || at(0, "RF64")) && at(8, "WAVE")) || (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) ||
           at(0, "fLaC") || wave64;
}

std::unique_ptr<audio_decoder> open_decoder_as(const std::string& path, const probed_stream* probed) {
    const int fd = open_regular_input(path);
    unsigned char head[12] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (got == 0) throw cli_error(file_message(path, "cannot decode: the file is empty"));
    if (is_for_libsndfile(head, got > 0 ? static_cast<std::size_t>(got) : 0))
        return std::make_unique<sndfile_decoder>(path);
    return open_ffmpeg_decoder(path, probed);
}

}  // namespace

std::unique_ptr<audio_decoder> open_decoder(const std::string& path) { return open_decoder_as(path, nullptr); }

std::unique_ptr<audio_decoder> reopen_decoder(const std::string& path, const probed_stream& probed) {
    std::unique_ptr<audio_decoder> decoder = open_decoder_as(path, &probed);
    if (decoder->seeks_exactly() && decoder->frames() == probed.frames) return decoder;
    return open_decoder(path);
}
