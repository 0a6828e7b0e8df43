#include "cli/output/lossy_formats.h"

#include <algorithm>
#include <cmath>

#include "cli/common/cli_error.h"
#include "cli/common/count_text.h"

namespace {

struct format_facts {
    const char* name;
    std::vector<std::uint32_t> rates;  // ascending; empty: any rate
    std::uint32_t max_channels;
    bool has_quality;  // takes --quality, in the scale below
    double lowest_quality;
    double highest_quality;
};

// The rates are those of each format's standard as FFmpeg's encoders take them; the channels those
// FFmpeg's wrappers map (MP3 has no more than two, FFmpeg's AAC encoder no layout of seven).
const format_facts& facts_of(lossy_codec codec) {
    static const format_facts vorbis{"Vorbis", {}, 8, true, -1.0, 10.0};
    static const format_facts opus{"Opus", {8000, 12000, 16000, 24000, 48000}, 8, false, 0.0, 0.0};
    static const format_facts mp3{"MP3", {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}, 2, true, 0.0,
                                  9.0};
    static const format_facts aac{
        "AAC", {7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000}, 8, false, 0.0,
        0.0};
    switch (codec) {
        case lossy_codec::vorbis:
            return vorbis;
        case lossy_codec::opus:
            return opus;
        case lossy_codec::mp3:
            return mp3;
        default:
            return aac;
    }
}

std::string list_text(const std::vector<std::uint32_t>& values) {
    std::string text;
    for (const std::uint32_t v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
    return text;
}

// The rate to convert to: the lowest one held above `rate`, so nothing heard is lost, else the highest.
std::uint32_t nearest_rate_held(const std::vector<std::uint32_t>& rates, std::uint32_t rate) {
    const auto above = std::lower_bound(rates.begin(), rates.end(), rate);
    return above != rates.end() ? *above : rates.back();
}

std::string channels_text(std::uint32_t most) { return most == 2 ? "1 or 2" : "1 to " + std::to_string(most); }

}  // namespace

const char* lossy_codec_name(lossy_codec codec) { return facts_of(codec).name; }

std::string lossy_format_problem(lossy_codec codec, std::uint32_t rate, std::uint32_t channels,
                                 const std::vector<audio_format>& other_formats) {
    const format_facts& facts = facts_of(codec);
    const auto rate_held = [&](std::uint32_t r) {
        return facts.rates.empty() || std::binary_search(facts.rates.begin(), facts.rates.end(), r);
    };
    const auto channels_held = [&](std::uint32_t c) { return c <= facts.max_channels; };
    if (rate_held(rate) && channels_held(channels)) return {};
    std::string cannot, holds;
    if (!rate_held(rate)) {
        cannot = std::to_string(rate) + " Hz";
        holds = list_text(facts.rates) + " Hz";
    }
    if (!channels_held(channels)) {
        cannot += (cannot.empty() ? "" : ", ") + count_text(channels, "channel");
        holds += (holds.empty() ? "" : " and ") + channels_text(facts.max_channels) + " channels";
    }
    // The first rate and the first channel count refused, of this audio or of any other of the mix.
    std::vector<audio_format> formats{{rate, channels}};
    formats.insert(formats.end(), other_formats.begin(), other_formats.end());
    const auto bad_rate =
        std::find_if(formats.begin(), formats.end(), [&](audio_format f) { return !rate_held(f.rate); });
    const auto bad_channels =
        std::find_if(formats.begin(), formats.end(), [&](audio_format f) { return !channels_held(f.channels); });
    std::string use;
    if (bad_rate != formats.end()) use = "--rate " + std::to_string(nearest_rate_held(facts.rates, bad_rate->rate));
    if (bad_channels != formats.end()) {
        if (!use.empty()) use += ' ';
        use += "--channels " + std::to_string(std::min(2u, facts.max_channels));
    }
    return "cannot write " + cannot + ": " + facts.name + " holds " + holds + "; use " + use;
}

void check_lossy_options(lossy_codec codec, const encoding_options& options) {
    const format_facts& facts = facts_of(codec);
    if (options.format != sample_format::automatic)
        throw usage_error(std::string("--format: ") + facts.name + " holds no integer or float samples of its own");
    if (options.quality && options.bitrate_kbps > 0) throw usage_error("--quality and --bitrate: give one of them");
    if (options.quality && !facts.has_quality)
        throw usage_error(std::string("--quality: ") + facts.name + " takes --bitrate instead");
    if (options.quality && (*options.quality < facts.lowest_quality || *options.quality > facts.highest_quality))
        throw usage_error("--quality: " + std::string(facts.name) + " takes " +
                          std::to_string(static_cast<int>(facts.lowest_quality)) + " to " +
                          std::to_string(static_cast<int>(facts.highest_quality)));
}

bool bitrate_range::takes(std::uint32_t kbps) const {
    if (!steps.empty()) return std::find(steps.begin(), steps.end(), kbps) != steps.end();
    return highest > 0 && kbps >= lowest && kbps <= highest;
}

std::string bitrate_range::text() const {
    if (!steps.empty()) return list_text(steps) + " kbit/s";
    return std::to_string(lowest) + " to " + std::to_string(highest) + " kbit/s";
}

bitrate_range lossy_bitrates(lossy_codec codec, std::uint32_t rate, std::uint32_t channels) {
    bitrate_range range;
    switch (codec) {
        case lossy_codec::mp3:
            // LAME codes only the bit rates of the MPEG layer for the sample rate, and moves any other to
            // the nearest of them: MPEG-1 above 24 kHz, MPEG-2 from 16 kHz, MPEG-2.5 below.
            if (rate > 24000)
                range.steps = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
            else if (rate >= 16000)
                range.steps = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
            else
                range.steps = {8, 16, 24, 32, 40, 48, 56, 64};
            range.lowest = range.steps.front();
            range.highest = range.steps.back();
            break;
        case lossy_codec::opus: {
            // libopus codes from 6 kbit/s; FFmpeg takes up to 256 per channel, and a packet of a coupled
            // stereo stream holds at most 1275 bytes each 20 ms (510 kbit/s).
            range.lowest = 6;
            range.highest = channels == 2 ? 510 : 256 * channels;
            break;
        }
        case lossy_codec::aac: {
            // FFmpeg's AAC encoder reaches the rate asked for only within these bits per sample and
            // channel (measured on noise and music): beyond them the file comes out at its own rate,
            // at 512 kbit/s for 44.1 kHz stereo about 225.
            const double per_second = rate / 1000.0;
            const std::uint32_t front = std::min(channels, 2u);
            const std::uint32_t others = channels - front;
            range.lowest = static_cast<std::uint32_t>(std::ceil(0.4 * per_second * channels));
            range.highest =
                static_cast<std::uint32_t>(std::floor(2.25 * per_second * front + 1.25 * per_second * others));
            break;
        }
        case lossy_codec::vorbis:
            break;
    }
    return range;
}

std::string bitrate_problem(lossy_codec codec, std::uint32_t rate, std::uint32_t channels, std::uint32_t kbps,
                            const bitrate_range& range) {
    if (range.takes(kbps)) return {};
    const std::string where = std::string(lossy_codec_name(codec)) + " at " + std::to_string(rate) + " Hz, " +
                              count_text(channels, "channel");
    if (range.highest == 0) return where + " takes no --bitrate; use --quality";
    return where + " takes " + range.text();
}
