#include "cli/input/audio_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/common/cli_error.h"
#include "cli/common/count_text.h"
#include "cli/common/time_text.h"
#include "cli/input/ffmpeg_decoder.h"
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

}  // namespace

void audio_decoder::seek(std::int64_t) { throw cli_error("this decoder cannot seek exactly"); }

std::string cut_short_reason(std::int64_t stated, std::int64_t decoded, std::uint32_t rate) {
    const std::string found = count_text(decoded, "frame") + " (" + clock_text(decoded, rate, 3) + ")";
    if (stated < 0) return "the file is cut short: its header states more audio than the " + found + " that decode";
    return "the file is cut short: its header states " + count_text(stated, "frame") + " (" +
           clock_text(stated, rate, 3) + "), and " + found + " decode";
}

namespace {

std::unique_ptr<audio_decoder> open_decoder_as(const std::string& path, const probed_stream* probed) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw cli_error(file_message(path, errno == ENOENT ? "no such file" : std::strerror(errno)));
    struct stat st {};
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    unsigned char head[12] = {};
    const ssize_t got = directory ? 0 : ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (directory) throw cli_error(file_message(path, "is a directory"));
    if (got == 0) throw cli_error(file_message(path, "cannot decode: the file is empty"));
    if (is_for_libsndfile(head, got > 0 ? static_cast<std::size_t>(got) : 0))
        return std::make_unique<sndfile_decoder>(path);
    return std::make_unique<ffmpeg_decoder>(path, probed);
}

}  // namespace

std::unique_ptr<audio_decoder> open_decoder(const std::string& path) { return open_decoder_as(path, nullptr); }

std::unique_ptr<audio_decoder> reopen_decoder(const std::string& path, const probed_stream& probed) {
    std::unique_ptr<audio_decoder> decoder = open_decoder_as(path, &probed);
    if (decoder->seeks_exactly() && decoder->frames() == probed.frames) return decoder;
    return open_decoder(path);
}
