#include "cli/input/sndfile_decoder.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cli/common/cli_error.h"
#include "cli/common/count_text.h"
#include "cli/common/time_text.h"

namespace {

// Bytes of one sample in an uncompressed coding; 0 for the others.
int bytes_per_sample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

// libsndfile plays a WAV, Wave64 or AIFF file whose audio chunk is cut off as far as it goes, and tells
// the chunk's stated size in its log: "data : 3528000 (should be 999956)". A size of all-ones or zero there
// means a stream that did not know its length, which is no damage. The frames the chunk states, where they
// are more than the file holds: 0 when it states no more, -1 when it does in a coding of no fixed frame size.
std::int64_t frames_stated_beyond(SNDFILE* file, const SF_INFO& info) {
    char log[4096] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    // The sizes Wave64 and AIFF state count their chunk's header (24 bytes) and the SSND offset fields (8).
    const bool wave64 = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64;
    for (const auto& [chunk, header_bytes] : {std::pair{"data : ", wave64 ? 24ull : 0ull}, {"SSND : ", 8ull}}) {
        for (const char* at = std::strstr(log, chunk); at; at = std::strstr(at + 1, chunk)) {
            if (at != log && at[-1] != '\n' && at[-1] != ' ') continue;
            char* end = nullptr;
            const unsigned long long stated = std::strtoull(at + std::strlen(chunk), &end, 10);
            if (stated == 0 || stated == 0xFFFFFFFFull || stated < header_bytes) continue;
            const int sample_bytes = bytes_per_sample(info.format);
            if (sample_bytes == 0) return std::strncmp(end, " (should be", 11) == 0 ? -1 : 0;
            const auto frames = static_cast<std::int64_t>(
                (stated - header_bytes) / (static_cast<unsigned long long>(sample_bytes) * info.channels));
            return frames > info.frames ? frames : 0;
        }
    }
    return 0;
}

// Whether libsndfile's text tells a failure of libFLAC ("flac decoder lost sync.", "unknown error in flac
// decoder."), which names the library, not the fault.
bool is_flac_failure(const std::string& text) { return text.find("flac decoder") != std::string::npos; }

// libsndfile's texts begin with "Error : "; the message already says it is one.
std::string reason_of(const char* text) {
    const std::string reason = text;
    if (is_flac_failure(reason)) return "its FLAC stream is damaged or cut short here";
    return reason.rfind("Error : ", 0) == 0 ? reason.substr(8) : reason;
}

// Whether a RIFF or IFF file, whose chunks follow its first 12 bytes, has an audio chunk ("data" in
// WAV, "SSND" in AIFF) among them. Sizes are little-endian in RIFF, big-endian in IFF, padded to even.
bool has_audio_chunk(std::FILE* file, bool big_endian) {
    const char* audio = big_endian ? "SSND" : "data";
    unsigned char chunk[8];
    for (long at = 12; std::fseek(file, at, SEEK_SET) == 0 && std::fread(chunk, 1, 8, file) == 8;) {
        if (std::memcmp(chunk, audio, 4) == 0) return true;
        const std::uint32_t size = big_endian
                                       ? (std::uint32_t{chunk[4]} << 24 | chunk[5] << 16 | chunk[6] << 8 | chunk[7])
                                       : (std::uint32_t{chunk[7]} << 24 | chunk[6] << 16 | chunk[5] << 8 | chunk[4]);
        at += 8 + static_cast<long>(size) + (size & 1);
    }
    return false;
}

// Why libsndfile could not open a WAV, AIFF or FLAC file, in words: its own texts ("unknown error in
// flac decoder.", "Unspecified internal error.") do not say what is wrong with the file.
std::string open_failure(const std::string& path, const std::string& said) {
    char head[4] = {};
    bool audio_chunk = true;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        if (std::fread(head, 1, sizeof head, file) != sizeof head) head[0] = 0;
        if (std::memcmp(head, "fLaC", 4) != 0) audio_chunk = has_audio_chunk(file, std::memcmp(head, "FORM", 4) == 0);
        std::fclose(file);
    }
    const std::string kind = std::memcmp(head, "fLaC", 4) == 0   ? "FLAC"
                             : std::memcmp(head, "FORM", 4) == 0 ? "AIFF"
                                                                 : "WAV";
    const std::string detail = " (libsndfile: " + reason_of(said.c_str()) + ")";
    if (kind == "FLAC") return "its FLAC stream is damaged or cut short before its first audio frame";
    if (!audio_chunk) return "the " + kind + " file holds only a header: it has no audio chunk";
    return "the " + kind + " header is damaged or incomplete" + detail;
}

}  // namespace

