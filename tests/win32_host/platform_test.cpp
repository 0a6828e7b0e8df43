// The host-side helpers every Windows module of the project relies on:
// shared.dll's UTF-8 functions on real controls, system error texts and the
// event behind the abort signal.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "player_api/abort_event.h"
#include "player_api/exceptions.h"
#include "player_api/shared_api.h"

namespace {

// A hidden window with a static text (id 100) and a drop-down list (id 101).
class control_window : public testing::Test {
protected:
    // The results of the two child creations are dropped, so the GetDlgItem lookups stand in for
    // them. A failed ASSERT here keeps the test body from running with a missing control.
    void SetUp() override {
        window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        // For a WS_CHILD window the menu argument carries the control id, which is what the item
        // functions under test look up.
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 100, 20, window, reinterpret_cast<HMENU>(100), nullptr,
                        nullptr);
        // The style has no CBS_SORT, so entries keep the order in which they are added.
        CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | CBS_DROPDOWNLIST, 0, 30, 100, 100, window,
                        reinterpret_cast<HMENU>(101), nullptr, nullptr);
        ASSERT_NE(GetDlgItem(window, 100), nullptr);
        ASSERT_NE(GetDlgItem(window, 101), nullptr);
    }
    // Destroying the parent destroys its child windows too.
    void TearDown() override { DestroyWindow(window); }

    std::wstring item_text(int id) {
        // The buffer starts zeroed, so an id that does not exist reads as an empty string.
        wchar_t text[256] = {};
        GetDlgItemTextW(window, id, text, 256);
        return text;
    }

    HWND window = nullptr;
};

TEST_F(control_window, SetDlgItemTextTakesUtf8) {
    // The literal is split after \x9C because a hex escape takes in every hex digit that follows:
    // the "be" of "berblendung" would otherwise become part of it.
    EXPECT_TRUE(uSetDlgItemText(window, 100,
                                "\xC3\x9C"
                                "berblendung \xE2\x80\x93 \xE2\x9C\x93"));
    EXPECT_EQ(item_text(100), L"\u00DCberblendung \u2013 \u2713");
    // A null text counts as an empty one: the call succeeds and clears the item.
    EXPECT_TRUE(uSetDlgItemText(window, 100, nullptr));
    EXPECT_EQ(item_text(100), L"");
    EXPECT_FALSE(uSetDlgItemText(window, 999, "no such item"));
}

TEST_F(control_window, SendDlgItemMessageTextAddsUtf8Entries) {
    EXPECT_EQ(uSendDlgItemMessageText(window, 101, CB_ADDSTRING, 0, "Linear"), 0);
    // The result is the index of the new entry, so the second one gives 1.
    EXPECT_EQ(uSendDlgItemMessageText(window, 101, CB_ADDSTRING, 0, "S-Kurve \xC3\xA4"), 1);
    EXPECT_EQ(SendDlgItemMessageW(window, 101, CB_GETCOUNT, 0, 0), 2);
    wchar_t text[64] = {};
    SendDlgItemMessageW(window, 101, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, L"S-Kurve \u00E4");
}

// A code without a system text: the customer bit is set.
constexpr std::uint32_t code_without_text = 0x20001234;

TEST(SystemErrorText, KnownCodeGivesTheSystemTextInOneLine) {
    char text[512];
    ASSERT_TRUE(uFormatSystemErrorMessage(text, sizeof text, ERROR_FILE_NOT_FOUND));
    const std::string line = text;
    EXPECT_FALSE(line.empty());
    // System message texts normally end in a line break, so this holds only if the function trims
    // it.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(line.back(), ' ');
}

TEST(SystemErrorText, ShortBufferGetsTheStartOfTheText) {
    char full[512], part[6];
    ASSERT_TRUE(uFormatSystemErrorMessage(full, sizeof full, ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(uFormatSystemErrorMessage(part, sizeof part, ERROR_FILE_NOT_FOUND));
    // Six bytes hold five characters and the terminator, hence the comparison with the first five.
    EXPECT_EQ(std::string(full).substr(0, 5), part);
    // One byte has room for the terminator alone, and that still counts as success.
    char one[1] = {'x'};
    EXPECT_TRUE(uFormatSystemErrorMessage(one, 1, ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(one[0], '\0');
}

TEST(SystemErrorText, UnknownCodeOrNoBufferGivesNone) {
    char text[64] = "untouched";
    EXPECT_FALSE(uFormatSystemErrorMessage(text, sizeof text, code_without_text));
    // Failure empties the buffer instead of leaving the earlier "untouched" in it.
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(uFormatSystemErrorMessage(nullptr, 64, ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(uFormatSystemErrorMessage(text, 0, ERROR_FILE_NOT_FOUND));
}

TEST(ExceptionWin32, CarriesTheSystemTextOrTheUnknownCodeText) {
    char system_text[512];
    ASSERT_TRUE(uFormatSystemErrorMessage(system_text, sizeof system_text, ERROR_ACCESS_DENIED));
    const exception_win32 known(ERROR_ACCESS_DENIED);
    EXPECT_STREQ(known.what(), system_text);
    EXPECT_EQ(known.code(), static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));

    const exception_win32 unknown(code_without_text);
    // 0x20001234 is 536875572 in decimal. The code is printed unsigned, so the largest value below
    // gives 4294967295 and not -1.
    EXPECT_STREQ(unknown.what(), "Unknown error code (536875572)");
    EXPECT_EQ(unknown_error_code_text(4294967295u), "Unknown error code (4294967295)");
}

TEST(AbortEvent, IsARealEventRaisedOnlyByItsOwner) {
    abort_event first, second;
    EXPECT_FALSE(first.is_aborting());
    first.raise();
    EXPECT_TRUE(first.is_aborting());
    // An event that resets itself after a successful wait could answer false to this second
    // question.
    EXPECT_TRUE(first.is_aborting()) << "stays raised";
    EXPECT_FALSE(second.is_aborting());
}

}  // namespace
