// What the module carries besides its code: the dialog template of its
// preferences page, found through the instance handle the entry point was given,
// and the version resource that Windows shows in the file's properties.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they build on.
#include <commctrl.h>
#include <winver.h>

#include <cstdio>
#include <string>
#include <vector>

#include "player_api/componentversion.h"
#include "player_api/ui_services.h"
#include "tests/menu/test_host.h"
#include "tests/win32_host/loaded_component.h"

namespace {

// Must equal the number of the dialog template in the module's resources.
constexpr int page_template = 116;

TEST(ModuleResources, DialogTemplateIsInsideTheModule) {
    const auto module = static_cast<HMODULE>(loaded_component::get().handle());
    // The module's handle is needed, since a null one would search the test program. The type is
    // written as a number because `RT_DIALOG` is a narrow string pointer unless UNICODE is
    // defined.
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(page_template), MAKEINTRESOURCEW(5)), nullptr) << "RT_DIALOG";
}

TEST(ModuleResources, PageBuildsItsWindowFromTheModule) {
    // Registers the common control classes before the page is built; a dialog whose template names
    // an unregistered class normally can't be created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // A popup without `WS_VISIBLE`: it gives the page a real parent and never appears on screen.
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 640, 640, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);

    auto* page = loaded_component::get().service<preferences_page>(preferences_page_class);
    ASSERT_NE(page, nullptr);
    HWND window = static_cast<HWND>(page->create_page(parent));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), parent);
    // Destroying the parent destroys its child windows too, so the page needs no call of its own.
    DestroyWindow(parent);
}

// The file the tests meant to load: a bare name lies beside the program, a path is the working directory's.
std::string expected_module_path() {
    const std::string file = loaded_component::module_file();
    // Zeroed, so a failed call below leaves an empty text and the comparison fails instead of
    // reading garbage.
    char full[MAX_PATH] = {};
    if (file.find_first_of("/\\") == std::string::npos) {
        GetModuleFileNameA(nullptr, full, MAX_PATH);
        std::string folder = full;
        // Adding 1 keeps the backslash: from `C:\t\a.exe` the folder becomes `C:\t\` and the bare
        // name is put behind it.
        return folder.substr(0, folder.find_last_of('\\') + 1) + file;
    }
    // Resolves a relative path against the working directory and turns forward slashes into
    // backslashes, the form in which Windows reports loaded files.
    GetFullPathNameA(file.c_str(), MAX_PATH, full, nullptr);
    return full;
}

TEST(ModuleResources, TheModuleIsTheFileAskedFor) {
    // Compared without regard to case, as Windows treats file names.
    EXPECT_EQ(lstrcmpiA(loaded_component::get().loaded_path().c_str(), expected_module_path().c_str()), 0)
        << loaded_component::get().loaded_path() << " loaded, " << expected_module_path() << " asked for";
}

// The module's version resource, read back as Windows reads it for the file's properties.
class version_resource {
public:
    explicit version_resource(const std::string& file) {
        DWORD ignored = 0;
        data_.resize(GetFileVersionInfoSizeA(file.c_str(), &ignored));
        // A size of 0 means the file has no version resource and ends the condition early. If
        // reading fails, the buffer is emptied too, so `found()` is true only for data really
        // read.
        if (data_.empty() || !GetFileVersionInfoA(file.c_str(), 0, static_cast<DWORD>(data_.size()), data_.data()))
            data_.clear();
    }
    bool found() const { return !data_.empty(); }
    // Points into `data_`, so it is valid only while this object lives.
    const VS_FIXEDFILEINFO* fixed() const { return static_cast<const VS_FIXEDFILEINFO*>(query("\\")); }
    /// A text of the first language the resource lists; "" when it has none of that name.
    std::string text(const char* name) const {
        // The block is a list of pairs, language then code page; only the first pair is used.
        const auto* language = static_cast<const WORD*>(query("\\VarFileInfo\\Translation"));
        if (!language) return "";
        char path[96];
        // Both words are written as four hex digits: 0x0409 and 0x04b0 give
        // `\StringFileInfo\040904b0\FileVersion`. The fixed part takes 25 characters, which leaves
        // 70 for the name; a longer one would be cut and not found.
        std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", language[0], language[1], name);
        const auto* value = static_cast<const char*>(query(path));
        return value ? value : "";
    }

private:
    const void* query(const char* path) const {
        void* value = nullptr;
        UINT length = 0;
        // A missing entry and an empty one both come back as null, which `text` turns into "".
        if (!VerQueryValueA(data_.data(), path, &value, &length) || length == 0) return nullptr;
        return value;
    }
    std::vector<char> data_;
};

TEST(ModuleResources, VersionResourceTellsWhatTheVersionRecordTells) {
    loaded_component& module = loaded_component::get();
    const std::string path = module.loaded_path();
    // Read from the path of the loaded module, so the resource and the version record come from
    // the same file.
    const version_resource resource(path);
    ASSERT_TRUE(resource.found()) << "no version resource in " << path;

    auto* record = module.service<componentversion>(componentversion_class);
    ASSERT_NE(record, nullptr);
    recording_text name, version;
    record->component_name(name);
    record->version_text(version);
    unsigned major = 0, minor = 0, patch = 0;
    // All three numbers must be present, as the packed values below are built from them.
    ASSERT_EQ(std::sscanf(version.text.c_str(), "%u.%u.%u", &major, &minor, &patch), 3) << version.text;

    const VS_FIXEDFILEINFO* fixed = resource.fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xfeef04bdu);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    for (const auto& [ms, ls] : {std::pair{fixed->dwFileVersionMS, fixed->dwFileVersionLS},
                                 std::pair{fixed->dwProductVersionMS, fixed->dwProductVersionLS}}) {
        // Two 16-bit halves per word: version 2.5.1 gives 0x00020005 here and 0x00010000 below,
        // where the low half, the fourth number, must be 0.
        EXPECT_EQ(ms, major << 16 | minor);
        EXPECT_EQ(ls, patch << 16);
    }
    // The whole text must agree, including anything behind the third number, which the scan above
    // ignores.
    EXPECT_EQ(resource.text("FileVersion"), version.text);
    EXPECT_EQ(resource.text("ProductVersion"), version.text);
    EXPECT_EQ(resource.text("ProductName"), name.text);
    EXPECT_EQ(resource.text("OriginalFilename"), "foo_dsp_merivane.dll");
    // Compares with the name on disk, so a module loaded from a renamed copy fails here.
    EXPECT_EQ(lstrcmpiA(resource.text("OriginalFilename").c_str(), path.substr(path.find_last_of('\\') + 1).c_str()), 0)
        << "the file keeps its original name";
    EXPECT_NE(resource.text("FileDescription").find(name.text), std::string::npos) << resource.text("FileDescription");
}

}  // namespace
