/*
 * Walks the inputs depth first: `expand` either appends a path to the shared output vector or
 * hands it to `read_playlist`, which resolves an entry and passes it back to `expand` one level
 * deeper. The entries of a nested playlist thus land at the spot where that playlist was named.
 * The origin text travels along, and besides serving messages it tells `expand` whether an input
 * came from the command line (empty) or from a playlist.
 */
#include "cli/input/playlist.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "cli/common/cli_error.h"
#include "cli/common/file_util.h"
#include "cli/input/playlist_formats.h"
#include "cli/input/windows_path.h"

namespace {

// Playlists naming each other would recurse for ever; no real playlist nests this deep.
constexpr int max_nesting = 8;

// The value 0 to 15, or -1 for any other character, which `percent_decoded` uses as its test
// before it combines two digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass, so "%2520" becomes "%20" and no further. A '%' without two hex digits after
// it stays as written: "100%" and "5%zz" come out unchanged.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A file:// entry as players write them: percent-encoded, absolute.
std::string path_of_file_url(std::string_view url) {
    std::string_view rest = url.substr(7);
    if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(9);
    return percent_decoded(rest);
}

std::string read_whole(const std::string& playlist) {
    ::close(open_regular_input(playlist));  // a FIFO or device would be waited on or read for ever
    std::ifstream in(playlist, std::ios::binary);
    if (!in) throw cli_error(file_message(playlist, std::strerror(errno)));
    if (std::filesystem::is_directory(playlist)) throw cli_error(file_message(playlist, "is a directory"));
    std::ostringstream text;
    // An empty file sets only the failbit of `text`, so an empty playlist yields an empty string
    // here and its format decides what that means.
    text << in.rdbuf();
    if (in.bad()) throw cli_error(file_message(playlist, std::strerror(errno)));
    return text.str();
}

// Declared ahead because `read_playlist` and `expand` call each other.
void expand(const std::string& input, const std::string& origin, int depth, std::vector<track_source>& out);

void read_playlist(const std::string& playlist, int depth, std::vector<track_source>& out) {
    // A playlist from the command line has depth 0, so depth 8 is still read and depth 9 throws;
    // this is also what ends a playlist that names itself.
    if (depth > max_nesting) throw cli_error(file_message(playlist, "playlists nest deeper than 8 levels"));
    const std::filesystem::path folder = std::filesystem::path(playlist).parent_path();
    for (const playlist_entry& entry : playlist_entries(playlist_format_of(playlist), read_whole(playlist), playlist)) {
        const std::string origin = playlist + ":" + std::to_string(entry.line);
        const bool file_url = entry.location.rfind("file://", 0) == 0;
        if (is_url(entry.location) && !file_url) {
            // A stream is not a file next to the playlist: kept as written, to be refused by name.
            out.push_back({entry.location, origin});
            continue;
        }
        // M3U and PLS names are taken literally, as a '%' may be part of a file name; only URLs
        // and XSPF references are decoded.
        const std::string name = file_url    ? path_of_file_url(entry.location)
                                 : entry.uri ? percent_decoded(entry.location)
                                             : entry.location;
        expand(path_of_written_name(folder, name).lexically_normal().string(), origin, depth + 1, out);
    }
}

void expand(const std::string& input, const std::string& origin, int depth, std::vector<track_source>& out) {
    // A nested playlist that is no regular file falls through to the last branch and becomes a
    // track with its origin, so one missing entry does not stop the whole expansion here.
    if (is_playlist(input) && std::filesystem::is_regular_file(input)) {
        read_playlist(input, depth, out);
    } else if (is_playlist(input) && origin.empty()) {
        read_playlist(input, depth, out);  // reports the reason it cannot be opened
    } else {
        out.push_back({input, origin});
    }
}

}  // namespace

bool is_url(const std::string& text) {
    // A scheme as RFC 3986 has it: a letter, then letters, digits, '+', '-' or '.', then "://".
    const auto colon = text.find("://");
    // Text that starts with "://" has no scheme, and a drive path such as "C:/a.mp3" has only one
    // slash after its colon, so both are names of files.
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool is_playlist(const std::string& path) { return playlist_format_of(path) != playlist_format::none; }

std::vector<track_source> expand_inputs(const std::vector<std::string>& inputs) {
    std::vector<track_source> tracks;
    for (const std::string& input : inputs) expand(input, "", 0, tracks);
    return tracks;
}
