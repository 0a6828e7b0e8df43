// Playlists as players write them: M3U, PLS (VLC, Audacious, web radios) and XSPF (VLC's own, which
// Audacious writes too), their entries relative to the playlist's folder, and the backslashes of a
// playlist made on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli_test_support.h"

namespace {

namespace fs = std::filesystem;

// "@" in a playlist's text stands for the test folder's absolute path.
std::string with_folder(const temp_folder& dir, std::string text) {
    // path("") is taken to end in a separator, which the replacement below leaves out: "@/a.wav"
    // then gets one slash between folder and name, not two.
    const std::string root = dir.path("");
    // The search starts from the beginning after each replacement, so the folder's own path must
    // hold no "@", or the loop would find it again and again.
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, root.substr(0, root.size() - 1));
    return text;
}

// `name` becomes the end of the test's name, so it must be unique in its suite and hold nothing
// but letters, digits and underscores. The extension of `file` tells the program which kind of
// playlist to expect.
struct playlist_case {
    const char* name;
    const char* file;  // the playlist, in the folder beside a.wav, "sub/b b.wav" and "c&c.wav"
    // Passed through with_folder before it is written, so a "@" gives an absolute entry and the
    // rest stay relative to the playlist.
    const char* text;
};

// The fixture holds nothing. It exists so that TEST_P can read its case with GetParam(); the files
// belong to the temp_folder made in the test body, so cases that share the name list.m3u do not
// meet.
class playlist_entries : public ::testing::TestWithParam<playlist_case> {};

