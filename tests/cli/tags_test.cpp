// The "MERIVANE" field reaches the processor from every tag kind: it shows in the report as a
// transition set by the tag, with the crossfade length the tag asks for; and so do the album fields.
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
#include <map>

#include "cli/input/playlist.h"
#include "cli/output/output_writer.h"
#include "cli/render/render_loop.h"
#include "cli/render/track_plan.h"
#include "cli_test_support.h"
#include "engine/dsp_vorlend.h"
#include "player_api/track_info_impl.h"

namespace {

// addFrame hands the frame over to the tag, which deletes it, so the frame is allocated with new
// and must not be freed here.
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
    // Called after the audio file is written and before it is rendered. It returns void because
    // the ASSERT macros inside need that; a failed one leaves only the callback and marks the test
    // as failed, and the test body goes on.
    std::function<void(const std::string& path, const std::string& value)> tag;
};

class tag_reaches_processor : public ::testing::TestWithParam<tag_case> {};

TEST_P(tag_reaches_processor, crossfade_length_comes_from_the_tag) {
    const tag_case& c = GetParam();
    // Which formats can be written depends on how libsndfile was built, so a format it lacks skips
    // the case instead of failing it.
    if (!can_write(c.format)) GTEST_SKIP() << "this libsndfile cannot write or read " << c.name;
    temp_folder dir;
    const std::string tagged = dir.path(std::string("a.") + c.extension);
    write_audio(tagged, loud_signal(220500), c.format);
    c.tag(tagged, "fade: Crossfade, 250");
    write_audio(dir.path("b.wav"), loud_signal(100000, 2, 44100, 7), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The override is off at first start and has to be turned on, or the tag would have no effect
    // on the transition.
    const run_result run = render({"--set", "tag_override=on", "--set", "cd_align=0", "-q", tagged, dir.path("b.wav"),
                                   "-o", dir.path("mix.wav"), "--report", dir.path("report.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string report = read_text(dir.path("report.json"));
    // The rows write the field name in different capitals, yet the report must show the value
    // unchanged, with its prefix, capital letter and space.
    EXPECT_NE(report.find("\"merivane_tag\": \"fade: Crossfade, 250\""), std::string::npos) << report;
    EXPECT_TRUE(json_bool(report, "tag_found", "\"transitions\""));
    EXPECT_TRUE(json_bool(report, "tag_acted", "\"transitions\""));
    // The mode setting is left at its first-start value, which is overlap, so a crossfade here can
    // only come from the tag.
    EXPECT_NE(report.find("\"mode\": \"crossfade\""), std::string::npos);
    // 250 ms are 11025 frames: 12 whole 20 ms steps of 882 frames, plus the incomplete last step.
    const std::int64_t overlap = json_int(report, "frames", "\"overlap\"");
    // The bounds are 12 * 882 = 10584 and 13 * 882 = 11466 frames; the 11025 frames asked for lie
    // between them, at 12.5 steps. A range is checked because the length of the last, incomplete
    // step is left open.
    EXPECT_GE(overlap, 12 * 882);
    EXPECT_LT(overlap, 13 * 882);
}

INSTANTIATE_TEST_SUITE_P(cli, tag_reaches_processor,
                         ::testing::Values(tag_case{"flac_vorbis_comment", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac",
                                                    [](const std::string& path, const std::string& value) {
                                                        TagLib::FLAC::File file(path.c_str());
                                                        // Passing true creates the comment if the file has
                                                        // none; otherwise the call could return null for a
                                                        // freshly written file.
                                                        file.xiphComment(true)->addField(
                                                            "merivane", TagLib::String(value, TagLib::String::UTF8));
                                                        ASSERT_TRUE(file.save());
                                                    }},
                                           tag_case{"wav_id3v2_txxx", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav",
                                                    [](const std::string& path, const std::string& value) {
                                                        TagLib::RIFF::WAV::File file(path.c_str());
                                                        // A WAV file object in TagLib has an ID3v2 tag from
                                                        // the start, so no create argument is needed here,
                                                        // unlike the MP3 case below.
                                                        add_txxx(file.ID3v2Tag(), "Merivane", value);
                                                        ASSERT_TRUE(file.save());
                                                    }},
                                           tag_case{"mp3_id3v2_txxx", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3",
                                                    [](const std::string& path, const std::string& value) {
                                                        TagLib::MPEG::File file(path.c_str());
                                                        // Passing true creates the ID3v2 tag, which a newly
                                                        // encoded MP3 need not have.
                                                        add_txxx(file.ID3v2Tag(true), "MERIVANE", value);
                                                        ASSERT_TRUE(file.save());
                                                    }},
                                           tag_case{"ogg_vorbis_comment", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "ogg",
                                                    [](const std::string& path, const std::string& value) {
                                                        TagLib::FileRef file(path.c_str());
                                                        // properties() returns a copy. The changed map has
                                                        // to go back through setProperties, and only save()
                                                        // then writes it to the file.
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
    // The program looked up before the command runs; if it is not installed, the case is skipped.
    const char* tool;
    const char* command;  // {in} a WAV file, {out} the encoded file
    const char* extension;
    std::function<void(const std::string& path, const std::string& value)> tag;
};

// GoogleTest finds this overload by the argument's type when it prints a parameter. Without it the
// raw bytes of the struct would be dumped, pointers and all, and that text would change from run
// to run.
void PrintTo(const encoded_tag_case& c, std::ostream* os) { *os << c.name; }

const encoded_tag_case encoded_tag_cases[] = {
    {"m4a_freeform", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a aac {out}", "m4a",
     [](const std::string& path, const std::string& value) {
         TagLib::MP4::File file(path.c_str());
         // A freeform MP4 item is keyed by four dashes, a namespace and the field name, separated
         // by colons; the name part is what has to be recognised as the field.
         file.tag()->setItem("----:com.apple.iTunes:MERIVANE",
                             TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
         ASSERT_TRUE(file.save());
     }},
    {"wavpack_ape", "wavpack", "wavpack -q -y {in} -o {out}", "wv",
     [](const std::string& path, const std::string& value) {
         TagLib::WavPack::File file(path.c_str());
         // APETag(true) creates the tag when the encoder wrote none. The mixed capitals are on
         // purpose different from the Musepack row, which uses capitals throughout.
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
         // ASF attributes carry a type; building one from a TagLib string makes it a text
         // attribute.
         file.tag()->setAttribute("merivane", TagLib::ASF::Attribute(TagLib::String(value, TagLib::String::UTF8)));
         ASSERT_TRUE(file.save());
     }},
    {"opus_vorbis_comment", "opusenc", "opusenc --quiet {in} {out}", "opus",
     [](const std::string& path, const std::string& value) {
         TagLib::Ogg::Opus::File file(path.c_str());
         // An Opus stream has a comment header by its format, so tag() is used as it is, with no
         // request to create one.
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
    // The encoder makes its file from the WAV file first, because the tag is then written into the
    // finished container.
    ASSERT_TRUE(run_encoder(c.command, dir.path("a.wav"), tagged)) << c.command;
    // The short form of the value, without the "fade:" prefix and the space that the test above
    // uses; both have to work.
    c.tag(tagged, "crossfade,250");
    // Taken after tagging and before rendering, so the comparison at the end covers just what the
    // renderer does to its input file.
    const auto before = read_text(tagged);
    write_audio(dir.path("b.wav"), loud_signal(100000, 2, 44100, 7), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const run_result run = render({"--set", "tag_override=on", "-q", tagged, dir.path("b.wav"), "-o",
                                   dir.path("mix.wav"), "--report", dir.path("report.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string report = read_text(dir.path("report.json"));
    EXPECT_NE(report.find("\"merivane_tag\": \"crossfade,250\""), std::string::npos) << report;
    // Only the fact that the tag set the transition is checked here, not the overlap length.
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
        // The inner block destroys the file object before the renderer opens the same path, so the
        // saved file is closed by then.
        TagLib::FLAC::File file(dir.path("a.flac").c_str());
        file.xiphComment(true)->addField("MERIVANE", "crossfade,250");
        ASSERT_TRUE(file.save());
    }
    write_audio(dir.path("b.wav"), loud_signal(50000, 2, 44100, 3), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const run_result run = render(
        {"-q", dir.path("a.flac"), dir.path("b.wav"), "-o", dir.path("mix.wav"), "--report", dir.path("r.json")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string report = read_text(dir.path("r.json"));
    // The tag is in the file and asks for a crossfade, but the transition must be reported without
    // a tag and with overlap, the value the mode setting has at first start.
    EXPECT_FALSE(json_bool(report, "tag_found", "\"transitions\""));
    EXPECT_NE(report.find("\"mode\": \"overlap\""), std::string::npos);
}

// The album fields reach the processor from each tag kind as the property map names them, whatever the
// kind calls them (ID3v2 TPE2, TPOS, TRCK and TXXX "MusicBrainz Album Id"; MP4 aART, disk, trkn and a
// freeform atom; APE "Album Artist", "Disc", "Track"; ASF WM/AlbumArtist, WM/PartOfSet, WM/TrackNumber,
// MusicBrainz/Album Id): what the processor reads through the track's handle, on the track's first call.
using field_map = std::map<std::string, std::string>;

// Stands in for the processor in a real rendering: it notes the fields of a track and then hands
// each call on to the base class, so the render loop sees the usual behaviour. fields_handed reads
// the notes once the loop has ended.
class field_recorder final : public dsp_vorlend {
public:
    // The recorder is a local variable in fields_handed, so its lifetime must not depend on a
    // reference count. Constant answers keep a release from ever deleting it.
    int add_ref() override { return 1; }
    int release() override { return 1; }
    void process(block_list& list, track_handle* track, std::uint32_t flags, abort_callback& abort) override {
        track_info_impl info;
        // The order of the checks matters: a call without a track is passed over before the handle
        // is used, and once one track is noted, copy_info is not called again. If copy_info fails,
        // nothing is noted and the next call tries again.
        if (track && tracks.empty() && track->copy_info(info)) {
            field_map& fields = tracks.emplace_back();
            // Assigning through the map keeps one entry per name, so if a name came twice the
            // later one would stay; the first of several values within a field is picked by
            // first_tag_value.
            for (std::size_t f = 0; f < info.field_count(); ++f) fields[info.field_name(f)] = first_tag_value(info, f);
        }
        // Comes after the noting and for every call, noted or not, with the arguments unchanged.
        dsp_vorlend::process(list, track, flags, abort);
    }
    // Holds at most one entry, because noting needs it to be empty.
    std::vector<field_map> tracks;
};

// The fields of the first track of `inputs` as the processor reads them.
field_map fields_handed(const temp_folder& dir, const std::string& input) {
    // The same steps as for files given on the command line, so the fields take the way through
    // the real tag reading. At least one plan must come out, since front() is used below.
    const std::vector<track_plan> plans = check_tracks(expand_inputs({input}), nullptr);
    field_recorder processor;
    // Declared before the writer, so it is destroyed after it.
    pending_outputs outputs;
    output_writer writer(dir.path("mix.wav"), {}, outputs);
    // The writer is opened with the format of the first plan before the loop hands it any audio,
    // and finished only after the loop.
    writer.open(plans.front().format);
    render_loop(4096, nullptr).run(plans, processor, writer);
    writer.finish();
    // A track without fields and a run in which no track was noted both give an empty map.
    return processor.tracks.empty() ? field_map{} : processor.tracks.front();
}

// States the encoding, because a plain char pointer given to a TagLib string would be taken as
// Latin-1.
TagLib::String utf8(const char* text) { return TagLib::String(text, TagLib::String::UTF8); }

constexpr const char* album_id = "0b6a1a3e-6c4b-4d62-9b8a-4d2d3c1f5e77";

struct album_tag_case {
    const char* name;
    const char* tool;     // the encoder that makes the file, nullptr for libsndfile's FLAC
    // Not used when tool is nullptr, so it may be nullptr as well.
    const char* command;  // {in} a WAV file, {out} the encoded file
    const char* extension;
    std::function<void(const std::string& path)> tag;
    // The complete set of fields, not a selection: the test compares whole maps.
    field_map expected;
};

void PrintTo(const album_tag_case& c, std::ostream* os) { *os << c.name; }

// What every kind states, and the field names the processor sees them under.
const field_map stated = {{"ALBUM", "Blue Hours"}, {"ALBUMARTIST", "The Quiet Band"}, {"ARTIST", "Ada Singer"},
                          {"DISCNUMBER", "1/2"},   {"TRACKNUMBER", "3/12"},           {"MUSICBRAINZ_ALBUMID", album_id},
                          {"TITLE", "Third Song"}, {"MERIVANE", "overlap,12"}};

// The rows copy the map above while the program starts up. Objects at namespace scope are
// initialised in the order they are defined within a file, so the map has to stay above this
// array, or the rows would copy a map that is not built yet.
const album_tag_case album_tag_cases[] = {
    {"flac_vorbis_comment", nullptr, nullptr, "flac",
     [](const std::string& path) {
         TagLib::FLAC::File file(path.c_str());
         TagLib::Ogg::XiphComment* tag = file.xiphComment(true);
         // Vorbis comments have free field names, so the names the processor should see are
         // written as they are, with nothing to translate.
         for (const auto& [name, value] : stated) tag->addField(name, utf8(value.c_str()));
         ASSERT_TRUE(file.save());
     },
     stated},
    {"opus_vorbis_comment_album_artist_with_a_space", "opusenc", "opusenc --quiet {in} {out}", "opus",
     [](const std::string& path) {
         TagLib::Ogg::Opus::File file(path.c_str());
         // Only the album artist's name changes. Since Vorbis comment names pass through
         // untranslated, the processor gets "ALBUM ARTIST" with its space, whereas the other kinds
         // deliver "ALBUMARTIST".
         for (const auto& [name, value] : stated)
             file.tag()->addField(name == "ALBUMARTIST" ? "ALBUM ARTIST" : name, utf8(value.c_str()));
         ASSERT_TRUE(file.save());
     },
     [] {
         // Works on a copy, since the shared map is const and serves the other rows; the entry
         // moves to the name with a space and keeps its value. The lambda is called on the spot to
         // give the row its map.
         field_map expected = stated;
         expected.erase("ALBUMARTIST");
         expected["ALBUM ARTIST"] = "The Quiet Band";
         return expected;
     }()},
    {"mp3_id3v2_frames", "lame", "lame --quiet {in} {out}", "mp3",
     [](const std::string& path) {
         TagLib::MPEG::File file(path.c_str());
         TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
         // The frame ids stand for album, artist, album artist, disc, track and title, in this
         // order. Disc and track hold number and total as one text, so "3/12" comes through as it
         // is.
         const std::pair<const char*, const char*> frames[] = {{"TALB", "Blue Hours"},     {"TPE1", "Ada Singer"},
                                                               {"TPE2", "The Quiet Band"}, {"TPOS", "1/2"},
                                                               {"TRCK", "3/12"},           {"TIT2", "Third Song"}};
         for (const auto& [id, value] : frames) {
             auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
             frame->setText(utf8(value));
             // From here on the tag owns the frame and deletes it.
             tag->addFrame(frame);
         }
         // The property map turns this description into MUSICBRAINZ_ALBUMID, while MERIVANE has no
         // special translation and keeps its own name.
         add_txxx(tag, "MusicBrainz Album Id", album_id);
         add_txxx(tag, "MERIVANE", "overlap,12");
         // Writes the ID3v2 tag alone, so the fields read back can only come from the frames set
         // above.
         ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2));
     },
     stated},
    {"m4a_atoms", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a aac {out}", "m4a",
     [](const std::string& path) {
         TagLib::MP4::File file(path.c_str());
         TagLib::MP4::Tag* tag = file.tag();
         tag->setItem("\251alb", TagLib::StringList(utf8("Blue Hours")));
         tag->setItem("\251ART", TagLib::StringList(utf8("Ada Singer")));
         tag->setItem("aART", TagLib::StringList(utf8("The Quiet Band")));
         // Disc and track are number pairs in MP4, not text. The property map joins them with a
         // slash, so (1, 2) becomes "1/2" and (3, 12) becomes "3/12", the same as in the kinds
         // that store text.
         tag->setItem("disk", TagLib::MP4::Item(1, 2));
         tag->setItem("trkn", TagLib::MP4::Item(3, 12));
         tag->setItem("\251nam", TagLib::StringList(utf8("Third Song")));
         tag->setItem("----:com.apple.iTunes:MusicBrainz Album Id", TagLib::StringList(utf8(album_id)));
         tag->setItem("----:com.apple.iTunes:MERIVANE", TagLib::StringList(utf8("overlap,12")));
         ASSERT_TRUE(file.save());
     },
     stated},
    {"wavpack_ape_items", "wavpack", "wavpack -q -y {in} -o {out}", "wv",
     [](const std::string& path) {
         TagLib::WavPack::File file(path.c_str());
         TagLib::APE::Tag* tag = file.APETag(true);
         // The names a person would see in a tag editor: "Album Artist", "Disc" and "Track" have
         // to arrive as ALBUMARTIST, DISCNUMBER and TRACKNUMBER, and the mixed capitals of the
         // rest as capitals.
         const std::pair<const char*, const char*> items[] = {{"Album", "Blue Hours"},
                                                              {"Artist", "Ada Singer"},
                                                              {"Album Artist", "The Quiet Band"},
                                                              {"Disc", "1/2"},
                                                              {"Track", "3/12"},
                                                              {"Title", "Third Song"},
                                                              {"MUSICBRAINZ_ALBUMID", album_id},
                                                              {"Merivane", "overlap,12"}};
         for (const auto& [key, value] : items) tag->addValue(key, utf8(value));
         ASSERT_TRUE(file.save());
     },
     stated},
    {"wma_asf_attributes", "ffmpeg", "ffmpeg -v error -y -i {in} -c:a wmav2 {out}", "wma",
     [](const std::string& path) {
         TagLib::ASF::File file(path.c_str());
         TagLib::ASF::Tag* tag = file.tag();
         // ASF keeps title and artist in a fixed description block apart from the named
         // attributes, so they have their own setters and are missing from the list below.
         tag->setTitle(utf8("Third Song"));
         tag->setArtist(utf8("Ada Singer"));
         const std::pair<const char*, const char*> attributes[] = {
             {"WM/AlbumTitle", "Blue Hours"}, {"WM/AlbumArtist", "The Quiet Band"}, {"WM/PartOfSet", "1/2"},
             {"WM/TrackNumber", "3/12"},      {"MusicBrainz/Album Id", album_id},   {"MERIVANE", "overlap,12"}};
         for (const auto& [name, value] : attributes) tag->setAttribute(name, TagLib::ASF::Attribute(utf8(value)));
         ASSERT_TRUE(file.save());
     },
     stated},
};

class album_fields_reach_processor : public ::testing::TestWithParam<album_tag_case> {};

TEST_P(album_fields_reach_processor, under_the_property_map_names) {
    const album_tag_case& c = GetParam();
    // The null check comes first: the FLAC row names no tool and must be neither looked up nor
    // skipped.
    if (c.tool && !have_tool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    temp_folder dir;
    const std::string tagged = dir.path(std::string("a.") + c.extension);
    if (c.tool) {
        write_audio(dir.path("a.wav"), loud_signal(44100), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        ASSERT_TRUE(run_encoder(c.command, dir.path("a.wav"), tagged)) << c.command;
    } else {
        // No encoder to run, so libsndfile writes the FLAC file straight to the path that is
        // tagged next.
        write_audio(tagged, loud_signal(44100), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    }
    c.tag(tagged);
    // Equality of the whole maps means that a missing field, a field under another name and an
    // additional field all fail the case, not just a wrong value.
    EXPECT_EQ(fields_handed(dir, tagged), c.expected);
}

INSTANTIATE_TEST_SUITE_P(cli, album_fields_reach_processor, ::testing::ValuesIn(album_tag_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the first value of a field with several goes to the processor; a file without tags hands none.
TEST(cli, first_values_only_and_nothing_from_an_untagged_file) {
    temp_folder dir;
    write_audio(dir.path("plain.flac"), loud_signal(44100), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // Has to run before the tags are added below, because the same file serves both halves of the
    // test.
    EXPECT_EQ(fields_handed(dir, dir.path("plain.flac")), field_map{});
    {
        TagLib::FLAC::File file(dir.path("plain.flac").c_str());
        file.xiphComment(true)->addField("ARTIST", "First");
        // The false keeps the value already there. By default addField replaces a field of the
        // same name, which would leave only "Second" and nothing to choose between.
        file.xiphComment(true)->addField("ARTIST", "Second", false);
        ASSERT_TRUE(file.save());
    }
    // The extra parentheses are needed: the preprocessor does not see braces as grouping and would
    // split the macro's arguments at the comma inside the map.
    EXPECT_EQ(fields_handed(dir, dir.path("plain.flac")), (field_map{{"ARTIST", "First"}}));
}

}  // namespace
