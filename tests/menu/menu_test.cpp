// The "Merivane" submenu: its group, its six commands with their check marks,
// and what running a command does on and off the host's main thread.
#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

#include "player_api/component.h"
#include "player_api/service_impl.h"
#include "settings/settings.h"
#include "tests/menu/test_host.h"
#include "ui/main_menu.h"
#include "ui/preferences_page.h"

namespace {

// A literal copy, so that an identifier changed in the menu code fails the tests below.
constexpr guid group_id{0xd7fe08cd, 0x5b0b, 0x4154, {0x8f, 0x2a, 0x9a, 0xa6, 0x36, 0x19, 0xa4, 0xbb}};
constexpr guid page_id{0xdd02539e, 0x0152, 0x4d37, {0xb0, 0xd0, 0x42, 0x32, 0x4f, 0x3e, 0xbf, 0x15}};

// The values stand in the order of `setting_entries`, which lets a test compare all settings at
// once or address one by its position.
std::vector<int> all_settings() {
    std::vector<int> values;
    for (const setting_entry& entry : setting_entries) values.push_back(setting_value(entry));
    return values;
}

// Gives each test first-start settings and a registered host that reports its services ready.
// Tests that need another state withdraw the host or the readiness themselves.
class menu_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are globals and would otherwise carry over from the test before. The loop's
        // `entry` hides the member of the same name, which is assigned only after the loop.
        for (const setting_entry& entry : setting_entries) set_setting_value(entry, entry.first_start);
        entry = foobar2000_get_interface(&host, nullptr);
        entry->set_services_ready(true);
    }
    void TearDown() override {
        entry->set_services_ready(false);
        // The host is a member of the fixture and is destroyed after this call, so the entry point
        // must let go of its pointer first.
        foobar2000_get_interface(nullptr, nullptr);
    }

    // Built with the fixture, so the thread that runs the test counts as the host's main thread.
    test_host host;
    client_entry* entry = nullptr;
    service_impl_single_t<menu_commands_merivane> commands;
    counting_callback callback;
};

// Needs no fixture: the group describes itself without settings or a host.
TEST(menu_group, describes_the_submenu) {
    service_impl_single_t<menu_group_merivane> group;
    EXPECT_EQ(group.group_guid(), group_id);
    EXPECT_EQ(group.parent_group_guid(),
              (guid{0x1169b3eb, 0x81b5, 0x4199, {0x89, 0x29, 0x7d, 0x3e, 0xaf, 0xd4, 0x80, 0x9f}}));
    EXPECT_EQ(group.sort_order(), 2147483648u);
    recording_text title;
    group.display_text(title);
    EXPECT_EQ(title.text, "Merivane");

    for (const guid& cls : {mainmenu_group_class, mainmenu_group_popup_class}) {
        service_base* out = nullptr;
        EXPECT_TRUE(group.query_interface(out, cls));
        // The pointer must be the group itself seen as `service_base`, whichever of its two
        // classes was asked for.
        EXPECT_EQ(out, static_cast<service_base*>(&group));
    }
    service_base* out = nullptr;
    // A class the group does not offer must leave the output null as well as return false.
    EXPECT_FALSE(group.query_interface(out, mainmenu_commands_class));
    EXPECT_EQ(out, nullptr);
}

