#include "cli/common/terminal_text.h"

#include "cli/common/markup_text.h"

namespace {

// Highest digit first, leading zeros kept: 0x1b with 2 digits takes shifts 4 and 0, giving "1"
// then "b".
void append_hex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// The bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069), which would
// reorder the rest of a message as shown; 0 for any other sequence.
unsigned bidi_control(std::string_view sequence) {
    if (sequence.size() != 3 || static_cast<unsigned char>(sequence[0]) != 0xE2) return 0;
    const unsigned code = 0x2000 + ((static_cast<unsigned char>(sequence[1]) & 0x3Fu) << 6) +
                          (static_cast<unsigned char>(sequence[2]) & 0x3Fu);
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ? code : 0;
}

}  // namespace

std::string terminal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++at;
        } else if (c == '\n' || c == '\t' || c == '\r') {
            out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            ++at;
        } else if (c < 0x80) {
            append_hex(out, "\\x", c, 2);
            ++at;
        } else if (const std::size_t length = utf8_sequence_length(text.substr(at))) {
            // A terminal takes U+009B as the start of a control sequence, as it does ESC [; the C1 controls
            // U+0080 to U+009F are C2 80 to C2 9F.
            const unsigned second = static_cast<unsigned char>(text[at + 1]);
            if (c == 0xC2 && second <= 0x9F)
                append_hex(out, "\\u", second, 4);
            else if (const unsigned bidi = bidi_control(text.substr(at, length)))
                append_hex(out, "\\u", bidi, 4);
            else
                out.append(text.substr(at, length));
            at += length;
        } else {
            append_hex(out, "\\x", c, 2);
            ++at;
        }
    }
    return out;
}

void print_message(const std::string& line, std::FILE* out) {
    // Added after the escaping, this newline is the only one that reaches `out` as a real line
    // end.
    const std::string shown = terminal_text(line) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), out);
}
