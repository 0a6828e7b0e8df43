// load_config on arbitrary bytes. Besides crashes, hangs and sanitizer reports
// it checks the outcome against a plain walk of the records: every setting
// ends with its starting value or with the value carried by the last
// well-formed record of its own GUID, and the load raises a truncation exactly
// when the stream ends inside a record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "player_api/exceptions.h"
#include "player_api/guid.h"
#include "player_standin/config_streams.h"
#include "settings/config_io.h"
#include "settings/settings.h"

namespace {

constexpr int setting_count = static_cast<int>(std::size(setting_entries));

struct outcome {
    int values[setting_count];
    bool truncated;
};

std::uint32_t little_endian(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The records as they stand in the stream, read without the loader.
outcome walk_records(const std::uint8_t* data, std::size_t size) {
    outcome expected{};
    for (int i = 0; i < setting_count; ++i) expected.values[i] = setting_entries[i].first_start;
    std::size_t pos = 0;
    while (size - pos >= 16) {
        const guid id = guid_from_bytes(data + pos);
        pos += 16;
        if (size - pos < 4) return expected.truncated = true, expected;
        const std::uint32_t record = little_endian(data + pos);
        pos += 4;
        for (int i = 0; i < setting_count; ++i) {
            const setting_entry& entry = setting_entries[i];
            if (!(entry.var->get_guid() == id)) continue;
            const std::size_t stored = entry.is_switch ? 1 : 4;
            if (record >= stored && size - pos >= stored)
                expected.values[i] = entry.is_switch ? (data[pos] != 0) : static_cast<int>(little_endian(data + pos));
            break;
        }
        if (record > size - pos) return expected.truncated = true, expected;
        pos += record;
    }
    return expected;
}

void fail(const char* what, int index, int got, int want) {
    std::fprintf(stderr, "load_config: %s (setting %d: %d, expected %d)\n", what, index, got, want);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    register_settings();
    for (const setting_entry& entry : setting_entries) set_setting_value(entry, entry.first_start);

    memory_config_reader reader(data, size);
    abort_callback_dummy abort;
    bool truncated = false;
    try {
        load_config(reader, abort);
    } catch (const exception_io_data_truncation&) {
        truncated = true;
    }  // anything else escapes and is reported as a crash

    const outcome expected = walk_records(data, size);
    if (truncated != expected.truncated) fail(truncated ? "raised on a whole stream" : "missed a truncation", -1, 0, 0);
    for (int i = 0; i < setting_count; ++i) {
        const int got = setting_value(setting_entries[i]);
        if (got != expected.values[i]) fail("setting holds a value no record carried last", i, got, expected.values[i]);
    }
    return 0;
}
