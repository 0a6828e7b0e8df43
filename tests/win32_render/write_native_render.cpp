// Plays every transition case through the native module, loaded as the player
// loads it, and writes what came out to the file named on the command line: the
// output that the Windows DLL must reproduce under Wine. Fails when a case would
// test nothing, that is when the processor gave back its input unchanged.
#include <cstdio>
#include <exception>
#include <vector>

#include "tests/win32_render/render_scenarios.h"

namespace {

// The tracks of a case one after the other, as a plain delay would give them back.
std::vector<float> joined_input(const render_case& c) {
    std::vector<float> all;
    for (const track_spec& t : c.tracks) {
        const std::vector<float> samples = make_track(t);
        all.insert(all.end(), samples.begin(), samples.end());
    }
    return all;
}

std::vector<float> joined_output(const rendered_case& r) {
    std::vector<float> all;
    for (const rendered_block& b : r.blocks) all.insert(all.end(), b.samples.begin(), b.samples.end());
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
        return 2;
    }
    try {
        std::vector<rendered_case> renderings;
        bool inert = false;
        for (const render_case& c : render_cases()) {
            renderings.push_back(render_through(loaded_component::get(), c));
            const std::vector<float> in = joined_input(c), out = joined_output(renderings.back());
            std::printf("%s: %zu samples in, %zu out, in %zu blocks\n", c.name, in.size(), out.size(),
                        renderings.back().blocks.size());
            if (in == out) {
                std::fprintf(stderr, "%s: the processor gave back its input unchanged\n", c.name);
                inert = true;
            }
        }
        if (!write_renderings(argv[1], renderings)) {
            std::fprintf(stderr, "%s cannot be written\n", argv[1]);
            return 1;
        }
        return inert ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
