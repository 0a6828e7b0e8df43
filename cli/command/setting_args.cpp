/*
 * Turns NAME=VALUE text into checked changes of the settings in the shared table setting_entries,
 * and turns that table back into text. An assignment is split at its first '=', looked up by name,
 * parsed as a switch, an integer or a table name, checked against the entry's range and only then
 * stored, so a refused one leaves the setting as it was. The listing and the range check read
 * current values through setting_value, whether or not those came through the parser.
 */
#include "cli/command/setting_args.h"

#include <charconv>
#include <cstdio>

#include "cli/common/cli_error.h"

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string setting_names() {
    std::string names;
    for (const setting_entry& entry : setting_entries) names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

// The table carries no length: an empty name ends it, and each loop over such names relies on
// that.
std::string table_names(const char* const* names) {
    std::string text;
    for (int i = 0; names[i][0] != '\0'; ++i) text += (i ? ", " : "") + std::string(names[i]);
    return text;
}

enum class parsed { ok, not_a_number, too_large };

// Accepts a whole decimal integer. from_chars takes no leading '+', so that is skipped first;
// "12ms" stops at 'm' and is not a number, while a run of digits that overflows is read to its end
// and counts as too large, in either direction.
parsed parse_integer(const std::string& text, int& out) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, err] = std::from_chars(first, last, out);
    if (first == last || end != last) return parsed::not_a_number;
    return err == std::errc() ? parsed::ok : parsed::too_large;
}

bool parse_switch(const std::string& text, int& out) {
    const std::string word = lower(text);
    if (word == "1" || word == "on" || word == "true") {
        out = 1;
        return true;
    }
    if (word == "0" || word == "off" || word == "false") {
        out = 0;
        return true;
    }
    return false;
}

// Leaves `out` alone unless a name matches; the first match wins.
bool parse_table_name(const char* const* names, const std::string& text, int& out) {
    const std::string word = lower(text);
    for (int i = 0; names[i][0] != '\0'; ++i) {
        if (lower(names[i]) == word) {
            out = i;
            return true;
        }
    }
    return false;
}

// "10 to 20000 ms", "0 to 2 (Linear, Const dB/s, S-curve)".
std::string range_text(const setting_entry& entry) {
    std::string text = std::to_string(entry.lowest) + " to " + std::to_string(entry.highest);
    if (entry.names) return text + " (" + table_names(entry.names) + ")";
    return entry.unit[0] ? text + " " + entry.unit : text;
}

std::string valid_values(const setting_entry& entry) {
    if (entry.is_switch) return "0/1, on/off or true/false";
    if (entry.names) return table_names(entry.names) + ", or an integer index";
    return std::string("an integer") + (entry.unit[0] ? std::string(" in ") + entry.unit : "");
}

// The value as a reader understands it: a switch word, a table name, or the number with a scaled form.
std::string value_meaning(const setting_entry& entry, int value) {
    if (entry.is_switch) return value ? "on" : "off";
    if (entry.names) {
        int size = 0;
        while (entry.names[size][0] != '\0') ++size;
        // The bounds are tested before indexing because a current value need not have passed
        // apply_setting.
        return value >= 0 && value < size ? std::string(entry.names[value]) : "no such entry";
    }
    // This setting is stored in tenths of a decibel: -300 shows as "-30.0 dB".
    if (entry.var == &cfg_threshold) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f dB", value * 0.1);
        return text;
    }
    return "";
}

}  // namespace

const setting_entry* find_setting(const std::string& name) {
    for (const setting_entry& entry : setting_entries)
        if (name == entry.name) return &entry;
    return nullptr;
}

void apply_setting(const std::string& assignment) {
    const auto eq = assignment.find('=');
    if (eq == std::string::npos)
        throw usage_error("--set '" + assignment + "': write NAME=VALUE; settings: " + setting_names());
    const std::string name = trimmed(assignment.substr(0, eq));
    const std::string text = trimmed(assignment.substr(eq + 1));
    const setting_entry* entry = find_setting(name);
    if (!entry) throw usage_error("--set: unknown setting '" + name + "'; settings: " + setting_names());
    int value = 0;
    // Switches skip the integer parser, so "2" is an invalid word for them rather than a number
    // out of range.
    const parsed number = entry->is_switch ? parsed::not_a_number : parse_integer(text, value);
    // A number wins over a name: with a table, "1" is the index 1, and the names are searched only
    // when the text is no usable integer.
    const bool ok = entry->is_switch
                        ? parse_switch(text, value)
                        : number == parsed::ok || (entry->names && parse_table_name(entry->names, text, value));
    const std::string prefix = "--set " + name + ": '" + text + "' ";
    // Tested before `ok` alone, or a number too large for int would be reported as an invalid
    // value instead of one out of range.
    if (number == parsed::too_large || (ok && (value < entry->lowest || value > entry->highest)))
        throw usage_error(prefix + "is out of range; use " + range_text(*entry));
    if (!ok) throw usage_error(prefix + "is not a valid value; use " + valid_values(*entry));
    set_setting_value(*entry, value);
}

std::vector<std::string> settings_out_of_range() {
    std::vector<std::string> found;
    for (const setting_entry& entry : setting_entries) {
        const int value = setting_value(entry);
        if (value < entry.lowest || value > entry.highest)
            found.push_back(std::string(entry.name) + " " + std::to_string(value) + " is out of range, " +
                            range_text(entry));
    }
    return found;
}

std::string describe_settings() {
    std::string text;
    for (const setting_entry& entry : setting_entries) {
        const int value = setting_value(entry);
        char line[160];
        const std::string meaning = value_meaning(entry, value);
        std::snprintf(line, sizeof line, "%-20s %6d %-7s%s%s%s", entry.name, value, entry.unit,
                      meaning.empty() ? "" : " (", meaning.c_str(), meaning.empty() ? "" : ")");
        // The unit is padded to seven columns, so a line without a meaning ends in spaces; the
        // previous line's break stops the loop at the latest.
        text += line;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        text += '\n';
    }
    return text;
}