TEST_F(menu_test, lists_six_commands_in_the_group) {
    struct row {
        std::uint32_t index;
        guid id;
        const char* name;
        const char* description;
    };
    // The last two rows lie outside the list: 6 is the first index past the end and 0xffffffff the
    // largest possible one. Both must give the null identifier and write no text.
    const row rows[] = {
        {0,
         {0x9b70b0e6, 0x7625, 0x4298, {0xba, 0xfd, 0x45, 0x32, 0xea, 0xaf, 0x70, 0xbd}},
         "Toggle state",
         "enables/disables track overlapping"},
        {1, {0xd8999013, 0xf5a6, 0x45dd, {0xa5, 0x99, 0x73, 0xc4, 0xa8, 0xcb, 0x17, 0xf4}}, "Enable", nullptr},
        {2, {0xeb6f6139, 0xa8db, 0x4e96, {0xb1, 0xc7, 0x27, 0xa6, 0x77, 0x0f, 0x45, 0x8b}}, "Disable", nullptr},
        {3,
         {0x3c603727, 0x2039, 0x4b2f, {0x94, 0x83, 0x5b, 0x5a, 0x79, 0x63, 0x89, 0x35}},
         "Override settings by MERIVANE-tag",
         nullptr},
        {4, {0xc70e12aa, 0xf113, 0x4786, {0x84, 0x13, 0xaa, 0x3c, 0xd2, 0x40, 0x80, 0x0c}}, "Settings...", nullptr},
        {5,
         {0x6868925f, 0x8f4d, 0x4714, {0x91, 0x2e, 0xdc, 0x69, 0x6b, 0xc1, 0x8e, 0xd5}},
         "Keep albums gapless",
         nullptr},
        {6, null_guid, nullptr, nullptr},
        {0xffffffffu, null_guid, nullptr, nullptr},
    };
    EXPECT_EQ(commands.command_count(), 6u);
    EXPECT_EQ(commands.parent_group_guid(), group_id);
    EXPECT_EQ(commands.sort_order(), 2147483648u);
    for (const row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(commands.command_guid(r.index), r.id);
        recording_text name;
        commands.command_name(r.index, name);
        // Counting the writes tells a name that was not written from one written as empty text.
        EXPECT_EQ(name.writes, r.name ? 1 : 0);
        if (r.name) {
            EXPECT_EQ(name.text, r.name);
        }
        recording_text description;
        // The return value must agree with whether a text was written; only command 0 has a
        // description.
        EXPECT_EQ(commands.command_description(r.index, description), r.description != nullptr);
        EXPECT_EQ(description.writes, r.description ? 1 : 0);
        if (r.description) {
            EXPECT_EQ(description.text, r.description);
        }
    }
    // The host keeps a command's shortcuts by its identifier: no two may share one.
    for (std::uint32_t a = 0; a < 6; ++a)
        for (std::uint32_t b = a + 1; b < 6; ++b)
            EXPECT_NE(commands.command_guid(a), commands.command_guid(b)) << a << b;

    service_base* out = nullptr;
    EXPECT_TRUE(commands.query_interface(out, mainmenu_commands_class));
    EXPECT_FALSE(commands.query_interface(out, mainmenu_group_class));
}

