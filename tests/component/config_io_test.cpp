// The settings blob read and written in process, as the command-line host uses it.
#include "settings/config_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "player_api/exceptions.h"
#include "player_standin/config_streams.h"
#include "settings/settings.h"
#include "tests/component/settings_blob.h"

namespace {

// Puts every setting back to its first-start value for the test and restores the values found.
class settings_guard {
public:
    settings_guard() {
        register_settings();
        for (std::size_t i = 0; i < std::size(setting_entries); ++i) saved_[i] = setting_value(setting_entries[i]);
        set_all(blob::first_start_values());
    }
    ~settings_guard() { set_all(saved_); }

    static void set_all(const blob::values& v) {
        for (std::size_t i = 0; i < std::size(setting_entries); ++i) set_setting_value(setting_entries[i], v[i]);
    }
    static blob::values current() {
        blob::values v{};
        for (std::size_t i = 0; i < std::size(setting_entries); ++i) v[i] = setting_value(setting_entries[i]);
        return v;
    }

private:
    blob::values saved_{};
};

std::vector<std::uint8_t> save_all() {
    memory_config_writer writer;
    abort_callback_dummy abort;
    save_config(writer, abort);
    return writer.bytes();
}

// A reader that keeps to the one promise a loader may rely on without errors
// crossing into the host: `read` reports the end by a short count. It hands out
// at most `chunk` bytes per call, and fails the test if anything else is used.
class read_only_reader final : public config_reader {
public:
    read_only_reader(std::vector<std::uint8_t> bytes, std::size_t chunk) : inner_(std::move(bytes)), chunk_(chunk) {}
    std::size_t read(void* bytes, std::size_t n, abort_callback& abort) override {
        return inner_.read(bytes, std::min(n, chunk_), abort);
    }
    void read_exact(void*, std::size_t, abort_callback&) override { throw std::logic_error("read_exact used"); }
    void skip(std::size_t, abort_callback&) override { throw std::logic_error("skip used"); }

private:
    memory_config_reader inner_;
    std::size_t chunk_;
};

TEST(SettingsBlob, TableMatchesTheRegisteredSettings) {
    register_settings();
    std::size_t i = blob::settings.size();
    for (cfg_var* var = first_setting(); var; var = var->next()) {
        ASSERT_GT(i, 0u);
        --i;
        EXPECT_EQ(var->get_guid(), blob::settings[i].id) << blob::settings[i].name;
        EXPECT_EQ(var->stored_size(), blob::settings[i].size) << blob::settings[i].name;
    }
    EXPECT_EQ(i, 0u);
}

TEST(SettingsBlob, SaveWritesEveryRecordNewestFirst) {
    settings_guard guard;
    const auto bytes = save_all();
    EXPECT_EQ(bytes.size(), 411u) << "7 switches of 1 byte and 11 numbers of 4, each behind a head of 20";
    EXPECT_EQ(blob::parse_saved(bytes), blob::first_start_values());
    EXPECT_EQ(bytes, blob::full_blob(blob::first_start_values()));
}

TEST(SettingsBlob, LoadTakesEveryValueAndSaveGivesItBack) {
    settings_guard guard;
    // Values no first start has, negative and beyond the page's ranges among them.
    const blob::values changed{0, 1, 1, 20000, -5, 1, 0, 0, 123456, 3, 10, 100, 2, 20000, 99, 1, 0, 7};
    memory_config_reader reader(blob::full_blob(changed));
    abort_callback_dummy abort;
    load_config(reader, abort);
    EXPECT_EQ(settings_guard::current(), changed);
    EXPECT_EQ(save_all(), blob::full_blob(changed));
}

TEST(SettingsBlob, SwitchTakesAnyNonZeroByteAsOn) {
    settings_guard guard;
    cfg_enabled = false;
    memory_config_reader reader(blob::builder().setting("enabled", 0x7F).bytes());
    abort_callback_dummy abort;
    load_config(reader, abort);
    EXPECT_TRUE(cfg_enabled.get());
}

class BlobOfAnotherVersion : public testing::TestWithParam<blob::version_case> {};

TEST_P(BlobOfAnotherVersion, LoadsTheRecordsItHoldsAndLeavesTheRest) {
    const blob::version_case& c = GetParam();
    settings_guard guard;
    settings_guard::set_all(c.before);
    memory_config_reader reader(c.bytes);
    abort_callback_dummy abort;
    load_config(reader, abort);
    EXPECT_EQ(settings_guard::current(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlobOfAnotherVersion, testing::ValuesIn(blob::version_cases()),
                         [](const testing::TestParamInfo<blob::version_case>& info) {
                             return blob::test_name(info.param);
                         });

// A component that knew only the first settings, given what this one saves, passes over each
// newer record by its size and loads every other.
TEST(SettingsBlob, AnOlderLoaderSkipsTheNewerRecords) {
    settings_guard guard;
    settings_guard::set_all(blob::changed_values());
    const std::vector<std::uint8_t> saved = save_all();
    for (std::size_t known : blob::older_setting_counts) {
        SCOPED_TRACE(known);
        // It has no newer settings: their values stay where its walk started, at first start.
        const blob::values older_view =
            blob::with_newer_settings(blob::changed_values(), known, blob::first_start_values());
        EXPECT_EQ(blob::load_known(saved, known, blob::first_start_values()), older_view);
        EXPECT_EQ(blob::load_known(blob::newer_records_among_older_ones(blob::changed_values(), known), known,
                                   blob::first_start_values()),
                  older_view);
    }
}

class DamagedBlob : public testing::TestWithParam<blob::damaged_case> {};

TEST_P(DamagedBlob, LoadsWhatPrecedesTheDamageAndRaisesOnlyATruncation) {
    const blob::damaged_case& c = GetParam();
    settings_guard guard;
    memory_config_reader reader(c.bytes);
    abort_callback_dummy abort;
    if (c.raises) {
        EXPECT_THROW(load_config(reader, abort), exception_io_data_truncation);
    } else {
        EXPECT_NO_THROW(load_config(reader, abort));
    }
    EXPECT_EQ(settings_guard::current(), blob::expected_after(c));
}

TEST_P(DamagedBlob, NeedsNothingOfTheReaderButShortReads) {
    const blob::damaged_case& c = GetParam();
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        settings_guard guard;
        read_only_reader reader(c.bytes, chunk);
        abort_callback_dummy abort;
        try {
            load_config(reader, abort);
            EXPECT_FALSE(c.raises) << "chunk " << chunk;
        } catch (const exception_io_data_truncation&) {
            EXPECT_TRUE(c.raises) << "chunk " << chunk;
        }
        EXPECT_EQ(settings_guard::current(), blob::expected_after(c)) << "chunk " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedBlob, testing::ValuesIn(blob::damaged_cases()),
                         [](const testing::TestParamInfo<blob::damaged_case>& info) {
                             return blob::test_name(info.param);
                         });

}  // namespace
