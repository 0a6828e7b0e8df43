/*
 * JSON text is built up in one string, indented by two spaces a level. A stack holds one flag per
 * open object or array, true until something is written in it, and from this come the commas, the
 * line breaks and the indentation. Every value and key passes through before_value, which a
 * preceding key turns into a no-op so the value stays on the key's line.
 */
#include "cli/report/json_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

void json_writer::newline() {
    out_ += '\n';
    out_.append(first_.size() * 2, ' ');
}

void json_writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        newline();
    }
}

json_writer& json_writer::begin_object() { return open('{'); }
json_writer& json_writer::end_object() { return close('}'); }
json_writer& json_writer::begin_array() { return open('['); }
json_writer& json_writer::end_array() { return close(']'); }

json_writer& json_writer::open(char bracket) {
    // Must run before the push, so that the comma and indentation are those of the enclosing
    // level.
    before_value();
    out_ += bracket;
    first_.push_back(true);
    return *this;
}

json_writer& json_writer::close(char bracket) {
    const bool empty = first_.back();
    // Popped before the line break, so the bracket lines up with the line that opened it; an empty
    // container stays on one line as {} or [].
    first_.pop_back();
    if (!empty) newline();
    out_ += bracket;
    if (first_.empty()) out_ += '\n';
    return *this;
}

json_writer& json_writer::key(const std::string& name) {
    before_value();
    append_string(name);
    out_ += ": ";
    after_key_ = true;
    return *this;
}

json_writer& json_writer::value(const std::string& text) {
    before_value();
    append_string(text);
    return *this;
}

void json_writer::append_string(const std::string& text) {
    // The library's escaping: quotes, backslashes and control characters escaped, and, since Linux names
    // may hold any bytes, every byte that is not UTF-8 written as U+FFFD so the document stays valid.
    const nlohmann::json string(text);
    try {
        out_ += string.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        out_ += string.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // Counts texts, keys included, not the bytes replaced in them.
        ++replaced_texts_;
    }
}

json_writer& json_writer::value(std::int64_t number) {
    before_value();
    out_ += std::to_string(number);
    return *this;
}

json_writer& json_writer::value(double number, int decimals) {
    // JSON has no NaN or infinity. null() does its own separator, so this returns before
    // before_value.
    if (!std::isfinite(number)) return null();
    before_value();
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    std::size_t length = std::strlen(text);
    // Only digits after a point are trimmed: 1.500 becomes 1.5 and 2.000 becomes 2, while 100 with
    // no decimals keeps its zeros.
    if (std::strchr(text, '.')) {
        while (text[length - 1] == '0') --length;
        if (text[length - 1] == '.') --length;
    }
    // A small negative can round to nothing: -0.0004 with 3 decimals prints as -0.000, is trimmed
    // to -0 and written as 0.
    if (length == 2 && text[0] == '-' && text[1] == '0')
        out_ += '0';
    else
        out_.append(text, length);
    return *this;
}

json_writer& json_writer::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
    return *this;
}

json_writer& json_writer::null() {
    before_value();
    out_ += "null";
    return *this;
}
