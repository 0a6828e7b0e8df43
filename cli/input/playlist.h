#pragma once
// Turns the command line's inputs into the list of tracks: audio files and cue
// sheets stay as they are (a sheet's tracks are planned when it is read), playlists
// (.m3u/.m3u8, .pls, .xspf) are replaced by their entries.

#include <string>
#include <vector>

/// One track to play: its path and where it was named, for messages.
struct track_source {
    std::string path;    ///< the file to decode, or a cue sheet
    std::string origin;  ///< "list.m3u:3" for a playlist entry, "" for a file named on the command line
};

/// True for "scheme://...", such as "http://host/a.mp3" or "file:///music/a.flac".
bool is_url(const std::string& text);
/// True for a name ending in .m3u, .m3u8, .pls or .xspf (any case).
bool is_playlist(const std::string& path);
/// Expands playlists (also nested ones) in order; throws `cli_error` for a playlist that cannot be read.
std::vector<track_source> expand_inputs(const std::vector<std::string>& inputs);
