/*
 * Turns the argument list into a render_options value and holds the help text. parse_arguments
 * walks the list once, left to right, through a cursor that both the loop and the option values
 * draw from, so a value taken by an option is never seen again as an input. Small parsers turn
 * each text into a number or enum and throw usage_error on text they refuse, which run_render_app
 * prints and answers with exit code 2. Checks here look at one option at a time; those that depend
 * on the tracks or on the output format come later, in render().
 */
#include "cli/command/options.h"

#include <charconv>

#include "cli/common/cli_error.h"
#include "cli/input/audio_decoder.h"

namespace {

// The whole text has to be the number. from_chars skips no blanks and takes no sign for an
// unsigned type, so "", " 512", "+512" and "-1" fail with an error, while "512k" parses as 512 but
// leaves `end` on the k and is refused by the comparison with the end of the text. A number too
// large for 32 bits comes back as an error too, not wrapped.
std::uint32_t parse_block_frames(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size() || value == 0 || value > max_block_frames)
        throw usage_error("--block-frames: '" + text + "' is not a frame count from 1 to " +
                          std::to_string(max_block_frames));
    return value;
}

// Shared by the options whose upper limit differs; `what` is the noun for the message, so 65 for
// --decode-threads reads "'65' is not a thread count from 1 to 64". Zero is refused because
// render_options uses 0 in these fields for "not given"; letting it through would silently mean
// the default.
std::uint32_t parse_count(const std::string& option, const std::string& text, std::uint32_t highest, const char* what) {
    std::uint32_t value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size() || value == 0 || value > highest)
        throw usage_error(option + ": '" + text + "' is not " + what + " from 1 to " + std::to_string(highest));
    return value;
}

// Matches are exact and case-sensitive: "Track" is refused.
replaygain_mode parse_replaygain_mode(const std::string& text) {
    if (text == "off") return replaygain_mode::off;
    if (text == "track") return replaygain_mode::track;
    if (text == "album") return replaygain_mode::album;
    throw usage_error("--replaygain: '" + text + "' is not one of off, track, album");
}

// A preamp beyond ±60 dB is a typing error, not a level anyone listens at.
double parse_preamp(const std::string& option, const std::string& text) {
    double value = 0;
    // from_chars accepts a minus sign but no plus, so one leading plus is stepped over: "+6" is
    // read from the 6 and gives 6.0. The search from position 0 looks at the first character
    // alone, and on an empty text it finds nothing, leaving from_chars to report the error.
    const char* first = text.data() + (text.rfind('+', 0) == 0 ? 1 : 0);
    const auto [end, err] = std::from_chars(first, text.data() + text.size(), value);
    // The range is written as a negated "inside" test because from_chars also reads "nan". Each
    // comparison with NaN is false, so the negation refuses it, where `value < low || value >
    // high` would let it pass.
    if (err != std::errc() || end != text.data() + text.size() || !(value >= -max_gain_db && value <= max_gain_db))
        throw usage_error(option + ": '" + text + "' is not a gain in dB from -60 to 60");
    return value;
}

// Returns the value for prevent_clipping, hence true for "prevent" and false for "allow".
bool parse_prevent_clipping(const std::string& text) {
    if (text == "prevent") return true;
    if (text == "allow") return false;
    throw usage_error("--replaygain-clip: '" + text + "' is not one of prevent, allow");
}

sample_format parse_format(const std::string& text) {
    if (text == "s16") return sample_format::s16;
    if (text == "s24") return sample_format::s24;
    if (text == "f32") return sample_format::f32;
    throw usage_error("--format: '" + text + "' is not one of s16, s24, f32");
}

// The range is the one the help text gives for Vorbis. MP3's 0 to 9 lies inside it, so 9.5 passes
// here whatever the output is. Fractions are accepted, a leading plus is not, and the negated test
// keeps NaN out as in parse_preamp.
double parse_quality(const std::string& text) {
    double value = 0.0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size() || !(value >= -1.0 && value <= 10.0))
        throw usage_error("--quality: '" + text + "' is not a number from -1 to 10");
    return value;
}

// Whole kbit/s only: "128.5" and "128k" stop before the end of the text and are refused. Zero
// can't be given.
std::uint32_t parse_bitrate(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The widest range of any format (Opus at eight channels); each format's own is checked for the mix.
    if (err != std::errc() || end != text.data() + text.size() || value < 6 || value > 2048)
        throw usage_error("--bitrate: '" + text + "' is not a rate from 6 to 2048 kbit/s");
    return value;
}

// An empty name would be taken for the current folder or refused far later, in words about something else.
std::string file_name(const std::string& option, const std::string& text, const char* what) {
    // An empty text does arrive here, from "--output=" or from a quoted empty argument. In
    // render_options an empty path stands for "not given", so without this check "--report=" would
    // just write no report.
    if (text.empty()) throw usage_error(option + ": the name is empty; name " + what);
    return text;
}