TEST_F(menu_test, check_marks_follow_the_three_switches) {
    struct row {
        bool enabled;
        bool tag_override;
        bool album_gapless;
        std::uint32_t flags[6];
    };
    // A flag value of 2 is a check mark. Enabled marks commands 0 and 1, disabled marks 2, the tag
    // switch marks 3 and the gapless switch marks 5; command 4 has no mark in any row. So enabled,
    // no tag override and gapless give {2, 2, 0, 0, 0, 2}.
    const row rows[] = {
        {true, false, true, {2, 2, 0, 0, 0, 2}},
        {false, false, false, {0, 0, 2, 0, 0, 0}},
        {true, true, false, {2, 2, 0, 2, 0, 0}},
        {false, true, true, {0, 0, 2, 2, 0, 2}},
    };
    for (const row& r : rows) {
        cfg_enabled = r.enabled;
        cfg_tag_override = r.tag_override;
        cfg_album_gapless = r.album_gapless;
        for (std::uint32_t index = 0; index < 6; ++index) {
            SCOPED_TRACE(testing::Message() << "enabled " << r.enabled << " tag " << r.tag_override << " gapless "
                                            << r.album_gapless << " index " << index);
            recording_text name;
            // Filled with a value no row expects, so a call that leaves the flags unwritten cannot
            // pass for one that sets them to 0.
            std::uint32_t flags = 0xdeadbeef;
            EXPECT_TRUE(commands.display_state(index, name, flags));
            EXPECT_EQ(flags, r.flags[index]);
            EXPECT_EQ(name.writes, 1);
        }
    }

    recording_text name;
    std::uint32_t flags = 0xdeadbeef;
    // An index past the end still returns true, but clears the flags and writes no name.
    EXPECT_TRUE(commands.display_state(7, name, flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(name.writes, 0);
}

TEST_F(menu_test, a_command_changes_only_its_setting) {
    struct switches {
        bool enabled;
        bool tag_override;
        bool album_gapless;
    };
    struct row {
        std::uint32_t index;
        switches before;
        switches after;
    };
    // Commands 0, 3 and 5 flip their switch, so each is tried from both states. Commands 1 and 2
    // set a fixed state and must also leave it alone when it already holds. Indexes 6 and 99 name
    // no command and change nothing. Command 4 is absent because it opens the page instead of
    // changing a setting.
    const row rows[] = {
        {0, {true, false, true}, {false, false, true}}, {0, {false, true, false}, {true, true, false}},
        {1, {true, false, true}, {true, false, true}},  {1, {false, false, false}, {true, false, false}},
        {2, {false, true, true}, {false, true, true}},  {2, {true, false, false}, {false, false, false}},
        {3, {true, false, true}, {true, true, true}},   {3, {false, true, false}, {false, false, false}},
        {5, {true, false, true}, {true, false, false}}, {5, {false, true, false}, {false, true, true}},
        {6, {true, false, true}, {true, false, true}},  {99, {false, true, false}, {false, true, false}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "index " << r.index << " enabled " << r.before.enabled << " tag "
                                        << r.before.tag_override << " gapless " << r.before.album_gapless);
        cfg_enabled = r.before.enabled;
        cfg_tag_override = r.before.tag_override;
        cfg_album_gapless = r.before.album_gapless;
        // Taken after the three switches are set, so that only the command's own effect is patched
        // in below and a change to any other setting shows up.
        std::vector<int> expected = all_settings();
        // 0, 2 and 16 are the positions of the three switches in `setting_entries`; reordering
        // that table means changing these numbers too.
        expected[0] = r.after.enabled;
        expected[2] = r.after.tag_override;
        expected[16] = r.after.album_gapless;
        counting_callback cb;
        commands.run_command(r.index, &cb);
        EXPECT_EQ(all_settings(), expected);
        // The callback starts with the one reference the host hands over. Zero means the command
        // gave it back exactly once, even for an index without a command; a second release would
        // give -1.
        EXPECT_EQ(cb.references, 0);
    }
    EXPECT_EQ(host.ui.opens, 0);
    // The last row left the setting off, so this toggle must turn it on.
    commands.run_command(0, nullptr);  // the host may pass no callback
    EXPECT_TRUE(cfg_enabled);
}

TEST_F(menu_test, off_the_main_thread_nothing_runs) {
    const std::vector<int> before = all_settings();
    for (std::uint32_t index = 0; index < 6; ++index) {
        SCOPED_TRACE(index);
        counting_callback cb;
        // The helper waits for its thread to end, so the plain counters and settings can be read
        // afterwards without locking.
        run_on_other_thread([&] { commands.run_command(index, &cb); });
        // A refused command still owns the reference it was passed and has to release it.
        EXPECT_EQ(cb.references, 0);
    }
    EXPECT_EQ(all_settings(), before);
    EXPECT_EQ(host.ui.opens, 0);
    // One question for each of the six commands; the answer decides that nothing runs.
    EXPECT_EQ(host.main_thread_questions, 6);
}

TEST_F(menu_test, before_the_host_is_ready_a_command_runs_unasked) {
    entry->set_services_ready(false);
    // Runs on another thread on purpose: had the host been asked, it would have said no and the
    // toggle would not have happened.
    run_on_other_thread([&] { commands.run_command(0, &callback); });
    EXPECT_FALSE(cfg_enabled);
    EXPECT_EQ(host.main_thread_questions, 0);
    EXPECT_EQ(callback.references, 0);

    // Ready, but the entry point has not been given a host: nobody to ask either.
    entry->set_services_ready(true);
    foobar2000_get_interface(nullptr, nullptr);
    // A fresh callback, because the fixture's one has already been released down to 0.
    counting_callback cb;
    run_on_other_thread([&] { commands.run_command(0, &cb); });
    // The second toggle brings the setting back on, which shows that this command ran too.
    EXPECT_TRUE(cfg_enabled);
    EXPECT_EQ(cb.references, 0);
}

TEST_F(menu_test, settings_opens_the_page_through_the_host) {
    const std::vector<int> before = all_settings();
    commands.run_command(4, &callback);
    EXPECT_EQ(host.ui.opens, 1);
    EXPECT_EQ(host.ui.opened, page_id);
    // Checked against the page's own answer as well as the literal, so the menu and the page
    // cannot drift apart unnoticed.
    EXPECT_EQ(host.ui.opened, service_impl_single_t<config_vorlend>().page_guid());
    // The reference taken to reach the host window must be given back once the page is open.
    EXPECT_EQ(host.ui.references, 0);
    EXPECT_EQ(callback.references, 0);
    EXPECT_EQ(all_settings(), before);
    EXPECT_EQ(host.main_thread_questions, 1);
}

TEST_F(menu_test, a_failed_lookup_leaves_the_command_and_releases_the_callback) {
    struct row {
        ui_registry registry;
        const std::type_info& error;
        const char* message;
    };
    // Each row breaks the lookup at another step: `none` finds the class but counts 0 services,
    // `unknown_class` does not find the class, `two` counts 2, and `creation_fails` counts 1 but
    // cannot create it.
    const row rows[] = {
        {ui_registry::none, typeid(exception_service_not_found), "Service not found"},
        {ui_registry::unknown_class, typeid(exception_service_not_found), "Service not found"},
        {ui_registry::two, typeid(exception_service_duplicated), "Service duplicated"},
        {ui_registry::creation_fails, typeid(exception_bug_check), "Bug check"},
    };
    const std::vector<int> before = all_settings();
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        host.registry = r.registry;
        counting_callback cb;
        try {
            commands.run_command(4, &cb);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            // Catching by reference keeps the thrown type, and `typeid` compares it exactly, so a
            // class derived from the expected one would not pass.
            EXPECT_EQ(typeid(e), r.error);
            EXPECT_STREQ(e.what(), r.message);
        }
        // The callback must be released while the exception passes through as well.
        EXPECT_EQ(cb.references, 0);
        EXPECT_EQ(host.ui.references, 0);
        EXPECT_EQ(host.ui.opens, 0);
        EXPECT_EQ(all_settings(), before);
    }
}

TEST_F(menu_test, an_error_of_the_host_window_releases_it_and_the_callback) {
    host.ui.fails = true;
    EXPECT_THROW(commands.run_command(4, &callback), exception_bug_check);
    // The window counts the request before it throws, so 1 shows that the error came from the
    // window and not from the lookup.
    EXPECT_EQ(host.ui.opens, 1);
    EXPECT_EQ(host.ui.references, 0);
    EXPECT_EQ(callback.references, 0);
}

TEST_F(menu_test, without_a_host_settings_finds_no_service) {
    // The services still count as ready, but there is no host to search, so the lookup ends as if
    // the service were missing.
    foobar2000_get_interface(nullptr, nullptr);
    EXPECT_THROW(commands.run_command(4, &callback), exception_service_not_found);
    EXPECT_EQ(callback.references, 0);
}

// The wrapper runs the same command as the tests above but lets no exception out to the caller.
// The reference rule still holds, and no setting may change.
TEST_F(menu_test, the_module_boundary_stops_a_failed_command) {
    service_impl_single_t<mainmenu_commands_at_module_boundary<menu_commands_merivane>> bounded;
    host.registry = ui_registry::none;
    const std::vector<int> before = all_settings();
    EXPECT_NO_THROW(bounded.run_command(4, &callback));
    EXPECT_EQ(callback.references, 0);
    EXPECT_EQ(all_settings(), before);

    // The same wrapper object must go on working after a failure: command 2 switches the setting
    // off.
    counting_callback cb;
    bounded.run_command(2, &cb);
    EXPECT_FALSE(cfg_enabled);
    EXPECT_EQ(cb.references, 0);
}

}  // namespace
