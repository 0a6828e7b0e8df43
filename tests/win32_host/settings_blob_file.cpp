// A settings blob carried from one build of the module to another, as a user's stored settings
// are when the player is replaced by one of the other width. Not a GoogleTest program: the test
// across widths (blob_across_widths.cmake) runs it once with each module.
//   merivane-settings-blob save FILE   the module takes a value other than its first start in
//                                      every setting, and its saved blob is written to FILE
//   merivane-settings-blob load FILE   the module loads FILE and must then hold those values
//                                      and save FILE's bytes again, unchanged
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/component/settings_blob.h"
#include "tests/win32_host/loaded_component.h"

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "merivane-settings-blob: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: merivane-settings-blob save|load FILE");
    const std::string command = argv[1], path = argv[2];
    try {
        const loaded_component& module = loaded_component::get();
        if (command == "save") {
            module.load_settings(blob::full_blob(blob::changed_values()));
            const std::vector<std::uint8_t> bytes = module.saved_settings();
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            return out.good() ? 0 : fail("cannot write " + path);
        }
        if (command == "load") {
            std::ifstream in(path, std::ios::binary);
            if (!in) return fail("cannot read " + path);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            module.load_settings(bytes);
            if (module.setting_values() != blob::changed_values()) return fail(path + " loaded other values");
            if (module.saved_settings() != bytes) return fail(path + " is not saved again byte for byte");
            return 0;
        }
        return fail("unknown command " + command);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
