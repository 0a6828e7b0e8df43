// What the preferences page tells the host, on every platform; only Windows
// has its dialog.
#include <gtest/gtest.h>

#include "player_api/service_impl.h"
#include "tests/menu/test_host.h"
#include "ui/preferences_page.h"

namespace {

TEST(page_service, describes_the_page) {
    service_impl_single_t<config_vorlend> page;
    EXPECT_STREQ(page.page_name(), "Merivane");
    EXPECT_EQ(page.page_guid(), (guid{0xdd02539e, 0x0152, 0x4d37, {0xb0, 0xd0, 0x42, 0x32, 0x4f, 0x3e, 0xbf, 0x15}}));
    EXPECT_EQ(page.parent_page_guid(),
              (guid{0x67508677, 0xcfcc, 0x4a1c, {0x92, 0x1c, 0x49, 0xb3, 0x9c, 0xc5, 0xb9, 0x86}}));
    EXPECT_FALSE(page.supports_reset());
    recording_text link;
    // Having no help link means returning false and leaving the receiver untouched, not writing an
    // empty text.
    EXPECT_FALSE(page.help_link(link));
    EXPECT_EQ(link.writes, 0);

    service_base* out = nullptr;
    // The refused class is asked for first, while `out` is still null; after the successful query
    // below, the null check would prove nothing.
    EXPECT_FALSE(page.query_interface(out, mainmenu_commands_class));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(page.query_interface(out, preferences_page_class));
    EXPECT_EQ(out, static_cast<service_base*>(&page));
}

#ifndef _WIN32
// Built only where there is no Windows dialog; the page must then answer with a null window
// instead of failing.
TEST(page_service, has_no_window_off_windows) {
    service_impl_single_t<config_vorlend> page;
    EXPECT_EQ(page.create_page(nullptr), nullptr);
}
#endif

}  // namespace
