// The "MERIVANE" field reaches the processor from every tag kind: it shows in the report as a
// transition set by the tag, with the crossfade length the tag asks for.
#include <gtest/gtest.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <functional>

#include "cli_test_support.h"

namespace {

void add_txxx(TagLib::ID3v2::Tag* tag, const std::string& description, const std::string& value) {
    auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    frame->setDescription(TagLib::String(description, TagLib::String::UTF8));
    frame->setText(TagLib::String(value, TagLib::String::UTF8));
    tag->addFrame(frame);
}

struct tag_case {
    const char* name;
    int format;  // libsndfile format of the tagged track
    const char* extension;
    std::function<void(const std::string& path, const std::string& value)> tag;
};

class tag_reaches_processor : public ::testing::TestWithParam<tag_case> {};

TEST_P(tag_reaches_processor, crossfade_length_comes_from_the_tag) {
    const tag_case& c = GetParam();
    if (!can_write(c.format)) GTEST_SKIP() << "this libsndfile cannot write or read " << c.name;
    temp_folder dir;
    const std::string tagged = dir.path(std::string("a.") + c.extension);
    write_audio(tagged, loud_signal(220500), c.format);
    c.tag(tagged, "fade: Crossfade, 250");
    write_audio(dir.path("b.wav"), loud_signal(100000, 2, 44100, 7), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const run_result run = render({"--set", "tag_override=on", "--set", "cd_align=0", "-q", tagged, dir.path("b.wav"),
                                   "-o", dir.path("mix.wav"), "--report", dir.path("report.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string report = read_text(dir.path("report.json"));
    EXPECT_NE(report.find("\"merivane_tag\": \"fade: Crossfade, 250\""), std::string::npos) << report;
    EXPECT_TRUE(json_bool(report, "tag_found", "\"transitions\""));
    EXPECT_TRUE(json_bool(report, "tag_acted", "\"transitions\""));
    EXPECT_NE(report.find("\"mode\": \"crossfade\""), std::string::npos);
    // 250 ms are 11025 frames: 12 whole 20 ms steps of 882 frames, plus the incomplete last step.
    const std::int64_t overlap = json_int(report, "frames", "\"overlap\"");
    EXPECT_GE(overlap, 12 * 882);
    EXPECT_LT(overlap, 13 * 882);
}

INSTANTIATE_TEST_SUITE_P(cli, tag_reaches_processor,
                         ::testing::Values(tag_case{"flac_vorbis_comment", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac",
                                                    [](const std::string& path, const std::string& value) {
                                                        TagLib::FLAC::File file(path.c_str());
                                                        file.xiphComment(true)->addField(
                                                            "merivane", TagLib::String(value, TagLib::String::UTF8));
                                                        ASSERT_TRUE(file.save());
                                                    }},
                                           tag_case{"wav_id3v2_txxx", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav",
                                                    [](const std::string& path, const std::string& value) {
                                                        TagLib::RIFF::WAV::File file(path.c_str());
                                                        add_txxx(file.ID3v2Tag(), "Merivane", value);
                                                        ASSERT_TRUE(file.save());
                                                    }},
                                           tag_case{"mp3_id3v2_txxx", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3",
                                                    [](const std::string& path, const std::string& value) {
                                                        TagLib::MPEG::File file(path.c_str());
                                                        add_txxx(file.ID3v2Tag(true), "MERIVANE", value);
                                                        ASSERT_TRUE(file.save());
                                                    }},
                                           tag_case{"ogg_vorbis_comment", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "ogg",
                                                    [](const std::string& path, const std::string& value) {
                                                        TagLib::FileRef file(path.c_str());
                                                        auto properties = file.file()->properties();
                                                        properties.replace("MeriVane",
                                                                           TagLib::StringList(TagLib::String(
                                                                               value, TagLib::String::UTF8)));
                                                        file.file()->setProperties(properties);
                                                        ASSERT_TRUE(file.save());
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The files the field's encoders make, tagged in their container's own kind.
struct encoded_tag_case {
    const char* name;
    const char* tool;
    const char* command;  // {in} a WAV file, {out} the encoded file
    const char* extension;
    std::function<void(const std::string& path, const std::string& value)> tag;
};

void PrintTo(const encoded_tag_case& c, std::ostream* os) { *os << c.name; }

const encoded_tag_case encoded_tag_cases[] = {
    {"m4a_freeform", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a aac {out}", "m4a",
     [](const std::string& path, const std::string& value) {
         TagLib::MP4::File file(path.c_str());
         file.tag()->setItem("----:com.apple.iTunes:MERIVANE",
                             TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
         ASSERT_TRUE(file.save());
     }},
    {"wavpack_ape", "wavpack", "wavpack -q -y {in} -o {out}", "wv",
     [](const std::string& path, const std::string& value) {
         TagLib::WavPack::File file(path.c_str());
         file.APETag(true)->addValue("Merivane", TagLib::String(value, TagLib::String::UTF8));
         ASSERT_TRUE(file.save());
     }},
    {"musepack_ape", "mpcenc", "mpcenc --silent --overwrite {in} {out}", "mpc",
     [](const std::string& path, const std::string& value) {
         TagLib::MPC::File file(path.c_str());
         file.APETag(true)->addValue("MERIVANE", TagLib::String(value, TagLib::String::UTF8));
         ASSERT_TRUE(file.save());
     }},
    {"wma_asf_attribute", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a wmav2 {out}", "wma",
     [](const std::string& path, const std::string& value) {
         TagLib::ASF::File file(path.c_str());
         file.tag()->setAttribute("merivane", TagLib::ASF::Attribute(TagLib::String(value, TagLib::String::UTF8)));
         ASSERT_TRUE(file.save());
     }},
    {"opus_vorbis_comment", "opusenc", "opusenc --quiet {in} {out}", "opus",
     [](const std::string& path, const std::string& value) {
         TagLib::Ogg::Opus::File file(path.c_str());
         file.tag()->addField("MERIVANE", TagLib::String(value, TagLib::String::UTF8));
         ASSERT_TRUE(file.save());
     }},
};

class encoded_tag_reaches_processor : public ::testing::TestWithParam<encoded_tag_case> {};

TEST_P(encoded_tag_reaches_processor, and_sets_the_transition) {
    const encoded_tag_case& c = GetParam();
    if (!have_tool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    temp_folder dir;
    write_audio(dir.path("a.wav"), loud_signal(220500), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string tagged = dir.path(std::string("a.") + c.extension);
    ASSERT_TRUE(run_encoder(c.command, dir.path("a.wav"), tagged)) << c.command;
    c.tag(tagged, "crossfade,250");
    const auto before = read_text(tagged);
    write_audio(dir.path("b.wav"), loud_signal(100000, 2, 44100, 7), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const run_result run = render({"--set", "tag_override=on", "-q", tagged, dir.path("b.wav"), "-o",
                                   dir.path("mix.wav"), "--report", dir.path("report.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string report = read_text(dir.path("report.json"));
    EXPECT_NE(report.find("\"merivane_tag\": \"crossfade,250\""), std::string::npos) << report;
    EXPECT_TRUE(json_bool(report, "tag_acted", "\"transitions\""));
    EXPECT_EQ(read_text(tagged), before) << "reading the tags changed the file";
}

INSTANTIATE_TEST_SUITE_P(cli, encoded_tag_reaches_processor, ::testing::ValuesIn(encoded_tag_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// With the override off (the value at first start) the tag is read but the processor ignores it.
TEST(cli, tag_is_ignored_while_the_override_is_off) {
    temp_folder dir;
    write_audio(dir.path("a.flac"), loud_signal(100000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    {
        TagLib::FLAC::File file(dir.path("a.flac").c_str());
        file.xiphComment(true)->addField("MERIVANE", "crossfade,250");
        ASSERT_TRUE(file.save());
    }
    write_audio(dir.path("b.wav"), loud_signal(50000, 2, 44100, 3), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const run_result run = render(
        {"-q", dir.path("a.flac"), dir.path("b.wav"), "-o", dir.path("mix.wav"), "--report", dir.path("r.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string report = read_text(dir.path("r.json"));
    EXPECT_FALSE(json_bool(report, "tag_found", "\"transitions\""));
    EXPECT_NE(report.find("\"mode\": \"overlap\""), std::string::npos);
}

}  // namespace
