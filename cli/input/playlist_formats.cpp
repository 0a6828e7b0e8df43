/*
 * Turns a playlist's text into entries that carry the line they stand on, with one parser for each
 * format behind `playlist_entries`. M3U and PLS share `for_each_line`, which splits and numbers
 * the lines, and give their names as literal text. XSPF is fed to expat, whose callbacks track the
 * open elements in an `xspf_reader` and collect URI references. PLS faults throw where they are
 * found, whereas XSPF faults are stored and thrown once expat has returned.
 */
#include "cli/input/playlist_formats.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include "cli/common/cli_error.h"

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through
// untouched.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// `suffix` has to be in lower case already, since only the end of `text` is lowered before the
// comparison.
bool ends_with_nocase(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && lower(std::string_view(text).substr(text.size() - suffix.size())) == suffix;
}

// The result is a view into the caller's text, so it must not outlive that text; a blank line
// gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string line_message(const std::string& playlist, int line, const std::string& text) {
    return playlist + ":" + std::to_string(line) + ": " + text;
}

// Calls `take(line, number)` for each line of `text`, which CR, LF or CRLF end, a UTF-8 byte order
// mark taken off the first.
template <typename Take>
void for_each_line(std::string_view text, Take take) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int number = 1;
    // An end of line at the very end of the text leaves nothing over, so it adds no empty last
    // line.
    while (!text.empty()) {
        // Without a further line end the search gives npos, the largest value, and the minimum
        // makes the rest of the text the last line.
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        take(text.substr(0, end), number++);
        std::size_t next = end;
        if (next < text.size()) next += text.compare(next, 2, "\r\n") == 0 ? 2 : 1;
        text.remove_prefix(next);
    }
}

std::vector<playlist_entry> m3u_entries(std::string_view text) {
    std::vector<playlist_entry> entries;
    for_each_line(text, [&](std::string_view line, int number) {
        line = trimmed(line);
        // Lines from '#' on cover plain comments and the #EXTM3U and #EXTINF directives alike;
        // skipped lines still count towards the numbers.
        if (!line.empty() && line[0] != '#') entries.push_back({std::string(line), number, false});
    });
    return entries;
}

// [playlist], then File1=..., Title1=..., Length1=..., NumberOfEntries=, Version=: the files play in the
// order of their numbers, whatever the order of the lines.
std::vector<playlist_entry> pls_entries(std::string_view text, const std::string& playlist) {
    // Keyed by the number after "File", so walking the map at the end yields ascending order:
    // File10 comes after File2.
    std::map<unsigned long long, playlist_entry> files;
    bool started = false, in_playlist = false;
    for_each_line(text, [&](std::string_view line, int number) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') return;
        if (line.front() == '[' && line.back() == ']') {
            // Only the first section has to be [playlist]. A later one of another name switches
            // reading off until [playlist] comes again.
            in_playlist = lower(line) == "[playlist]";
            if (!started && !in_playlist)
                throw cli_error(line_message(
                    playlist, number, "not a PLS playlist: it starts with " + std::string(line) + ", not [playlist]"));
            started = true;
            return;
        }
        if (!started)
            throw cli_error(line_message(playlist, number, "not a PLS playlist: it does not start with [playlist]"));
        const std::size_t equals = line.find('=');
        const std::string key = lower(trimmed(line.substr(0, std::min(equals, line.size()))));
        // A key of size 4 is a bare "File" without a number, which is passed over like Title1 or
        // Version.
        if (!in_playlist || equals == std::string_view::npos || key.rfind("file", 0) != 0 || key.size() == 4) return;
        unsigned long long index = 0;
        const auto [end, error] = std::from_chars(key.data() + 4, key.data() + key.size(), index);
        // This test has to come before the one for `error`: digits too many for the type are still
        // consumed to the end of the key, so File99999999999999999999 gets past here and is
        // reported below, while "filesize" stops at its 's' and is ignored.
        if (end != key.data() + key.size()) return;  // FileSize= and other keys of other players
        const std::string name(trimmed(line.substr(0, equals)));
        if (error != std::errc()) throw cli_error(line_message(playlist, number, name + ": the number is too large"));
        const std::string value(trimmed(line.substr(equals + 1)));
        if (value.empty()) throw cli_error(line_message(playlist, number, name + " names no file"));
        // `try_emplace` keeps the entry already there, whose line the message then quotes. Numbers
        // are compared, not spellings, so File1 and File01 clash.
        const auto [known, added] = files.try_emplace(index, playlist_entry{value, number, false});
        if (!added)
            throw cli_error(line_message(playlist, number,
                                         name + " again (line " + std::to_string(known->second.line) + " has it)"));
    });
    if (!started) throw cli_error(playlist + ": not a PLS playlist: it has no [playlist] section");
    std::vector<playlist_entry> entries;
    for (auto& [index, entry] : files) entries.push_back(std::move(entry));
    return entries;
}

// The first <location> of each <track> of /playlist/trackList, in any namespace (XSPF's own is
// http://xspf.org/ns/0/); expat reports the names as "namespace local".
class xspf_reader {
public:
    // Expat keeps `this` as its user data for the static callbacks, so the reader must stay at its
    // address from here on.
    xspf_reader(const std::string& playlist) : playlist_(playlist), parser_(XML_ParserCreateNS(nullptr, ' ')) {
        if (!parser_) throw std::bad_alloc();
        XML_SetUserData(parser_.get(), this);
        XML_SetElementHandler(parser_.get(), &xspf_reader::on_start, &xspf_reader::on_end);
        XML_SetCharacterDataHandler(parser_.get(), &xspf_reader::on_text);
    }

