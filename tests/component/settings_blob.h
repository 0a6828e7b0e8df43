#pragma once
// The settings blob as a host sees it: the eighteen stored settings, a builder
// for blobs, a loader of a component that knows fewer settings, and the damaged
// blobs every loader must survive. Shared by the in-process tests and the test
// host that loads the module.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "player_api/guid.h"

namespace blob {

/// One stored setting: its identifier, the size of its stored form and its value at first start.
struct stored_setting {
    const char* name;
    guid id;
    std::uint32_t size;
    int first_start;
};

/// The settings in registration order; a saved blob holds them from the last to the first.
inline const std::array<stored_setting, 18> settings{{
    {"enabled", {0xd64d6bd0, 0xbaeb, 0x42c4, {0x94, 0xe5, 0xb8, 0x71, 0xca, 0x32, 0xa3, 0xc6}}, 1, 1},
    {"mode", {0x24c078dc, 0x8c30, 0x4efc, {0x88, 0x33, 0xe2, 0x2d, 0x98, 0x1b, 0x4b, 0x22}}, 4, 0},
    {"tag_override", {0x8c0ca03a, 0x61c6, 0x4470, {0x9c, 0xfd, 0x8d, 0x2b, 0xd2, 0x2e, 0x20, 0xb6}}, 1, 0},
    {"buffer_ms", {0x3098dde1, 0x832a, 0x4e33, {0x94, 0x9d, 0x6f, 0x21, 0x45, 0x5e, 0x2f, 0x70}}, 4, 10000},
    {"threshold", {0x1d3e367c, 0x50e5, 0x4d5e, {0xb4, 0x79, 0xc0, 0x0b, 0x68, 0x89, 0x14, 0x14}}, 4, 120},
    {"empty_buffer", {0xa85cdb10, 0xa465, 0x4cc9, {0xa7, 0x71, 0xad, 0x2b, 0x80, 0x6f, 0x1b, 0x9a}}, 1, 0},
    {"no_overlap_seamless", {0xe95c01e3, 0xd931, 0x48d4, {0xa8, 0xde, 0x6f, 0x48, 0x2e, 0xb5, 0x7b, 0xed}}, 1, 1},
    {"cd_align", {0xfe9930bf, 0x62bf, 0x4e01, {0xb1, 0xcf, 0x85, 0xe1, 0x0e, 0x7d, 0xd8, 0x37}}, 1, 1},
    {"crossfade_ms", {0x35e98668, 0xffdb, 0x4104, {0x8b, 0x06, 0x48, 0x03, 0x93, 0x45, 0x63, 0x2b}}, 4, 10000},
    {"fadeout_curve", {0x268f1225, 0x8a8f, 0x44ee, {0xa3, 0x2f, 0xcb, 0x39, 0xc3, 0x57, 0xc1, 0x93}}, 4, 1},
    {"fadeout_ms", {0x6d00ec93, 0x0cd5, 0x4c01, {0x84, 0xd7, 0x08, 0x96, 0x2e, 0x5d, 0x1d, 0x87}}, 4, 1000},
    {"fadeout_param", {0x9ab67d5e, 0x2034, 0x4d17, {0x9f, 0x05, 0x06, 0xca, 0x14, 0xaa, 0xb9, 0x44}}, 4, 0},
    {"fadein_curve", {0x32d416c6, 0x331a, 0x4227, {0xa8, 0xd0, 0x51, 0xa0, 0x5a, 0xc3, 0x22, 0x31}}, 4, 0},
    {"fadein_ms", {0xba8fca54, 0xfd22, 0x41c8, {0x97, 0x6c, 0xcc, 0x4b, 0x49, 0xd1, 0x80, 0x1c}}, 4, 1000},
    {"fadein_param", {0xfe6e86ff, 0xbcbc, 0x48b7, {0x9b, 0xd8, 0xac, 0x65, 0x1e, 0x66, 0x52, 0x57}}, 4, 0},
    {"only_full_tail", {0x2b797b1c, 0x896b, 0x45f0, {0x9b, 0x9d, 0x50, 0x97, 0x8b, 0x9d, 0xf9, 0x1b}}, 1, 0},
    {"album_gapless", {0xd16162a3, 0x8c84, 0x4485, {0x90, 0x82, 0x8e, 0xc7, 0x89, 0xb1, 0xbd, 0x8a}}, 1, 1},
    {"seamless_test", {0x5b0e2c7d, 0x93a4, 0x4f61, {0xb8, 0x2d, 0x17, 0xe6, 0x4c, 0x0a, 0x9f, 0x35}}, 4, 0},
}};

/// How many settings earlier versions of the component knew, the first ones of `settings`: 16
/// before `album_gapless`, 17 before `seamless_test`.
inline constexpr std::array<std::size_t, 2> older_setting_counts{16, 17};

/// Index of a setting by name in `settings`.
inline std::size_t index_of(const std::string& name) {
    for (std::size_t i = 0; i < settings.size(); ++i)
        if (name == settings[i].name) return i;
    return settings.size();
}

/// The value of every setting, in registration order.
using values = std::array<int, settings.size()>;

/// Every setting at its value at first start.
inline values first_start_values() {
    values v{};
    for (std::size_t i = 0; i < settings.size(); ++i) v[i] = settings[i].first_start;
    return v;
}

/// Builds blobs record by record.
class builder {
public:
    /// Appends the GUID and the size field of a record, nothing else.
    builder& head(const guid& id, std::uint32_t size) {
        std::uint8_t raw[16];
        guid_to_bytes(id, raw);
        bytes_.insert(bytes_.end(), raw, raw + 16);
        return word(size);
    }
    /// Appends a record holding `value` in the stored form of a setting of `stored_size` bytes.
    builder& record(const guid& id, std::uint32_t stored_size, int value) {
        head(id, stored_size);
        return stored_size == 1 ? byte(static_cast<std::uint8_t>(value)) : word(static_cast<std::uint32_t>(value));
    }
    /// Appends the record of setting `name` with `value`.
    builder& setting(const std::string& name, int value) {
        const stored_setting& s = settings[index_of(name)];
        return record(s.id, s.size, value);
    }
    /// Appends raw bytes.
    builder& raw(std::vector<std::uint8_t> more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    builder& byte(std::uint8_t b) {
        bytes_.push_back(b);
        return *this;
    }
    builder& word(std::uint32_t w) {
        for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        return *this;
    }
    /// Drops the last `n` bytes (all of them when there are fewer).
    builder& cut(std::size_t n) {
        bytes_.resize(bytes_.size() - std::min(n, bytes_.size()));
        return *this;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

/// A blob holding the first `known` settings at `v`, in the order a save writes them: with every
/// setting, what this component saves; with fewer, what a component that knew only those saved.
inline std::vector<std::uint8_t> full_blob(const values& v, std::size_t known = settings.size()) {
    builder b;
    for (std::size_t i = known; i-- > 0;) b.record(settings[i].id, settings[i].size, v[i]);
    return b.bytes();
}

/// The little-endian number in the `n` bytes at `pos`.
inline std::uint32_t little_endian(const std::vector<std::uint8_t>& bytes, std::size_t pos, std::uint32_t n) {
    std::uint32_t v = 0;
    for (std::uint32_t k = 0; k < n; ++k) v |= std::uint32_t{bytes[pos + k]} << (8 * k);
    return v;
}

/// What a loader that knows only the first `known` settings makes of `bytes`, starting from
/// `before`: it takes the value of each record of a setting it knows, passes over every other
/// record by its size field, and keeps the last value of a setting that occurs twice; nullopt when
/// the stream does not end where a record does, or a known setting's record is not of its stored size.
inline std::optional<values> load_known(const std::vector<std::uint8_t>& bytes, std::size_t known, values before) {
    std::size_t pos = 0;
    while (bytes.size() - pos >= 16) {
        if (bytes.size() - pos < 20) return std::nullopt;
        const guid id = guid_from_bytes(bytes.data() + pos);
        const std::uint32_t size = little_endian(bytes, pos + 16, 4);
        pos += 20;
        if (bytes.size() - pos < size) return std::nullopt;
        for (std::size_t i = 0; i < known; ++i) {
            if (!(settings[i].id == id)) continue;
            if (size != settings[i].size) return std::nullopt;
            const std::uint32_t raw = little_endian(bytes, pos, size);
            before[i] = size == 1 ? raw != 0 : static_cast<int>(raw);
        }
        pos += size;
    }
    if (pos != bytes.size()) return std::nullopt;
    return before;
}

/// Reads the values out of a blob that a save wrote; nullopt when it is not
/// eighteen records of the stored settings, newest first, with their stored sizes.
inline std::optional<values> parse_saved(const std::vector<std::uint8_t>& bytes) {
    values v{};
    std::size_t pos = 0;
    for (std::size_t i = settings.size(); i-- > 0;) {
        const stored_setting& s = settings[i];
        if (bytes.size() < pos + 20 + s.size) return std::nullopt;
        if (!(guid_from_bytes(bytes.data() + pos) == s.id)) return std::nullopt;
        const std::uint32_t size = little_endian(bytes, pos + 16, 4);
        if (size != s.size) return std::nullopt;
        pos += 20;
        v[i] = static_cast<int>(little_endian(bytes, pos, size));
        pos += size;
    }
    if (pos != bytes.size()) return std::nullopt;
    return v;
}

/// A GUID that no setting has.
inline constexpr guid foreign_id{0x01234567, 0x89ab, 0xcdef, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};

/// A damaged or unusual blob and what loading it onto first-start values must give.
struct damaged_case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::pair<const char*, int>> changed;  ///< settings that take a new value
    bool raises;                                       ///< the load ends with the stream's error
};

/// The blobs every loader must survive: short streams, foreign and odd-sized
/// records, and streams that end inside a record.
inline std::vector<damaged_case> damaged_cases() {
    const auto& mode = settings[index_of("mode")];
    const auto& enabled = settings[index_of("enabled")];
    return {
        {"empty stream", {}, {}, false},
        {"fifteen bytes", std::vector<std::uint8_t>(15, 0xAB), {}, false},
        {"a record, then fifteen bytes of the next",
         builder().setting("threshold", 77).raw(std::vector<std::uint8_t>(15, 0x11)).bytes(),
         {{"threshold", 77}},
         false},
        {"foreign record between two known ones",
         builder().setting("buffer_ms", 250).head(foreign_id, 3).raw({1, 2, 3}).setting("enabled", 0).bytes(),
         {{"buffer_ms", 250}, {"enabled", 0}},
         false},
        {"foreign record of size 0", builder().head(foreign_id, 0).setting("mode", 1).bytes(), {{"mode", 1}}, false},
        {"record longer than the stored form",
         builder().head(mode.id, 7).word(1).raw({9, 9, 9}).setting("fadein_ms", 40).bytes(),
         {{"mode", 1}, {"fadein_ms", 40}},
         false},
        {"record of size 0 leaves its setting",
         builder().head(mode.id, 0).setting("crossfade_ms", 500).bytes(),
         {{"crossfade_ms", 500}},
         false},
        {"record shorter than the stored form",
         builder().head(mode.id, 3).raw({1, 0, 0}).setting("cd_align", 0).bytes(),
         {{"cd_align", 0}},
         false},
        {"switch record of size 0",
         builder().head(enabled.id, 0).setting("fadeout_ms", 30).bytes(),
         {{"fadeout_ms", 30}},
         false},
        {"stream ends inside a size field",
         builder().setting("threshold", 5).head(foreign_id, 0).cut(2).bytes(),
         {{"threshold", 5}},
         true},
        {"stream ends inside a record to be skipped",
         builder().setting("fadein_param", 12).head(foreign_id, 40).raw({1, 2, 3}).bytes(),
         {{"fadein_param", 12}},
         true},
        {"stream ends inside a known value",
         builder().setting("fadeout_param", 3).head(mode.id, 4).raw({1, 0}).bytes(),
         {{"fadeout_param", 3}},
         true},
        {"stream ends inside the extra bytes of a known record",
         builder().head(mode.id, 9).word(1).raw({5, 5}).bytes(),
         {{"mode", 1}},
         true},
        {"same setting twice: the last record wins",
         builder().setting("buffer_ms", 100).setting("buffer_ms", 200).bytes(),
         {{"buffer_ms", 200}},
         false},
    };
}

/// Every setting at a value other than its first start's, within the page's ranges.
inline values changed_values() { return {0, 1, 1, 20000, 500, 1, 0, 0, 10, 2, 20000, 100, 1, 10, 37, 1, 0, 1}; }

/// `v` with the settings from index `known` on, those an older component did not know, taken from `newer`.
inline values with_newer_settings(values v, std::size_t known, const values& newer) {
    for (std::size_t i = known; i < v.size(); ++i) v[i] = newer[i];
    return v;
}

/// A blob that the component's loader meets from another version, the settings before the load and after.
struct version_case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    values before;
    values after;
};

/// Every setting at `v`, the records of the settings from index `known` on in the middle of the
/// older ones, as a host that keeps records in an order of its own may store them.
inline std::vector<std::uint8_t> newer_records_among_older_ones(const values& v, std::size_t known) {
    builder b;
    for (std::size_t i = known; i-- > 0;) {
        if (i == known / 2)
            for (std::size_t n = settings.size(); n-- > known;) b.record(settings[n].id, settings[n].size, v[n]);
        b.record(settings[i].id, settings[i].size, v[i]);
    }
    return b.bytes();
}

/// Blobs of each older component, which knew only the first settings, with and without the newer
/// records among theirs, and one of a newer component with a record no setting has: a setting
/// without a record keeps the value it had, the others load, a foreign record is passed over.
inline std::vector<version_case> version_cases() {
    const values changed = changed_values();
    const values first_start = first_start_values();
    std::vector<version_case> cases;
    for (std::size_t known : older_setting_counts) {
        const std::string records = "blob of " + std::to_string(known) + " records";
        const std::vector<std::uint8_t> older = full_blob(changed, known);
        cases.push_back(
            {records + " at first start", older, first_start, with_newer_settings(changed, known, first_start)});
        cases.push_back({records + " while the newer settings are changed", older,
                         with_newer_settings(first_start, known, changed), changed});
        cases.push_back({"newer records among " + std::to_string(known) + " older ones",
                         newer_records_among_older_ones(changed, known), first_start, changed});
    }
    builder newer;
    newer.head(foreign_id, 4).word(0x12345678).raw(full_blob(changed));
    cases.push_back({"blob of a newer version with a record no setting has", newer.bytes(), first_start, changed});
    return cases;
}

/// A case's name as a test name: letters and digits, everything else '_'.
template <typename Case>
inline std::string test_name(const Case& c) {
    std::string name;
    for (const char ch : std::string(c.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

/// The first-start values with a case's changes applied.
inline values expected_after(const damaged_case& c) {
    values v = first_start_values();
    for (const auto& [name, value] : c.changed) v[index_of(name)] = value;
    return v;
}

}  // namespace blob
