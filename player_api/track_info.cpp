/*
 * Stores tags as named value lists and finds them by a linear scan that ignores ASCII case. Adding
 * uses the same lookup, so names that differ only in case share one field. Reads with an index out
 * of range give 0 or an empty string.
 */
#include <cstring>

#include "player_api/track_info_impl.h"

namespace {

// Bytes outside A to Z pass unchanged, so UTF-8 sequences must match exactly and the locale plays
// no part.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const std::string& stored, const char* name, std::size_t length) {
    if (stored.size() != length) return false;
    for (std::size_t i = 0; i < length; ++i)
        if (ascii_lower(stored[i]) != ascii_lower(name[i])) return false;
    return true;
}

}  // namespace

const char* first_tag_value(const track_info& info, std::size_t field) {
    return info.value_count(field) > 0 ? info.value(field, 0) : "";
}

std::size_t track_info_impl::find_field(const char* name, std::size_t length) const {
    if (!name) return not_found;
    if (length == static_cast<std::size_t>(-1)) length = std::strlen(name);
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (same_name(fields_[i].name, name, length)) return i;
    return not_found;
}

std::size_t track_info_impl::value_count(std::size_t field) const {
    return field < fields_.size() ? fields_[field].values.size() : 0;
}

const char* track_info_impl::value(std::size_t field, std::size_t n) const {
    if (field >= fields_.size() || n >= fields_[field].values.size()) return "";
    // Points into the stored string, so a later add_value or clear can invalidate it.
    return fields_[field].values[n].c_str();
}

const char* track_info_impl::field_name(std::size_t field) const {
    return field < fields_.size() ? fields_[field].name.c_str() : "";
}

void track_info_impl::add_value(const char* name, const char* value) {
    if (!name) return;
    const std::size_t found = find_field(name, std::strlen(name));
    if (found == not_found) {
        fields_.push_back({name, {}});
        fields_.back().values.emplace_back(value ? value : "");
    } else {
        // The first spelling stays: "artist" added after "ARTIST" becomes a second value of
        // ARTIST.
        fields_[found].values.emplace_back(value ? value : "");
    }
}
