#include "cli/input/audio_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/common/cli_error.h"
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw cli_error(file_message(path, errno == ENOENT ? "no such file" : std::strerror(errno)));
    struct stat st {};
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    unsigned char head[12] = {};
    const ssize_t got = directory ? 0 : ::pread(fd, head, sizeof head, 0);
    const int read_error = errno;
    ::close(fd);
    if (directory) throw cli_error(file_message(path, "is a directory"));
    if (got == 0) throw cli_error(file_message(path, "cannot decode: the file is empty"));
    // A pipe gives its bytes once, and a track is read more than once (tags, length, then its audio).
    if (got < 0 && read_error == ESPIPE)
        throw cli_error(
            file_message(path, "cannot decode: it is a pipe, which can be read only once; save it to a file"));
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