sndfile_decoder::sndfile_decoder(const std::string& path) : path_(path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw cli_error(file_message(path, errno == ENOENT ? "no such file" : std::strerror(errno)));
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    SF_INFO info{};
    file_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file_) {
        // libsndfile has closed the descriptor already: closing it again could close a file that another
        // thread, opening its own track meanwhile, was just given under the same number.
        throw cli_error(file_message(path, "cannot decode: " + open_failure(path, sf_strerror(nullptr))));
    }
    // A damaged header can announce any format; beyond these the delay ring alone would not fit in memory.
    std::string unplayable;
    if (info.channels <= 0 || info.channels > max_channels)
        unplayable = std::to_string(info.channels) + " channels (1 to " + std::to_string(max_channels) + " play)";
    else if (info.samplerate <= 0 || info.samplerate > max_rate)
        unplayable = std::to_string(info.samplerate) + " Hz (1 to " + std::to_string(max_rate) + " Hz play)";
    if (!unplayable.empty()) {
        sf_close(file_);
        file_ = nullptr;
        throw cli_error(file_message(path, "cannot decode: the header says " + unplayable));
    }
    format_ = info.format;
    rate_ = static_cast<std::uint32_t>(info.samplerate);
    channels_ = static_cast<std::uint32_t>(info.channels);
    frames_ = info.frames >= 0 && info.frames != SF_COUNT_MAX ? info.frames : -1;
    stated_beyond_ = frames_stated_beyond(file_, info);
}

sndfile_decoder::~sndfile_decoder() {
    if (file_) sf_close(file_);
}

int sndfile_decoder::bits_per_sample() const {
    switch (format_ & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 8;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
            return 32;
        default:
            return 0;
    }
}

std::string sndfile_decoder::codec() const {
    if ((format_ & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return "flac";
    switch (format_ & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
            return "pcm_s8";
        case SF_FORMAT_PCM_U8:
            return "pcm_u8";
        case SF_FORMAT_PCM_16:
            return "pcm_s16";
        case SF_FORMAT_PCM_24:
            return "pcm_s24";
        case SF_FORMAT_PCM_32:
            return "pcm_s32";
        case SF_FORMAT_FLOAT:
            return "pcm_f32";
        case SF_FORMAT_DOUBLE:
            return "pcm_f64";
        case SF_FORMAT_ULAW:
            return "pcm_mulaw";
        case SF_FORMAT_ALAW:
            return "pcm_alaw";
        case SF_FORMAT_IMA_ADPCM:
            return "adpcm_ima";
        case SF_FORMAT_MS_ADPCM:
            return "adpcm_ms";
        default:
            return "pcm";
    }
}

bool sndfile_decoder::length_is_exact() const {
    return frames_ >= 0 && (format_ & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
}

bool sndfile_decoder::seeks_exactly() const {
    switch (format_ & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return length_is_exact() && stated_beyond_ == 0;
        default:
            return false;
    }
}

void sndfile_decoder::seek(std::int64_t frame) {
    if (sf_seek(file_, frame, SEEK_SET) != frame)
        throw cli_error(file_message(
            path_, "cannot seek to " + clock_text(frame, rate_, 3) + ": " + reason_of(sf_strerror(file_))));
    position_ = frame;
}

std::int64_t sndfile_decoder::read(float* out, std::int64_t frames) {
    const sf_count_t got = frames > 0 ? sf_readf_float(file_, out, frames) : 0;
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
        const char* said = sf_strerror(file_);
        std::string reason = reason_of(said);
        // libFLAC cannot tell a cut from damage inside the stream; the lengths stated and decoded tell the user.
        if (frames_ > position_ && is_flac_failure(said))
            reason += "; its header states " + count_text(frames_, "frame") + " (" + clock_text(frames_, rate_, 3) +
                      "), and " + count_text(position_, "frame") + " decode before it";
        throw cli_error(file_message(path_, "decode error at " + clock_text(position_, rate_, 3) + ": " + reason));
    }
    position_ += got;
    // The end of a file cut short is told on the read after its last frames, so that --skip-bad plays them.
    if (got == 0 && frames > 0 && frames_ >= 0 && position_ < frames_ && length_is_exact())
        throw cli_error(file_message(path_, cut_short_reason(frames_, position_, rate_)));
    if (got == 0 && frames > 0 && stated_beyond_ != 0)
        throw cli_error(file_message(path_, cut_short_reason(stated_beyond_, position_, rate_)));
    return got;
}
