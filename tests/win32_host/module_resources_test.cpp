// What the module carries for its preferences page: the dialog template inside
// the module itself, found through the instance handle the entry point was given.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include "player_api/ui_services.h"
#include "tests/win32_host/loaded_component.h"

namespace {

constexpr int page_template = 116;

TEST(ModuleResources, DialogTemplateIsInsideTheModule) {
    const auto module = static_cast<HMODULE>(loaded_component::get().handle());
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(page_template), MAKEINTRESOURCEW(5)), nullptr) << "RT_DIALOG";
}

TEST(ModuleResources, PageBuildsItsWindowFromTheModule) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 640, 640, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);

    auto* page = loaded_component::get().service<preferences_page>(preferences_page_class);
    ASSERT_NE(page, nullptr);
    HWND window = static_cast<HWND>(page->create_page(parent));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), parent);
    DestroyWindow(parent);
}

}  // namespace
