#pragma once
// The entries of a playlist as its format writes them, before they are taken as files: M3U's lines,
// PLS's FileN keys in the order of their numbers, XSPF's track locations (read with expat).

#include <string>
#include <string_view>
#include <vector>

/// One entry as the playlist writes it.
struct playlist_entry {
    std::string location;  ///< a path, or a URL
    int line = 0;          ///< where it stands in the playlist, for messages
    bool uri = false;      ///< an URI reference (XSPF): a relative one is percent-encoded
};

/// The kinds of playlist, by their names' extensions.
enum class playlist_format { none, m3u, pls, xspf };
/// The kind of playlist `path` names by its extension (any case): .m3u/.m3u8, .pls, .xspf.
playlist_format playlist_format_of(const std::string& path);

/// The entries of `text`, a playlist of `format` read from the file `playlist` (named in messages);
/// throws `cli_error` for one that its format cannot read.
std::vector<playlist_entry> playlist_entries(playlist_format format, std::string_view text,
                                             const std::string& playlist);
