// merivane-examples DIR: writes the demo's example tracks and their playlist.
#include <cstdio>
#include <exception>
#include <string>

#include "cli/common/terminal_text.h"
#include "cli/examples/example_tracks.h"

// Exits with 2 for a wrong argument count and 1 when writing fails. The paths are printed after
// the whole set is written, so a failed run prints none.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: merivane-examples DIR\n");
        return 2;
    }
    try {
        for (const auto& path : write_example_tracks(argv[1])) std::printf("%s\n", path.c_str());
    } catch (const std::exception& error) {
        print_message(std::string("merivane-examples: ") + error.what());
        return 1;
    }
    return 0;
}