// Walks the arguments; options with a value take it from "--name=value" or from the next argument.
class argument_cursor {
public:
    // Keeps a reference, not a copy, so the vector has to outlive the cursor.
    explicit argument_cursor(const std::vector<std::string>& args) : args_(args) {}

    bool done() const { return pos_ >= args_.size(); }
    // Must not be called once done() is true, as the index is not checked. The result refers into
    // the argument vector itself.
    const std::string& next() { return args_[pos_++]; }

    // The pointer tells "no inline value" (null) from an empty one: "--set=" yields an empty text
    // and leaves the next argument alone. Otherwise the next argument is consumed whatever it
    // looks like, which is what lets "--preamp -6" and "-o -" work; it also means "-o --quiet"
    // names a file "--quiet".
    std::string value_for(const std::string& option, const std::string* inline_value) {
        if (inline_value) return *inline_value;
        if (done()) throw usage_error(option + " needs a value");
        return next();
    }

private:
    const std::vector<std::string>& args_;
    std::size_t pos_ = 0;
};

}  // namespace

render_options parse_arguments(const std::vector<std::string>& args) {
    render_options options;
    argument_cursor cursor(args);
    // Set by "--" and never cleared: from there on each argument is an input, even one that begins
    // with a dash.
    bool only_inputs = false;
    while (!cursor.done()) {
        const std::string arg = cursor.next();
        // Reached only by a dash standing as an argument of its own. The one in "-o -" has already
        // been taken by value_for, and after "--" it counts as an ordinary input name.
        if (arg == "-" && !only_inputs)
            throw usage_error("'-' as an input: merivane-render reads files and playlists, not standard input");
        // The empty test has to come before arg[0] is looked at. An empty argument is kept as an
        // input here rather than refused.
        if (only_inputs || arg.empty() || arg[0] != '-') {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_inputs = true;
            continue;
        }
        std::string name = arg;
        std::string inline_text;
        const std::string* inline_value = nullptr;
        // Only long options are split, and only at the first equals sign: "--output=a=b.wav"
        // becomes the name "--output" and the value "a=b.wav". "-o=mix.wav" stays whole and ends
        // as an unknown option.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inline_text = arg.substr(eq + 1);
            inline_value = &inline_text;
        }
        // May consume an argument, so a branch calls it exactly once and only after its name has
        // matched. A second call would swallow the argument that follows the value.
        auto value = [&] { return cursor.value_for(name, inline_value); };
        // For switches that turn something on. An inline value is refused instead of ignored, so
        // "--quiet=no" can't end up meaning quiet.
        auto flag = [&](bool& target) {
            if (inline_value) throw usage_error(name + " takes no value");
            target = true;
        };

        // A repeated option overwrites its field, so the last one wins; --set and the inputs add
        // up instead.
        if (name == "-o" || name == "--output") {
            options.output = file_name(name, value(), "a file, '-' for standard output or -n for none");
        } else if (name == "-n" || name == "--null") {
            if (inline_value) throw usage_error(name + " takes no value");
            // Shares the field with -o, so of "-n" and "-o FILE" the later one decides.
            options.output = "/dev/null";
        } else if (name == "--block-frames") {
            options.block_frames = parse_block_frames(value());
        } else if (name == "--decode-threads") {
            options.decode_threads = parse_count(name, value(), max_decode_threads, "a thread count");
        } else if (name == "--rate") {
            options.rate = parse_count(name, value(), max_rate, "a sample rate in Hz");
        } else if (name == "--channels") {
            options.channels = parse_count(name, value(), max_channels, "a channel count");
        } else if (name == "--set") {
            // Kept as raw text. run() applies the assignments in this order after loading
            // --config, so a later one can override both the file and an earlier --set.
            options.assignments.push_back(value());
        } else if (name == "--config") {
            options.config_in = file_name(name, value(), "a settings file");
        } else if (name == "--save-config") {
            options.config_out = file_name(name, value(), "a file to store the settings in");
        } else if (name == "--report") {
            options.report = file_name(name, value(), "a file, or '-' for standard output");
        } else if (name == "--plot") {
            options.plot_dir = file_name(name, value(), "a folder");
        } else if (name == "--review") {
            options.review_dir = file_name(name, value(), "a folder");
        } else if (name == "--format") {
            options.encoding.format = parse_format(value());
        } else if (name == "--quality") {
            options.encoding.quality = parse_quality(value());
        } else if (name == "--bitrate") {
            options.encoding.bitrate_kbps = parse_bitrate(value());
        } else if (name == "--no-dither") {
            if (inline_value) throw usage_error(name + " takes no value");
            // The field is on by default and this option clears it, which is why it can't go
            // through flag().
            options.encoding.dither = false;
        } else if (name == "--replaygain") {
            options.replaygain.mode = parse_replaygain_mode(value());
        } else if (name == "--preamp") {
            options.replaygain.preamp_db = parse_preamp(name, value());
        } else if (name == "--preamp-untagged") {
            options.replaygain.preamp_untagged_db = parse_preamp(name, value());
        } else if (name == "--replaygain-clip") {
            options.replaygain.prevent_clipping = parse_prevent_clipping(value());
        } else if (name == "--print-settings") {
            flag(options.print_settings);
        } else if (name == "-q" || name == "--quiet") {
            flag(options.quiet);
        } else if (name == "--skip-bad") {
            flag(options.skip_bad);
        } else if (name == "-h" || name == "--help") {
            // Parsing goes on after this, so a bad option later in the line still ends in an error
            // instead of the help text.
            flag(options.help);
        } else if (name == "--version") {
            flag(options.version);
        } else {
            // `name` has any "=value" already cut off, so the message shows the option alone.
            throw usage_error("unknown option '" + name + "' (see --help)");
        }
    }
    return options;
}

