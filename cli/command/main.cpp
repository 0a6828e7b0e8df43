// merivane-render: joins audio files the way the player component joins tracks.
#include "cli/command/render_app.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Each decoding thread would otherwise get a heap of its own that keeps its freed memory, and a
    // render on every core would hold a few megabytes more per core for nothing.
    mallopt(M_ARENA_MAX, 4);
#endif
    return run_render_app({argv + 1, argv + argc});
}
