/*
 * Keeps one terminal line up to date by adding up the length of the blocks handed in, each at its
 * own rate, and setting that against a steady clock.
 */
#include "cli/report/progress_line.h"

#include "player_standin/audio_blocks.h"

progress_line::progress_line(std::FILE* out, std::size_t tracks)
    : out_(out), tracks_(tracks), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

void progress_line::on_track_begin(std::size_t index) {
    track_ = index;
    draw(false);
}

void progress_line::on_input(const owning_audio_block& block) {
    seconds_ += static_cast<double>(block.frame_count()) / block.rate();
    if (std::chrono::steady_clock::now() - last_draw_ > std::chrono::milliseconds(200)) draw(false);
}

void progress_line::on_finish() {
    draw(true);
    std::fputc('\n', out_);
}

void progress_line::draw(bool final) {
    last_draw_ = std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double>(last_draw_ - start_).count();
    const int total = static_cast<int>(seconds_);
    // The carriage return and the erase sequence overwrite the last line without remains. 3725
    // seconds show as 1:02:05.
    std::fprintf(out_, "\r\033[Ktrack %zu of %zu  %d:%02d:%02d rendered", final ? tracks_ : track_ + 1, tracks_,
                 total / 3600, total / 60 % 60, total % 60);
    // So early a ratio would say little, and a zero time would divide by zero.
    if (wall > 0.05) std::fprintf(out_, "  %.0fx real time", seconds_ / wall);
    std::fflush(out_);
}
