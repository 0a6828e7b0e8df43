// playlist_entries on arbitrary bytes, read as M3U, PLS and XSPF in turn. Besides crashes, hangs and
// sanitizer reports it checks what a playlist that reads promises: every entry names something, on a
// line the text has, and only XSPF's are URI references.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/common/cli_error.h"
#include "cli/input/playlist_formats.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "playlist: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A line ends at CR, LF or CRLF: no more lines than line ends, plus one.
    const auto lines =
        static_cast<int>(std::count(text.begin(), text.end(), '\n') + std::count(text.begin(), text.end(), '\r')) + 1;
    for (const playlist_format format : {playlist_format::m3u, playlist_format::pls, playlist_format::xspf}) {
        std::vector<playlist_entry> entries;
        try {
            entries = playlist_entries(format, text, "fuzz");
        } catch (const cli_error&) {
            continue;  // anything else escapes and is reported as a crash
        }
        for (const playlist_entry& entry : entries) {
            if (entry.location.empty()) fail("an entry that names nothing");
            if (entry.line < 1 || entry.line > lines) fail("an entry on a line the text does not have");
            if (entry.uri != (format == playlist_format::xspf)) fail("a URI reference outside XSPF");
        }
    }
    return 0;
}