    // Good for one call per reader: the last piece finishes the parser, and the entries are moved
    // out.
    std::vector<playlist_entry> read(std::string_view text) {
        constexpr std::size_t piece = std::size_t{1} << 20;  // XML_Parse takes an int's worth
        // The body runs once even for empty text, so that expat gets its final call and reports
        // the missing root element. A text of 2.5 MiB goes in as 1, 1 and 0.5 MiB, with `last` set
        // on the third.
        do {
            const std::size_t size = std::min(text.size(), piece);
            const bool last = size == text.size();
            if (XML_Parse(parser_.get(), text.data(), static_cast<int>(size), last) != XML_STATUS_OK) {
                // Stopping the parser from a callback also makes XML_Parse fail, with a mere
                // "aborted" as its error, so the stored problem takes precedence.
                if (!problem_.empty()) throw cli_error(problem_);
                throw cli_error(line_message(
                    playlist_, line(), std::string("XML error: ") + XML_ErrorString(XML_GetErrorCode(parser_.get()))));
            }
            text.remove_prefix(size);
        } while (!text.empty());
        return std::move(entries_);
    }

private:
    struct free_parser {
        void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
    };

    static std::string local_name(const XML_Char* name) {
        const std::string_view text(name);
        const std::size_t space = text.rfind(' ');
        return std::string(space == std::string_view::npos ? text : text.substr(space + 1));
    }

    int line() const { return static_cast<int>(XML_GetCurrentLineNumber(parser_.get())); }

    // Expat may still report the end of the element whose start stopped it: the first problem stays.
    void fail(const std::string& text) { fail_at(line(), text); }
    // Callbacks record a fault instead of throwing, as an exception must not unwind through
    // expat's C frames. XML_FALSE stops the parser for good, and `read` throws the text.
    void fail_at(int at, const std::string& text) {
        if (!problem_.empty()) return;
        problem_ = line_message(playlist_, at, text);
        XML_StopParser(parser_.get(), XML_FALSE);
    }

    // Compares lengths as well as names, so it holds only for exactly this path, not for elements
    // above or below it.
    bool at(std::initializer_list<const char*> path) const {
        return std::equal(open_.begin(), open_.end(), path.begin(), path.end());
    }

    static void on_start(void* user, const XML_Char* name, const XML_Char**) {
        auto& self = *static_cast<xspf_reader*>(user);
        const std::string local = local_name(name);
        if (self.open_.empty() && local != "playlist")
            self.fail("not an XSPF playlist: its root element is <" + local + ">, not <playlist>");
        // The element is pushed only at the end of this function, so `open_` still holds just its
        // ancestors in these tests.
        if (self.at({"playlist", "trackList"}) && local == "track") {
            self.track_has_location_ = false;
            self.track_line_ = self.line();
        } else if (self.at({"playlist", "trackList", "track"}) && local == "location" && !self.track_has_location_) {
            self.in_location_ = true;
            self.location_.clear();
            self.location_line_ = self.line();
        }
        self.open_.push_back(local);
    }

    static void on_end(void* user, const XML_Char* name) {
        auto& self = *static_cast<xspf_reader*>(user);
        self.open_.pop_back();
        // With the closing element popped, three names left (playlist, trackList, track) mean that
        // <location> itself ends; an element nested inside it would leave four.
        if (self.in_location_ && self.open_.size() == 3) {
            self.in_location_ = false;
            self.track_has_location_ = true;
            const std::string_view location = trimmed(self.location_);
            if (location.empty()) return self.fail("the track's <location> is empty");
            self.entries_.push_back({std::string(location), self.location_line_, true});
        } else if (self.at({"playlist", "trackList"}) && local_name(name) == "track" && !self.track_has_location_) {
            // Reports the line where the track began, as the parser now stands at its end tag.
            self.fail_at(self.track_line_, "the track has no <location>");
        }
    }

    static void on_text(void* user, const XML_Char* text, int length) {
        auto& self = *static_cast<xspf_reader*>(user);
        // Expat may deliver one text in several calls, for instance around an entity such as
        // &amp;, so the parts are appended. Depth 4 leaves out text of elements nested in
        // <location>.
        if (self.in_location_ && self.open_.size() == 4) self.location_.append(text, static_cast<std::size_t>(length));
    }

    // Held by reference: the caller's string has to outlive the reader.
    const std::string& playlist_;
    std::unique_ptr<XML_ParserStruct, free_parser> parser_;
    std::vector<std::string> open_;  // the local names of the open elements, outermost first
    std::vector<playlist_entry> entries_;
    std::string problem_;
    bool in_location_ = false, track_has_location_ = true;
    int track_line_ = 0, location_line_ = 0;
    std::string location_;
};

}  // namespace

// Goes by the name alone and opens nothing, so it also answers for files that do not exist.
playlist_format playlist_format_of(const std::string& path) {
    if (ends_with_nocase(path, ".m3u") || ends_with_nocase(path, ".m3u8")) return playlist_format::m3u;
    if (ends_with_nocase(path, ".pls")) return playlist_format::pls;
    if (ends_with_nocase(path, ".xspf")) return playlist_format::xspf;
    return playlist_format::none;
}

std::vector<playlist_entry> playlist_entries(playlist_format format, std::string_view text,
                                             const std::string& playlist) {
    switch (format) {
        case playlist_format::pls:
            return pls_entries(text, playlist);
        case playlist_format::xspf:
            return xspf_reader(playlist).read(text);
        // `none` ends up here too and is read as M3U.
        default:
            return m3u_entries(text);
    }
}
