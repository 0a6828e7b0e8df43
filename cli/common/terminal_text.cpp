#include "cli/common/terminal_text.h"

namespace {

void append_hex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

// The length of the valid UTF-8 sequence at `at` (overlong forms, surrogates and values past U+10FFFF
// are not valid), or 0.
std::size_t utf8_length(std::string_view text, std::size_t at, unsigned& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
    code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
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
        } else if (unsigned code = 0; const std::size_t length = utf8_length(text, at, code)) {
            // A terminal takes U+009B as the start of a control sequence, as it does ESC [.
            if (code <= 0x9F)
                append_hex(out, "\\u", code, 4);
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
    const std::string shown = terminal_text(line) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), out);
}
