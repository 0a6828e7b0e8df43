// merivane-render: joins audio files the way the player component joins tracks.
#include "cli/command/render_app.h"

int main(int argc, char** argv) { return run_render_app({argv + 1, argv + argc}); }
