/*
 * Defines the settings with their first-start values and a table with one row for each, and turns
 * values into stored bytes and back. register_settings threads the table's variables into one
 * linked list, which save_config and load_config walk through first_setting, so it has to run
 * before either. The specialisations at the end fix the byte layout of each stored value.
 */
#include "settings/settings.h"

#include <cstring>

#include "player_api/exceptions.h"

// Values at first start are constant-initialised, so every setting holds its
// value before any code of the library runs.

constinit cfg_int_t<bool> cfg_enabled(
    guid{0xd64d6bd0, 0xbaeb, 0x42c4, {0x94, 0xe5, 0xb8, 0x71, 0xca, 0x32, 0xa3, 0xc6}}, true);
// load_config matches a stored record to its setting by this GUID alone, so changing one makes
// values saved earlier be skipped as unknown.
constinit cfg_int_t<int> cfg_mode(guid{0x24c078dc, 0x8c30, 0x4efc, {0x88, 0x33, 0xe2, 0x2d, 0x98, 0x1b, 0x4b, 0x22}},
                                  0);
constinit cfg_int_t<bool> cfg_tag_override(
    guid{0x8c0ca03a, 0x61c6, 0x4470, {0x9c, 0xfd, 0x8d, 0x2b, 0xd2, 0x2e, 0x20, 0xb6}}, false);
constinit cfg_int_t<int> cfg_buffer_ms(
    guid{0x3098dde1, 0x832a, 0x4e33, {0x94, 0x9d, 0x6f, 0x21, 0x45, 0x5e, 0x2f, 0x70}}, 10000);
constinit cfg_int_t<int> cfg_threshold(
    guid{0x1d3e367c, 0x50e5, 0x4d5e, {0xb4, 0x79, 0xc0, 0x0b, 0x68, 0x89, 0x14, 0x14}}, 120);
constinit cfg_int_t<bool> cfg_empty_buffer(
    guid{0xa85cdb10, 0xa465, 0x4cc9, {0xa7, 0x71, 0xad, 0x2b, 0x80, 0x6f, 0x1b, 0x9a}}, false);
constinit cfg_int_t<bool> cfg_no_overlap_seamless(
    guid{0xe95c01e3, 0xd931, 0x48d4, {0xa8, 0xde, 0x6f, 0x48, 0x2e, 0xb5, 0x7b, 0xed}}, true);
constinit cfg_int_t<bool> cfg_cd_align(
    guid{0xfe9930bf, 0x62bf, 0x4e01, {0xb1, 0xcf, 0x85, 0xe1, 0x0e, 0x7d, 0xd8, 0x37}}, true);
constinit cfg_int_t<int> cfg_crossfade_ms(
    guid{0x35e98668, 0xffdb, 0x4104, {0x8b, 0x06, 0x48, 0x03, 0x93, 0x45, 0x63, 0x2b}}, 10000);
constinit cfg_int_t<int> cfg_fadeout_curve(
    guid{0x268f1225, 0x8a8f, 0x44ee, {0xa3, 0x2f, 0xcb, 0x39, 0xc3, 0x57, 0xc1, 0x93}}, 1);
constinit cfg_int_t<int> cfg_fadeout_ms(
    guid{0x6d00ec93, 0x0cd5, 0x4c01, {0x84, 0xd7, 0x08, 0x96, 0x2e, 0x5d, 0x1d, 0x87}}, 1000);
constinit cfg_int_t<int> cfg_fadeout_param(
    guid{0x9ab67d5e, 0x2034, 0x4d17, {0x9f, 0x05, 0x06, 0xca, 0x14, 0xaa, 0xb9, 0x44}}, 0);
constinit cfg_int_t<int> cfg_fadein_curve(
    guid{0x32d416c6, 0x331a, 0x4227, {0xa8, 0xd0, 0x51, 0xa0, 0x5a, 0xc3, 0x22, 0x31}}, 0);
constinit cfg_int_t<int> cfg_fadein_ms(
    guid{0xba8fca54, 0xfd22, 0x41c8, {0x97, 0x6c, 0xcc, 0x4b, 0x49, 0xd1, 0x80, 0x1c}}, 1000);
constinit cfg_int_t<int> cfg_fadein_param(
    guid{0xfe6e86ff, 0xbcbc, 0x48b7, {0x9b, 0xd8, 0xac, 0x65, 0x1e, 0x66, 0x52, 0x57}}, 0);
constinit cfg_int_t<bool> cfg_only_full_tail(
    guid{0x2b797b1c, 0x896b, 0x45f0, {0x9b, 0x9d, 0x50, 0x97, 0x8b, 0x9d, 0xf9, 0x1b}}, false);
// The two newest settings: a blob saved before they existed lacks their records and leaves them as they are.
constinit cfg_int_t<bool> cfg_album_gapless(
    guid{0xd16162a3, 0x8c84, 0x4485, {0x90, 0x82, 0x8e, 0xc7, 0x89, 0xb1, 0xbd, 0x8a}}, true);
constinit cfg_int_t<int> cfg_seamless_test(
    guid{0x5b0e2c7d, 0x93a4, 0x4f61, {0xb8, 0x2d, 0x17, 0xe6, 0x4c, 0x0a, 0x9f, 0x35}}, 0);

// A name's position is the setting's value: cfg_fadeout_curve starts at 1, which is "Const dB/s".
// Reordering names would change what saved numbers mean.
const char* const mode_names[3] = {"Overlap", "Crossfade", ""};
const char* const fadeout_curve_names[4] = {"Linear", "Const dB/s", "S-curve", ""};
const char* const fadein_curve_names[4] = {"Linear", "Const dB/s", "S-curve", ""};
const char* const seamless_test_names[3] = {"Level", "Spectrum", ""};