// Each playlist names a.wav, then sub/b b.wav, then c&c.wav: those play in that order.
TEST_P(playlist_entries, play_in_order) {
    temp_folder dir;
    fs::create_directories(dir.path("sub"));
    // The names are picked for what playlists do to them: XSPF has to write the space as %20 and
    // the ampersand as %26 or &amp;, and the folder gives backslashes something to separate. The
    // sound is the same in the three files, as they are told apart by path alone.
    for (const char* name : {"a.wav", "sub/b b.wav", "c&c.wav"})
        write_audio(dir.path(name), loud_signal(2000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_text(dir.path(GetParam().file), with_folder(dir, GetParam().text));
    // The report goes to standard output, which must therefore hold nothing but the JSON that is
    // parsed below.
    const run_result run = render({"-q", dir.path(GetParam().file), "-n", "--report", "-"});
    // This has to stop the test on a failed run: parsing output that is not JSON would throw and
    // hide the program's own message.
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> played;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    for (const auto& track : report["tracks"]) played.push_back(track["path"]);
    // Comparing whole lists also catches a missing, repeated or extra entry, such as gone.wav in
    // the prefixed XSPF case. The paths must come out tidy too: the entry .\c&c.wav is expected as
    // c&c.wav directly in the folder, with no "./" left in front.
    EXPECT_EQ(played, (std::vector<std::string>{dir.path("a.wav"), dir.path("sub/b b.wav"), dir.path("c&c.wav")}));
}

// The cases differ in spelling and agree in result. In the second PLS case File10 follows FILE2:
// sorted as text, 10 would come before 2, and a reader that counted up from 1 and stopped at the
// first gap would never reach it. That text also has a byte order mark, a comment line, mixed case
// and spaces around "=", none of which may change the list. The classic Mac case has "\r" alone
// between entries, so a reader that splits at "\n" would see a single line.
INSTANTIATE_TEST_SUITE_P(
    cli, playlist_entries,
    ::testing::Values(
        playlist_case{"m3u_with_windows_paths", "list.m3u", "#EXTM3U\r\na.wav\r\nsub\\b b.wav\r\n.\\c&c.wav\r\n"},
        playlist_case{"m3u_with_classic_mac_line_ends", "list.m3u", "a.wav\rsub/b b.wav\r@/c&c.wav\r"},
        // The numbers give the order, whatever the order of the lines; other keys are passed over.
        playlist_case{"pls_as_vlc_writes_it", "list.pls",
                      "[playlist]\nFile3=file://@/c%26c.wav\nTitle3=C\nLength3=-1\nFile1=a.wav\nFile2=sub/b b.wav\n"
                      "NumberOfEntries=3\nVersion=2\n"},
        playlist_case{"pls_of_windows_in_any_case", "list.PLS",
                      "\xEF\xBB\xBF; made on Windows\r\n[Playlist]\r\nfile1=a.wav\r\nFILE2 = sub\\b b.wav\r\n"
                      "File10=c&c.wav\r\n"},
        playlist_case{
            "xspf_as_vlc_writes_it", "list.xspf",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<playlist xmlns=\"http://xspf.org/ns/0/\" xmlns:vlc=\"http://www.videolan.org/vlc/playlist/ns/0/\" "
            "version=\"1\">\n <title>Playlist</title>\n <trackList>\n"
            "  <track><location>file://@/a.wav</location><duration>45</duration>\n"
            "   <extension application=\"http://www.videolan.org/vlc/playlist/0\"><vlc:id>0</vlc:id>"
            "</extension></track>\n"
            "  <track><location>file://@/sub/b%20b.wav</location></track>\n"
            "  <track><location>file://@/c%26c.wav</location></track>\n </trackList>\n"
            " <extension application=\"http://www.videolan.org/vlc/playlist/0\"><vlc:item tid=\"0\"/>"
            "</extension>\n</playlist>\n"},
        // Relative references are percent-decoded against the folder; the first location of a track is
        // the one played; a prefixed namespace, entities and comments are XML as any other.
        playlist_case{"xspf_relative_and_prefixed", "list.xspf",
                      "<x:playlist xmlns:x=\"http://xspf.org/ns/0/\" version=\"1\"><x:trackList>\n"
                      "<!-- three tracks -->\n"
                      "<x:track><x:location> a.wav </x:location><x:location>gone.wav</x:location></x:track>\n"
                      "<x:track><x:location>sub/b%20b.wav</x:location></x:track>\n"
                      "<x:track><x:title>C</x:title><x:location>c&amp;c.wav</x:location></x:track>\n"
                      "</x:trackList></x:playlist>"},
        playlist_case{"xspf_made_on_windows", "list.xspf",
                      "<playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\"><trackList>"
                      "<track><location>a.wav</location></track><track><location>sub\\b%20b.wav</location></track>"
                      "<track><location>c%26c.wav</location></track></trackList></playlist>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A playlist of any kind names playlists of the others, each read against its own folder.
TEST(cli, playlists_of_each_kind_nest) {
    temp_folder dir;
    fs::create_directories(dir.path("sub"));
    for (const char* name : {"a.wav", "sub/b b.wav", "c&c.wav"})
        write_audio(dir.path(name), loud_signal(2000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_text(dir.path("one.pls"), "[playlist]\nFile1=a.wav\n");
    // This list lies in sub, so b%20b.wav must become "sub/b b.wav" and ../c%26c.wav must lead
    // back up to c&c.wav. Read against the outer list's folder, neither entry would be found.
    write_text(dir.path("sub/rest.xspf"),
               "<playlist xmlns=\"http://xspf.org/ns/0/\"><trackList><track><location>b%20b.wav</location></track>"
               "<track><location>../c%26c.wav</location></track></trackList></playlist>");
    // The outer list has no audio of its own: the expected order comes from opening the two inner
    // lists where they are named.
    write_text(dir.path("all.m3u8"), "one.pls\nsub/rest.xspf\n");
    const run_result run = render({"-q", dir.path("all.m3u8"), "-n", "--report", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> played;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    for (const auto& track : report["tracks"]) played.push_back(track["path"]);
    // The last path is expected without "sub/..", so the step up has to be resolved before the
    // path is reported.
    EXPECT_EQ(played, (std::vector<std::string>{dir.path("a.wav"), dir.path("sub/b b.wav"), dir.path("c&c.wav")}));
}

// A name with a backslash that a file has is that file: the slashes are only tried when nothing has it.
TEST(cli, a_backslash_that_a_file_has_in_its_name_is_kept) {
    temp_folder dir;
    fs::create_directories(dir.path("x"));
    // The file that the slash reading would find. Without it a wrong choice would end in a missing
    // file instead of playing the wrong track.
    write_audio(dir.path("x/y.wav"), loud_signal(2000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Where a backslash is an ordinary character in names, as on Linux, this is a second file
    // beside the folder x, not one inside it.
    write_audio(dir.path("x\\y.wav"), loud_signal(3000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_text(dir.path("list.m3u"), "x\\y.wav\n");
    const run_result run = render({"-q", dir.path("list.m3u"), "-n", "--report", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The parsed value is not const, so a report without tracks yields null here, which differs
    // from the path and fails the check without a crash.
    EXPECT_EQ(nlohmann::json::parse(run.out)["tracks"][0]["path"], dir.path("x\\y.wav"));
}

// Each case is one playlist that the program must turn down, with the exact text it must give as
// the reason.
struct bad_playlist_case {
    const char* name;
    const char* file;
    // Written as it stands, unlike the text of playlist_case: "@" is replaced in `message` alone.
    const char* text;
    const char* message;  // after "merivane-render: " and the folder
};

class bad_playlist : public ::testing::TestWithParam<bad_playlist_case> {};

TEST_P(bad_playlist, is_refused_in_one_line) {
    temp_folder dir;
    // This file is there so that the cases that name a.wav fail for the playlist's own fault and
    // not for a missing track.
    write_audio(dir.path("a.wav"), loud_signal(2000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_text(dir.path(GetParam().file), GetParam().text);
    const run_result run = render({dir.path(GetParam().file), "-o", dir.path("mix.wav")});
    EXPECT_EQ(run.status, 1);
    // Equality, not a search: standard error must hold this one line and nothing before or after
    // it.
    EXPECT_EQ(run.err, "merivane-render: " + with_folder(dir, GetParam().message) + "\n");
    // A refused playlist must leave no output file behind, not even an empty one.
    EXPECT_FALSE(exists(dir.path("mix.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    cli, bad_playlist,
    ::testing::Values(
        bad_playlist_case{"pls_without_its_section", "list.pls", "File1=a.wav\n",
                          "@/list.pls:1: not a PLS playlist: it does not start with [playlist]"},
        bad_playlist_case{"pls_of_another_section", "list.pls", "[Desktop Entry]\nFile1=a.wav\n",
                          "@/list.pls:1: not a PLS playlist: it starts with [Desktop Entry], not [playlist]"},
        bad_playlist_case{"pls_empty", "list.pls", "", "@/list.pls: not a PLS playlist: it has no [playlist] section"},
        bad_playlist_case{"pls_number_twice", "list.pls", "[playlist]\nFile1=a.wav\nFile1=a.wav\n",
                          "@/list.pls:3: File1 again (line 2 has it)"},
        bad_playlist_case{"pls_empty_entry", "list.pls", "[playlist]\nFile1=\n", "@/list.pls:2: File1 names no file"},
        bad_playlist_case{"pls_number_past_any_integer", "list.pls", "[playlist]\nFile123456789012345678901=a.wav\n",
                          "@/list.pls:2: File123456789012345678901: the number is too large"},
        bad_playlist_case{"pls_missing_file", "list.pls", "[playlist]\nFile1=dir\\gone.wav\n",
                          "@/list.pls:2: @/dir\\gone.wav: no such file"},
        bad_playlist_case{"xspf_not_well_formed", "list.xspf",
                          "<playlist><trackList>\n<track><location>a.wav</track>\n</trackList></playlist>",
                          "@/list.xspf:2: XML error: mismatched tag"},
        bad_playlist_case{"xspf_of_another_root", "list.xspf", "<html><body/></html>",
                          "@/list.xspf:1: not an XSPF playlist: its root element is <html>, not <playlist>"},
        bad_playlist_case{"xspf_of_another_empty_root", "list.xspf", "<x/>",
                          "@/list.xspf:1: not an XSPF playlist: its root element is <x>, not <playlist>"},
        bad_playlist_case{"xspf_track_without_location", "list.xspf",
                          "<playlist><trackList>\n<track><location>a.wav</location></track>\n<track>\n<title>T</title>"
                          "</track></trackList></playlist>",
                          "@/list.xspf:3: the track has no <location>"},
        bad_playlist_case{"xspf_empty_location", "list.xspf",
                          "<playlist><trackList><track><location> </location></track></trackList></playlist>",
                          "@/list.xspf:1: the track's <location> is empty"},
        bad_playlist_case{"xspf_missing_file", "list.xspf",
                          "<playlist><trackList>\n<track><location>gone%20away.wav</location></track>"
                          "</trackList></playlist>",
                          "@/list.xspf:2: @/gone away.wav: no such file"},
        bad_playlist_case{"xspf_stream", "list.xspf",
                          "<playlist><trackList><track><location>http://example.invalid/live.mp3</location></track>"
                          "</trackList></playlist>",
                          "@/list.xspf:1: http://example.invalid/live.mp3: URLs are not supported"},
        // Entities that grow a few bytes into gigabytes: expat stops them.
        bad_playlist_case{"xspf_billion_laughs", "list.xspf",
                          "<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                          "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                          "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                          "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">"
                          "]>\n<playlist><trackList><track><location>&h;</location></track></trackList></playlist>",
                          "@/list.xspf:2: XML error: limit on input amplification factor (from DTD and entities) "
                          "breached"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
