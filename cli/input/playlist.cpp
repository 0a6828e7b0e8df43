/*
 * Flattens the given inputs into one ordered track list. Two functions call each other: one
 * decides whether an input is a playlist or a track, the other reads a playlist and hands each
 * entry back with the depth raised by one. Both append to the same list, so nested entries land
 * where their playlist was named. An empty origin marks an input given directly, and such a
 * playlist must open or the whole expansion throws.
 */
#include "cli/input/playlist.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cli/common/cli_error.h"
#include "cli/common/file_util.h"

namespace {

// Playlists naming each other would recurse for ever; no real playlist nests this deep.
constexpr int max_nesting = 8;

// Only `text` is lowered, so `suffix` must be given in lower case.
bool ends_with_nocase(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A file:// entry as players write them: percent-encoded, absolute.
std::string path_of_file_url(const std::string& url) {
    std::string path;
    std::string rest = url.substr(7);
    // Drops the nine letters of the host but keeps the slash, so "localhost/a.flac" gives
    // "/a.flac".
    if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // "%20" becomes 2 * 16 + 0 = 32, a space. A '%' without two hex digits after it is kept as
        // it stands.
        if (rest[i] == '%' && i + 2 < rest.size() && hex_digit(rest[i + 1]) >= 0 && hex_digit(rest[i + 2]) >= 0) {
            path += static_cast<char>(hex_digit(rest[i + 1]) * 16 + hex_digit(rest[i + 2]));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

void expand(const std::string& input, const std::string& origin, int depth, std::vector<track_source>& out);

void read_playlist(const std::string& playlist, int depth, std::vector<track_source>& out) {
    // The playlist named directly has depth 0, so depth 8 is still read and a list that names
    // itself stops at depth 9.
    if (depth > max_nesting) throw cli_error(file_message(playlist, "playlists nest deeper than 8 levels"));
    ::close(open_regular_input(playlist));  // a FIFO or device would be waited on or read for ever
    std::ifstream in(playlist, std::ios::binary);
    if (!in) throw cli_error(file_message(playlist, std::strerror(errno)));
    if (std::filesystem::is_directory(playlist)) throw cli_error(file_message(playlist, "is a directory"));
    const std::filesystem::path folder = std::filesystem::path(playlist).parent_path();
    std::string line;
    // Blank lines and comments are counted too, so the number in an origin matches the line in a
    // text editor.
    for (int number = 1; std::getline(in, line); ++number) {
        // A UTF-8 byte order mark would otherwise become part of the first entry, or hide the '#'
        // of a leading comment.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line.erase(0, first);
        if (is_url(line) && line.rfind("file://", 0) != 0) {
            // A stream is not a file next to the playlist: kept as written, to be refused by name.
            out.push_back({line, playlist + ":" + std::to_string(number)});
            continue;
        }
        std::filesystem::path entry = line.rfind("file://", 0) == 0 ? path_of_file_url(line) : line;
        // Relative entries are taken from the playlist's folder, not the working directory:
        // "b/c.flac" in "/music/x.m3u" is "/music/b/c.flac".
        if (entry.is_relative()) entry = folder / entry;
        expand(entry.lexically_normal().string(), playlist + ":" + std::to_string(number), depth + 1, out);
    }
    // getline ends the loop at the end of the file and on a read error alike; this tells them
    // apart.
    if (in.bad()) throw cli_error(file_message(playlist, std::strerror(errno)));
}

void expand(const std::string& input, const std::string& origin, int depth, std::vector<track_source>& out) {
    if (is_playlist(input) && std::filesystem::is_regular_file(input)) {
        read_playlist(input, depth, out);
    } else if (is_playlist(input) && origin.empty()) {
        read_playlist(input, depth, out);  // reports the reason it cannot be opened
    } else {
        // A playlist entry that names a missing playlist also lands here and stays in the list as
        // a track, with its origin.
        out.push_back({input, origin});
    }
}

}  // namespace

bool is_url(const std::string& text) {
    // A scheme as RFC 3986 has it: a letter, then letters, digits, '+', '-' or '.', then "://".
    const auto colon = text.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

bool is_playlist(const std::string& path) { return ends_with_nocase(path, ".m3u") || ends_with_nocase(path, ".m3u8"); }

std::vector<track_source> expand_inputs(const std::vector<std::string>& inputs) {
    std::vector<track_source> tracks;
    for (const std::string& input : inputs) expand(input, "", 0, tracks);
    return tracks;
}