// The third column must agree with the variable's type, because the accessors below cast by it.
// The fifth repeats the variable's initialiser, so the two have to be changed together. Row order
// sets the order of saved records, last row first.
const setting_entry setting_entries[18] = {
    {"enabled", &cfg_enabled, true, "", 1, nullptr, 0, 1},
    {"mode", &cfg_mode, false, "index", 0, mode_names, 0, 1},
    {"tag_override", &cfg_tag_override, true, "", 0, nullptr, 0, 1},
    {"buffer_ms", &cfg_buffer_ms, false, "ms", 10000, nullptr, 10, 20000},
    {"threshold", &cfg_threshold, false, "0.1 dB", 120, nullptr, 0, 500},
    {"empty_buffer", &cfg_empty_buffer, true, "", 0, nullptr, 0, 1},
    {"no_overlap_seamless", &cfg_no_overlap_seamless, true, "", 1, nullptr, 0, 1},
    {"cd_align", &cfg_cd_align, true, "", 1, nullptr, 0, 1},
    {"crossfade_ms", &cfg_crossfade_ms, false, "ms", 10000, nullptr, 10, 20000},
    {"fadeout_curve", &cfg_fadeout_curve, false, "index", 1, fadeout_curve_names, 0, 2},
    {"fadeout_ms", &cfg_fadeout_ms, false, "ms", 1000, nullptr, 10, 20000},
    {"fadeout_param", &cfg_fadeout_param, false, "", 0, nullptr, 0, 100},
    {"fadein_curve", &cfg_fadein_curve, false, "index", 0, fadein_curve_names, 0, 2},
    {"fadein_ms", &cfg_fadein_ms, false, "ms", 1000, nullptr, 10, 20000},
    {"fadein_param", &cfg_fadein_param, false, "", 0, nullptr, 0, 100},
    {"only_full_tail", &cfg_only_full_tail, true, "", 0, nullptr, 0, 1},
    {"album_gapless", &cfg_album_gapless, true, "", 1, nullptr, 0, 1},
    {"seamless_test", &cfg_seamless_test, false, "index", 0, seamless_test_names, 0, 1},
};

namespace {
cfg_var* settings_head = nullptr;
}  // namespace

// Later calls return at once. Linking a second time would point cfg_enabled, the list's tail, back
// at the old head and make a ring that no walk could leave.
void register_settings() {
    if (settings_head) return;
    for (const setting_entry& entry : setting_entries) {
        entry.var->next_ = settings_head;
        settings_head = entry.var;
    }
}

// Null until register_settings has run; save_config then writes no records and load_config skips
// each one it reads.
cfg_var* first_setting() { return settings_head; }

// Matches by address, not by GUID, and raises exception_bug_check for a setting that has no row.
const setting_entry& entry_of(const cfg_var& setting) {
    for (const setting_entry& entry : setting_entries)
        if (entry.var == &setting) return entry;
    throw exception_bug_check();
}

// A static_cast does no check at run time, so the row's flag alone decides which type is read.
int setting_value(const setting_entry& entry) {
    if (entry.is_switch) return static_cast<cfg_int_t<bool>*>(entry.var)->get() ? 1 : 0;
    return static_cast<cfg_int_t<int>*>(entry.var)->get();
}

// For a switch, any non-zero number means on: 5 is stored as true and reads back as 1.
void set_setting_value(const setting_entry& entry, int value) {
    if (entry.is_switch)
        static_cast<cfg_int_t<bool>*>(entry.var)->set(value != 0);
    else
        static_cast<cfg_int_t<int>*>(entry.var)->set(value);
}

template <>
std::size_t cfg_int_t<bool>::stored_size() const {
    return 1;
}

template <>
void cfg_int_t<bool>::save_value(config_writer& writer, abort_callback& abort) const {
    const std::uint8_t byte = get() ? 1 : 0;
    writer.write(&byte, 1, abort);
}

// A switch byte other than 0 can only come from a foreign blob; any non-zero byte reads as on.
template <>
void cfg_int_t<bool>::load_value(config_reader& reader, abort_callback& abort) {
    // read_exact raises before set is reached, so an empty record leaves the switch as it was. Of
    // a longer record only the first byte counts, and load_config passes over the rest.
    std::uint8_t byte = 0;
    reader.read_exact(&byte, 1, abort);
    set(byte != 0);
}

template <>
std::size_t cfg_int_t<int>::stored_size() const {
    return 4;
}

template <>
void cfg_int_t<int>::save_value(config_writer& writer, abort_callback& abort) const {
    // Shifting an unsigned copy gives the same low-byte-first order on every machine, negative
    // values included: 10000 is 0x2710 and is written as 10 27 00 00.
    const auto v = static_cast<std::uint32_t>(get());
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    writer.write(bytes, 4, abort);
}

template <>
void cfg_int_t<int>::load_value(config_reader& reader, abort_callback& abort) {
    std::uint8_t bytes[4];
    reader.read_exact(bytes, 4, abort);
    // Each byte is widened before its shift, since a plain byte would promote to signed int and
    // 0x80 or more shifted by 24 would not fit. Bytes 10 27 00 00 give 16 + 9984 = 10000.
    const std::uint32_t v = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
                            std::uint32_t{bytes[3]} << 24;
    set(static_cast<int>(v));
}