// Defaults and limits in this text are typed in, not taken from the constants: the 4096 of
// --block-frames, for one, repeats the initial value in render_options and has to be changed along
// with it.
std::string usage_text() {
    return R"(Usage: merivane-render [options] INPUT... -o OUTPUT

Joins audio files the way the Merivane player component joins tracks: trims
trailing silence, fades out, overlaps or crossfades the next track and drops
its leading silence.

INPUT is an audio file (WAV, AIFF, FLAC, MP3, Ogg Vorbis, Opus, AAC or ALAC
in .m4a, WavPack, WMA, Musepack, TTA, Monkey's Audio, ...: what libsndfile and
FFmpeg read), an .m3u/.m3u8, .pls or .xspf playlist or a .cue sheet. Each file
is one track; a cue sheet's tracks, also one carried in an image's own tags,
are its tracks.

Options:
  -o, --output FILE      write the mix to FILE (.wav, .flac, .aif/.aiff, .ogg,
                         .opus, .mp3, .m4a), or to
                         standard output as WAV with '-'; /dev/null writes
                         nothing and renders for --report alone; a device
                         or FIFO is written in place (WAV unless named;
                         AIFF and .m4a need a file)
  -n, --null             the same as -o /dev/null
  --rate HZ              convert every track to HZ before the processor, as a
                         resampler ahead of it in the player does (libsoxr,
                         high quality); .opus output implies --rate 48000
  --channels N           mix every track to N channels before the processor
                         (mono to stereo duplicates, stereo to mono averages,
                         5.1 to stereo by ITU-R BS.775, scaled not to clip)
  --format s16|s24|f32   output samples (default: f32 for WAV and AIFF; FLAC
                         follows the inputs: 24 bits when one has more than
                         16, else 16)
  --no-dither            round to integer samples without the TPDF dither
  --quality Q            Vorbis quality -1 to 10 (default 5), MP3 VBR level
                         0 (best) to 9 (default 2)
  --bitrate KBPS         bit rate of a lossy output (Opus default 128, AAC
                         192; for Vorbis and MP3 instead of --quality),
                         checked for the mix's rate and channels, and a
                         value outside refused with the range there: MP3
                         32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192,
                         224, 256 or 320 above 24 kHz (8 to 160 from 16
                         kHz, 8 to 64 below, in LAME's steps); Opus 6 to
                         256 per channel (510 for stereo); AAC 36 to 198
                         at 44.1 kHz stereo, 39 to 216 at 48 kHz; Vorbis
                         45 to 500 at 44.1 kHz stereo, 32 to 240 mono
  --replaygain off|track|album
                         play each track at its ReplayGain tag's gain, as the
                         player does ahead of its DSP chain (default: off);
                         album mode takes a track's own gain where it has no
                         album gain
  --preamp DB            added to the gain of tracks with a ReplayGain tag
  --preamp-untagged DB   the gain of tracks without one
  --replaygain-clip prevent|allow
                         prevent (default): lower the gain so that the tag's
                         peak stays at full scale
  --set NAME=VALUE       change a setting (see --print-settings for the names)
  --config FILE          load stored settings before any --set
  --save-config FILE     store the resulting settings in FILE
  --print-settings       print all settings with their values and exit
  --block-frames N       frames per block handed to the processor (default 4096)
  --decode-threads N     decode up to N tracks at once, each on its own thread
                         (default: one per core, at most 16); the mix is the same
  --report FILE.json     write what happened at every transition ('-': to
                         standard output)
  --plot DIR             draw every transition as an SVG picture in DIR
  --review DIR           write DIR/index.html: every join to hear before and
                         after, with its plot and the decision in plain words
  --skip-bad             leave out inputs that cannot be read, as a player would
  -q, --quiet            print nothing but errors
  -h, --help             show this text
  --version              show the version

Without --rate and --channels, when the sample rate or channel count changes
between tracks the mix goes on in a new file: mix.wav, mix.2.wav, ...
)";
}
