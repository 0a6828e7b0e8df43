// The stored form of a setting's value and a read that comes up short.
#include <cstdint>
#include <vector>

#include "player_api/exceptions.h"
#include "player_standin/config_streams.h"
#include "tests/engine_core/support.h"

namespace core_test {
namespace {

// Saves through an in-memory writer and returns the raw bytes, so a test pins the exact layout and
// not merely a round trip.
std::vector<std::uint8_t> stored(const cfg_var& setting) {
    memory_config_writer writer;
    abort_callback_dummy abort;
    setting.save_value(writer, abort);
    return writer.bytes();
}

TEST(Settings, StoredFormIsOneByteForASwitchAndFourLittleEndianBytesForANumber) {
    settings_guard settings;
    using bytes = std::vector<std::uint8_t>;
    cfg_buffer_ms = 10000;
    // 10000 is 0x2710: the low byte 0x10 comes first, then 0x27, and the two high bytes are zero.
    EXPECT_EQ(stored(cfg_buffer_ms), (bytes{0x10, 0x27, 0x00, 0x00}));
    cfg_threshold = -5;
    // A negative number is stored in two's complement: -5 is 0xFFFFFFFB, so 0xFB leads.
    EXPECT_EQ(stored(cfg_threshold), (bytes{0xFB, 0xFF, 0xFF, 0xFF}));
    cfg_enabled = true;
    EXPECT_EQ(stored(cfg_enabled), (bytes{0x01}));
    cfg_enabled = false;
    EXPECT_EQ(stored(cfg_enabled), (bytes{0x00}));
}

TEST(Settings, LoadTakesTheStoredValue) {
    settings_guard settings;
    abort_callback_dummy abort;
    // Low byte first, these bytes are 0x000003E8, which is 1000.
    memory_config_reader number(std::vector<std::uint8_t>{0xE8, 0x03, 0x00, 0x00});
    cfg_fadein_ms.load_value(number, abort);
    EXPECT_EQ(cfg_fadein_ms.get(), 1000);
    memory_config_reader off(std::vector<std::uint8_t>{0x00});
    cfg_cd_align.load_value(off, abort);
    EXPECT_FALSE(cfg_cd_align.get());
}

TEST(Settings, AShortReadLeavesTheValueUnchangedAndReportsTheTruncation) {
    settings_guard settings;
    abort_callback_dummy abort;
    cfg_crossfade_ms = 4321;
    // One byte short of a number. These three bytes alone would give 10000, so a partial
    // assignment would show against 4321.
    memory_config_reader three(std::vector<std::uint8_t>{0x10, 0x27, 0x00});
    EXPECT_THROW(cfg_crossfade_ms.load_value(three, abort), exception_io_data_truncation);
    EXPECT_EQ(cfg_crossfade_ms.get(), 4321);
    cfg_tag_override = true;
    // A switch needs one byte and gets none; starting from true exposes a reset to false.
    memory_config_reader none(std::vector<std::uint8_t>{});
    EXPECT_THROW(cfg_tag_override.load_value(none, abort), exception_io_data_truncation);
    EXPECT_TRUE(cfg_tag_override.get());
}

}  // namespace
}  // namespace core_test
