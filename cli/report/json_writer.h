#pragma once
// A small streaming JSON writer: objects, arrays, strings, numbers, booleans, null.
// The layout and the rounding of numbers are the report's own; strings are
// escaped by nlohmann-json, which also mends text that is not UTF-8.

#include <cstdint>
#include <string>
#include <vector>

/// Builds one JSON text, indented by two spaces per level.
class json_writer {
public:
    /// Starts an object (as a value, or as the value of the pending key).
    json_writer& begin_object();
    /// Ends the innermost object.
    json_writer& end_object();
    /// Starts an array.
    json_writer& begin_array();
    /// Ends the innermost array.
    json_writer& end_array();
    /// The key of the next value in the current object.
    json_writer& key(const std::string& name);
    /// A string value, escaped; bytes that are not UTF-8 become U+FFFD (see `replaced_texts`).
    json_writer& value(const std::string& text);
    /// A string value.
    json_writer& value(const char* text) { return value(std::string(text)); }
    /// A whole number.
    json_writer& value(std::int64_t number);
    /// A number with up to `decimals` decimals; NaN and infinities become null.
    json_writer& value(double number, int decimals = 3);
    /// true or false.
    json_writer& value(bool flag);
    /// null.
    json_writer& null();

    /// The text written so far, with a final newline once everything is closed.
    const std::string& text() const { return out_; }
    /// Keys and strings written so far that held bytes that are not UTF-8.
    int replaced_texts() const { return replaced_texts_; }

private:
    json_writer& open(char bracket);
    json_writer& close(char bracket);
    void append_string(const std::string& text);
    void before_value();
    void newline();

    std::string out_;
    std::vector<bool> first_;  // per open container: no member written yet
    bool after_key_ = false;
    int replaced_texts_ = 0;
};
