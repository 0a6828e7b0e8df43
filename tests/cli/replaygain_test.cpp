// ReplayGain ahead of the processor: the gain each mode and preamp gives, limited by the tagged
// peak where asked, read from every container's tag kind, applied to the samples and reported.
#include "cli/input/replaygain.h"

#include <gtest/gtest.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "cli/input/audio_decoder.h"
#include "cli/input/tag_reader.h"
#include "cli_test_support.h"

namespace {

// TagLib's addFrame hands the frame over to the tag, which frees it later, so the plain new has no
// delete here. UTF-8 is set as the encoding in which the text is written to the file.
void add_txxx(TagLib::ID3v2::Tag* tag, const char* description, const char* value) {
    auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    frame->setDescription(description);
    frame->setText(value);
    tag->addFrame(frame);
}

// A row holds command-line options, the tags to write, and what must come out: the gain seen in
// the samples, plus the source and the limited flag printed in the JSON report.
struct gain_case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::pair<const char*, const char*>> fields;  // Vorbis comments of the FLAC track
    double gain_db;                                           // expected as applied
    const char* source;
    bool limited;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// gain_case. A failure then prints the row's name instead of the struct's raw bytes.
void PrintTo(const gain_case& c, std::ostream* os) { *os << c.name; }

const gain_case gain_cases[] = {
    {"off_by_default", {}, {{"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"}}, 0, "none", false},
    {"track",
     {"--replaygain", "track"},
     {{"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.5"}},
     -6,
     "track",
     false},
    {"track_with_preamp",
     {"--replaygain", "track", "--preamp", "2.5", "--preamp-untagged", "-9"},
     {{"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"}},
     -3.5,
     "track",
     false},
    {"album",
     {"--replaygain", "album"},
     {{"REPLAYGAIN_TRACK_GAIN", "-6 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "-8.5 dB"}},
     -8.5,
     "album",
     false},
    {"album_falls_back_to_track", {"--replaygain", "album"}, {{"REPLAYGAIN_TRACK_GAIN", "-6 dB"}}, -6, "track", false},
    {"untagged_gets_its_preamp",
     {"--replaygain", "track", "--preamp", "3", "--preamp-untagged", "-4"},
     {},
     -4,
     "untagged",
     false},
    // +10 dB would lift the 0.5 peak to 1.58; prevented, the gain stops at +6.02 dB.
    {"clipping_prevented_by_default",
     {"--replaygain=track"},
     {{"REPLAYGAIN_TRACK_GAIN", "+10 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.5"}},
     20 * std::log10(2.0),
     "track",
     true},
    {"clipping_allowed",
     {"--replaygain", "track", "--replaygain-clip", "allow"},
     {{"REPLAYGAIN_TRACK_GAIN", "+10 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.5"}},
     10,
     "track",
     false},
    {"album_peak_limits_album_gain",
     {"--replaygain", "album"},
     {{"REPLAYGAIN_ALBUM_GAIN", "+3 dB"}, {"REPLAYGAIN_ALBUM_PEAK", "0.9"}, {"REPLAYGAIN_TRACK_PEAK", "0.4"}},
     -20 * std::log10(0.9),
     "album",
     true},
};

// The empty fixture ties the TEST_P body to the rows given at its instantiation; the body runs
// once per row.
class replaygain : public ::testing::TestWithParam<gain_case> {};

// One track with the processor off comes out as its samples times the gain.
TEST_P(replaygain, scales_the_track_and_reports_the_gain_applied) {
    const gain_case& c = GetParam();
    temp_folder dir;
    const audio source = loud_signal(30000);
    write_audio(dir.path("a.flac"), source, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    {
        // The inner scope closes TagLib's file before the track is opened again for decoding.
        TagLib::FLAC::File file(dir.path("a.flac").c_str());
        // Passing true creates the Vorbis comment when the file has none, so the call works on a
        // file fresh from the encoder.
        for (const auto& [name, value] : c.fields) file.xiphComment(true)->addField(name, value);
        ASSERT_TRUE(file.save());
    }
    // The reference is the FLAC read back, not the generated signal: rounding to 24 bits is then
    // in both sides of the comparison and does not use up the tolerance.
    const audio decoded = read_audio(dir.path("a.flac"));
    // With the processor disabled the gain is the one change expected in the samples, and 32-bit
    // float output avoids a second rounding to integers. The float format also has room for values
    // above 1.0, which the row that allows clipping can produce.
    std::vector<std::string> args{"--set",    "enabled=0", "-q",       dir.path("a.flac"), "-o", dir.path("mix.wav"),
                                  "--format", "f32",       "--report", dir.path("r.json")};
    // The row's options come last, after the inputs and the output, so the parser must accept
    // options in that position too.
    args.insert(args.end(), c.options.begin(), c.options.end());
    const run_result run = render(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const audio mix = read_audio(dir.path("mix.wav"));
    // The loop below indexes both buffers with one counter, so unequal lengths have to end the
    // test here.
    ASSERT_EQ(mix.samples.size(), decoded.samples.size());
    // Decibels become an amplitude factor: -6 dB gives about 0.501, 0 dB gives 1, and the limited
    // +6.02 dB gives 2, which takes a 0.5 peak exactly to full scale.
    const float scale = static_cast<float>(std::pow(10.0, c.gain_db / 20.0));
    std::size_t wrong = 0;
    // Wrong samples are counted and checked once, so a bad gain gives one failure line with a
    // count instead of tens of thousands. The 1e-6 leaves room for float rounding.
    for (std::size_t i = 0; i < mix.samples.size(); ++i)
        wrong += std::fabs(mix.samples[i] - decoded.samples[i] * scale) > 1e-6f;
    EXPECT_EQ(wrong, 0u) << "samples not scaled by " << c.gain_db << " dB";
    const std::string report = read_text(dir.path("r.json"));
    // The closing quote belongs to the searched text, so the source has to match as a whole word.
    // The single space after the colon ties the check to the report's formatting.
    EXPECT_NE(report.find(std::string("\"source\": \"") + c.source + "\""), std::string::npos) << report;
    EXPECT_EQ(json_bool(report, "limited", "\"replaygain\""), c.limited) << report;
}

// The lambda makes the row's name the end of the test name. GoogleTest takes letters, digits and
// underscores there and wants no duplicates, which is why the names in the table are written with
// underscores.
INSTANTIATE_TEST_SUITE_P(cli, replaygain, ::testing::ValuesIn(gain_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A long WAV track is decoded in parts side by side; every part plays at the track's gain.
TEST(cli, replaygain_applies_to_every_part_of_a_track_decoded_side_by_side) {
    temp_folder dir;
    // 44100 * 25 is 1102500 frames, or 25 seconds, long enough for the decoder to split the track
    // among its threads.
    write_audio(dir.path("long.wav"), loud_signal(44100 * 25, 2, 44100, 9), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    {
        // A WAV file carries its ID3v2 tag in a RIFF chunk. The scope again closes the file before
        // it is decoded.
        TagLib::RIFF::WAV::File file(dir.path("long.wav").c_str());
        add_txxx(file.ID3v2Tag(), "REPLAYGAIN_TRACK_GAIN", "-4.5 dB");
        ASSERT_TRUE(file.save());
    }
    const audio decoded = read_audio(dir.path("long.wav"));
    const run_result run = render({"--set", "enabled=0", "-q", "--decode-threads", "4", "--replaygain", "track",
                                   dir.path("long.wav"), "-o", dir.path("mix.wav"), "--format", "f32"});
    ASSERT_EQ(run.status, 0) << run.err;
    const audio mix = read_audio(dir.path("mix.wav"));
    ASSERT_EQ(mix.samples.size(), decoded.samples.size());
    // -4.5 dB is a factor of about 0.596. A part that missed the gain would keep a factor of 1 and
    // add its samples to the count below.
    const float scale = static_cast<float>(std::pow(10.0, -4.5 / 20.0));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < mix.samples.size(); ++i)
        wrong += std::fabs(mix.samples[i] - decoded.samples[i] * scale) > 1e-6f;
    EXPECT_EQ(wrong, 0u);
}

// Bad values end the run with status 2 and a message naming the option. The test creates neither
// x.wav nor y.wav, so finding the option's name in the message shows that the option was refused
// and not the missing input.
TEST(cli, replaygain_options_are_checked) {
    // The first element spells out its type because a nested brace list gives the compiler nothing
    // to deduce from; the others follow it. The values cover unknown words, text that is no
    // number, a number that is not finite, and 100, which is a number but beyond the 60 dB bound.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--replaygain", "loud"},
                                                {"--preamp", "lots"},
                                                {"--preamp-untagged", "nan"},
                                                {"--replaygain-clip", "maybe"},
                                                {"--preamp", "100"}}) {
        const run_result run = render({"x.wav", "-o", "y.wav", bad[0], bad[1]});
        EXPECT_EQ(run.status, 2) << bad[0] << " " << bad[1];
        EXPECT_NE(run.err.find(bad[0]), std::string::npos) << run.err;
    }
}

// ---- the fields from every container ------------------------------------------------------------

struct container_case {
    const char* name;
    // This name is looked up before the test starts, so a machine without the encoder skips the
    // row.
    const char* tool;
    // {in} and {out} stand for the source WAV and the file to make, the two paths passed to
    // run_encoder.
    const char* command;
    const char* extension;
    // The callback returns void because ASSERT_TRUE returns from the function it stands in. A
    // failed save therefore leaves the callback, not the test body that called it.
    std::function<void(const std::string& path)> tag;  // writes track gain -7.25 dB, peak 0.8, album gain -9.5 dB
};

void PrintTo(const container_case& c, std::ostream* os) { *os << c.name; }

// Rows write the same three values in the form native to their container, so one set of
// expectations serves them all. Spelling varies on purpose: field names in upper, lower and mixed
// case, and numbers such as 0.8 and 0.800000, must read alike.
const container_case container_cases[] = {
    {"mp3_id3v2_txxx", "lame", "lame --quiet {in} {out}", ".mp3",
     [](const std::string& path) {
         TagLib::MPEG::File file(path.c_str());
         // Passing true creates the tag on the first call; the later calls return that same tag,
         // so the frames gather in one place.
         add_txxx(file.ID3v2Tag(true), "replaygain_track_gain", "-7.25 dB");
         add_txxx(file.ID3v2Tag(true), "REPLAYGAIN_TRACK_PEAK", "0.8");
         add_txxx(file.ID3v2Tag(true), "REPLAYGAIN_ALBUM_GAIN", "-9.50 dB");
         ASSERT_TRUE(file.save());
     }},
    {"m4a_freeform", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a aac {out}", ".m4a",
     [](const std::string& path) {
         TagLib::MP4::File file(path.c_str());
         // MP4 has no standard atom for ReplayGain, so the value sits in a freeform item, whose
         // key is four dashes, a domain and a name joined by colons.
         file.tag()->setItem("----:com.apple.iTunes:replaygain_track_gain", TagLib::StringList("-7.25 dB"));
         file.tag()->setItem("----:com.apple.iTunes:replaygain_track_peak", TagLib::StringList("0.800000"));
         file.tag()->setItem("----:com.apple.iTunes:REPLAYGAIN_ALBUM_GAIN", TagLib::StringList("-9.5 dB"));
         ASSERT_TRUE(file.save());
     }},
    {"wavpack_ape", "wavpack", "wavpack -q -y {in} -o {out}", ".wv",
     [](const std::string& path) {
         TagLib::WavPack::File file(path.c_str());
         file.APETag(true)->addValue("REPLAYGAIN_TRACK_GAIN", "-7.25 dB");
         file.APETag(true)->addValue("Replaygain_Track_Peak", "0.8");
         file.APETag(true)->addValue("REPLAYGAIN_ALBUM_GAIN", "-9.50 dB");
         ASSERT_TRUE(file.save());
     }},
    {"wma_asf_attributes", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a wmav2 {out}", ".wma",
     [](const std::string& path) {
         TagLib::ASF::File file(path.c_str());
         file.tag()->setAttribute("replaygain_track_gain", TagLib::ASF::Attribute(TagLib::String("-7.25 dB")));
         file.tag()->setAttribute("replaygain_track_peak", TagLib::ASF::Attribute(TagLib::String("0.8")));
         file.tag()->setAttribute("replaygain_album_gain", TagLib::ASF::Attribute(TagLib::String("-9.50 dB")));
         ASSERT_TRUE(file.save());
     }},
    // R128 gains are Q7.8 dB relative to -23 LUFS: -3136/256 = -12.25 dB, +5 dB to ReplayGain's -18 LUFS.
    {"opus_r128", "opusenc", "opusenc --quiet {in} {out}", ".opus",
     [](const std::string& path) {
         TagLib::Ogg::Opus::File file(path.c_str());
         // The album value works out the same way: -3712/256 = -14.5 dB, and 5 dB more makes -9.5.
         // R128 tags define no peak, so the peak is written under its ReplayGain name.
         file.tag()->addField("R128_TRACK_GAIN", "-3136");
         file.tag()->addField("R128_ALBUM_GAIN", "-3712");
         file.tag()->addField("REPLAYGAIN_TRACK_PEAK", "0.8");
         ASSERT_TRUE(file.save());
     }},
};

class replaygain_fields : public ::testing::TestWithParam<container_case> {};

// A WAV is encoded by the container's own tool, tagged by the row's callback and read through
// read_track_tags, so no rendering is involved.
TEST_P(replaygain_fields, are_read_from_the_containers_own_tags) {
    const container_case& c = GetParam();
    if (!have_tool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(20000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string path = dir.path(std::string("a") + c.extension);
    ASSERT_TRUE(run_encoder(c.command, dir.path("a.wav"), path)) << c.command;
    c.tag(path);
    const replaygain_tags tags = read_track_tags(path).replaygain;
    // The three values are optionals that are dereferenced below, so a missing one must stop the
    // test first.
    ASSERT_TRUE(tags.track_gain_db && tags.track_peak && tags.album_gain_db);
    EXPECT_DOUBLE_EQ(*tags.track_gain_db, -7.25);
    EXPECT_DOUBLE_EQ(*tags.track_peak, 0.8);
    EXPECT_DOUBLE_EQ(*tags.album_gain_db, -9.5);
    // No row writes an album peak, so it must stay empty and not be filled in from the track peak.
    EXPECT_FALSE(tags.album_peak);
}

INSTANTIATE_TEST_SUITE_P(cli, replaygain_fields, ::testing::ValuesIn(container_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The Opus identification header carries an output gain (Q7.8 dB) that every decoder must apply
// before anything else; the file's R128 tags are relative to the audio with that gain applied.
std::uint32_t ogg_crc(const std::string& page) {
    // Ogg's checksum starts from zero, takes the high bit first and has no final inversion, so the
    // common CRC-32 of zip and zlib would give another value.
    std::uint32_t crc = 0;
    for (const char c : page) {
        // The cast to unsigned char matters where char is signed: a byte above 0x7F would
        // otherwise be negative and fill the upper bits on conversion.
        crc ^= std::uint32_t{static_cast<unsigned char>(c)} << 24;
        // A bit shifted out at the top folds the polynomial in. A single byte 0x01 starts as
        // 0x01000000, reaches 0x80000000 after seven shifts, and the eighth leaves 0x04C11DB7.
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Decodes the file block by block and keeps the largest absolute sample over all channels. A file
// that yields no frames gives 0.
double peak_of(const std::string& path) {
    const std::unique_ptr<audio_decoder> decoder = open_decoder(path);
    std::vector<float> block(4096 * std::size_t{decoder->channels()});
    double peak = 0;
    // read counts frames, not samples, hence the factor of channels below. The last block may be
    // short, and what lies behind its frames in the buffer is left over from the block before, so
    // the scan stops at got.
    for (std::int64_t got; (got = decoder->read(block.data(), 4096)) > 0;)
        for (std::int64_t i = 0; i < got * decoder->channels(); ++i)
            peak = std::max(peak, static_cast<double>(std::fabs(block[static_cast<std::size_t>(i)])));
    return peak;
}

TEST(cli, opus_header_output_gain_is_applied_by_the_decoder) {
    if (!have_tool("opusenc")) GTEST_SKIP() << "opusenc is not installed";
    temp_folder dir;
    // One second of a steady tone at half scale, at 48 kHz, a rate Opus takes directly. Its peak
    // is the same all along, which makes the peaks of two decodes comparable.
    audio tone{48000, 2, {}};
    for (int f = 0; f < 48000; ++f)
        for (int c = 0; c < 2; ++c) tone.samples.push_back(0.5f * static_cast<float>(std::sin(f * 0.05)));
    write_audio(dir.path("tone.wav"), tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(run_encoder("opusenc --quiet {in} {out}", dir.path("tone.wav"), dir.path("plain.opus")));
    std::string bytes = read_text(dir.path("plain.opus"));
    // The gain's place is counted from this signature: 8 bytes of signature, 1 of version, 1 of
    // channel count, 2 of pre-skip and 4 of input rate put it at offset 16.
    const std::size_t head = bytes.find("OpusHead");
    ASSERT_NE(head, std::string::npos);
    // -6 dB in Q7.8, little-endian, then the first page's checksum made again.
    const std::int16_t gain = -6 * 256;
    // -6 * 256 is -1536, or 0xFA00 in 16 bits, so the low byte is 0x00 and the high byte 0xFA.
    bytes[head + 16] = static_cast<char>(gain & 0xFF);
    bytes[head + 17] = static_cast<char>((gain >> 8) & 0xFF);
    // Byte 26 of an Ogg page header holds the number of segments, and the table of their lengths
    // follows from byte 27. A page with one 19-byte segment is 27 + 1 + 19 = 47 bytes long.
    const std::size_t segments = static_cast<unsigned char>(bytes[26]);
    std::size_t page_size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) page_size += static_cast<unsigned char>(bytes[27 + i]);
    std::string page = bytes.substr(0, page_size);
    // The checksum is defined over the page with its own four bytes set to zero. Replacing four
    // bytes by four keeps the others in place.
    page.replace(22, 4, 4, '\0');
    const std::uint32_t crc = ogg_crc(page);
    // The checksum is stored low byte first. A page whose checksum does not match is dropped by an
    // Ogg reader, so the changed gain would never be seen.
    for (int i = 0; i < 4; ++i) bytes[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    write_text(dir.path("quieter.opus"), bytes);
    // Both files hold the same encoded audio, so the ratio of their peaks cancels the codec's own
    // error and leaves the header gain, about 0.501.
    EXPECT_NEAR(peak_of(dir.path("quieter.opus")) / peak_of(dir.path("plain.opus")), std::pow(10.0, -6.0 / 20), 0.01);
}

// ---- gains that must not make noise ---------------------------------------------------------------

struct bounded_case {
    const char* field;
    const char* value;
    std::optional<double> gain_db;  // as read; nothing when the field is ignored
    const char* why;                // the warning's reason, "" when none
};

// The instantiation below has no name generator, so GoogleTest numbers these tests and this text
// is what tells them apart.
void PrintTo(const bounded_case& c, std::ostream* os) { *os << c.field << "=" << c.value; }

// A gain beyond ±60 dB (the bound --preamp has), or one that is not a finite number, is ignored with a
// warning naming the file and the field; an R128 gain must fit its 16 bits, and make no more than ±60 dB.
// A decimal comma reads as a point.
const bounded_case bounded_cases[] = {
    {"REPLAYGAIN_TRACK_GAIN", "999 dB", std::nullopt, "is outside ±60 dB"},
    {"REPLAYGAIN_TRACK_GAIN", "1e308 dB", std::nullopt, "is outside ±60 dB"},
    {"REPLAYGAIN_TRACK_GAIN", "1e999 dB", std::nullopt, "is not a finite number"},
    {"REPLAYGAIN_TRACK_GAIN", "-60.5 dB", std::nullopt, "is outside ±60 dB"},
    {"REPLAYGAIN_TRACK_GAIN", "inf dB", std::nullopt, "is not a finite number"},
    {"REPLAYGAIN_TRACK_GAIN", "nan", std::nullopt, "is not a finite number"},
    {"REPLAYGAIN_TRACK_GAIN", "loud", std::nullopt, "is not a finite number"},
    {"REPLAYGAIN_TRACK_GAIN", "+3,5 dB", 3.5, ""},
    {"REPLAYGAIN_TRACK_GAIN", "-60 dB", -60, ""},
    {"R128_TRACK_GAIN", "32767", std::nullopt, "makes +133.00 dB, outside ±60 dB"},
    {"R128_TRACK_GAIN", "32768", std::nullopt, "is outside -32768 to 32767"},
    {"R128_TRACK_GAIN", "-40000", std::nullopt, "is outside -32768 to 32767"},
    {"R128_TRACK_GAIN", "inf", std::nullopt, "is not a finite number"},
    {"R128_TRACK_GAIN", "-3136", -7.25, ""},
};

class bounded_gain : public ::testing::TestWithParam<bounded_case> {};

// The rows separate the checks by kind. 1e308 is a finite double out of range, while 1e999
// overflows and counts as not finite. An R128 value of 32767 fits 16 bits but makes 32767/256 + 5
// = 133 dB, whereas 32768 already fails the 16-bit check.
TEST_P(bounded_gain, is_read_or_ignored_with_a_warning) {
    const bounded_case& c = GetParam();
    // rfind with position 0 tests for a prefix. R128 fields go into an Opus file, the others into
    // FLAC.
    const bool r128 = std::string(c.field).rfind("R128", 0) == 0;
    if (r128 && !have_tool("opusenc")) GTEST_SKIP() << "opusenc is not installed";
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(9600, 2, 48000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string path = dir.path(r128 ? "a.opus" : "a.flac");
    if (r128) {
        ASSERT_TRUE(run_encoder("opusenc --quiet {in} {out}", dir.path("a.wav"), path));
        TagLib::Ogg::Opus::File file(path.c_str());
        file.tag()->addField(c.field, TagLib::String(c.value, TagLib::String::UTF8));
        ASSERT_TRUE(file.save());
    } else {
        write_audio(path, loud_signal(9600, 2, 48000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        TagLib::FLAC::File file(path.c_str());
        file.xiphComment(true)->addField(c.field, TagLib::String(c.value, TagLib::String::UTF8));
        ASSERT_TRUE(file.save());
    }
    const replaygain_tags tags = read_track_tags(path).replaygain;
    // Checking presence first covers the ignored fields and protects the dereference below.
    ASSERT_EQ(tags.track_gain_db.has_value(), c.gain_db.has_value());
    if (c.gain_db) {
        EXPECT_DOUBLE_EQ(*tags.track_gain_db, *c.gain_db);
    }

    // The -1 dB for untagged tracks lets the run show its choice: once the field is ignored, the
    // track must be treated as untagged. The report goes to standard output, apart from the
    // warnings on standard error.
    const run_result run =
        render({"--set", "enabled=0", "--replaygain", "track", "--preamp-untagged", "-1", path, "-n", "--report", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole line is built, with path, field, quoted value and reason, so a change in the
    // wording of the warning must be made here too.
    const std::string warning = "merivane-render: warning: " + path + ": " + c.field + " \"" + c.value + "\" " + c.why +
                                "; the field is ignored\n";
    // An empty reason marks a row whose value is valid; its run must not print any warning.
    if (*c.why) {
        EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
        EXPECT_NE(run.out.find("\"source\": \"untagged\""), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(cli, bounded_gain, ::testing::ValuesIn(bounded_cases));

// Float samples near the largest float, raised 60 dB by their tag and crossfaded, go past it: no encoder
// or file is given a sample that is not finite, and the mix is not silence.
TEST(cli, no_sample_that_is_not_finite_reaches_an_encoder_or_a_file) {
    temp_folder dir;
    audio huge{48000, 2, {}};
    for (int f = 0; f < 48000; ++f)
        for (int c = 0; c < 2; ++c) huge.samples.push_back(3e38f * static_cast<float>(std::sin(f * 0.05 + c)));
    for (const char* name : {"a.wav", "b.wav"}) {
        write_audio(dir.path(name), huge, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        ASSERT_TRUE(write_tags(dir.path(name), {{"REPLAYGAIN_TRACK_GAIN", "+60 dB"}}));
    }
    // The output's extension is all that changes between the runs; the trace names it when a check
    // fails.
    for (const char* mix : {"mix.wav", "mix.flac", "mix.mp3", "mix.ogg", "mix.opus", "mix.m4a"}) {
        SCOPED_TRACE(mix);
        const run_result run = render({"-q", "--set", "mode=crossfade", "--replaygain", "track", "--replaygain-clip",
                                       "allow", dir.path("a.wav"), dir.path("b.wav"), "-o", dir.path(mix)});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::unique_ptr<audio_decoder> decoded = open_decoder(dir.path(mix));
        std::vector<float> block(4096 * std::size_t{decoded->channels()});
        std::int64_t audible = 0;
        for (std::int64_t got; (got = decoded->read(block.data(), 4096)) > 0;)
            for (std::int64_t i = 0; i < got * decoded->channels(); ++i) {
                // The first sample that is infinite or not a number ends the test, so a bad file
                // does not flood the output.
                ASSERT_TRUE(std::isfinite(block[static_cast<std::size_t>(i)]));
                // The comparison adds 0 or 1 per sample, counted over all channels: in stereo,
                // 48000 samples are half a second of sound.
                audible += std::fabs(block[static_cast<std::size_t>(i)]) > 0.01f;
            }
        EXPECT_GT(audible, 48000);
    }
}

}  // namespace
