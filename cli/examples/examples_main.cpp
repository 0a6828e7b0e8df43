// merivane-examples DIR: writes the demo's example tracks and their playlist.
#include <cstdio>
#include <exception>

#include "cli/examples/example_tracks.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: merivane-examples DIR\n");
        return 2;
    }
    try {
        for (const auto& path : write_example_tracks(argv[1])) std::printf("%s\n", path.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "merivane-examples: %s\n", error.what());
        return 1;
    }
    return 0;
}
