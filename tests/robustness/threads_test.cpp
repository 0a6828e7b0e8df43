// The page and the menu change settings on the user-interface thread while the
// processor runs on the audio thread, and the host takes and drops references to
// the processor from other threads. Under ThreadSanitizer (the tsan preset) any
// unsynchronised access between them is reported and fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "player_api/service_impl.h"
#include "tests/robustness/session.h"
#include "ui/main_menu.h"

namespace {

// What a user does on the page and in the menu: slider drags, list choices and check boxes within the
// ranges the controls allow, and the menu's commands.
class ignored_text final : public string_base {
public:
    void set_text(const char*, std::size_t) override {}
};

void change_settings_until(const std::atomic<bool>& stop) {
    service_impl_single_t<menu_commands_merivane> menu;
    ignored_text name;
    std::mt19937 rng(7);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    while (!stop.load(std::memory_order_relaxed)) {
        cfg_threshold = pick(0, 500);
        cfg_crossfade_ms = pick(10, 20000);
        cfg_fadeout_ms = pick(10, 20000);
        cfg_fadein_ms = pick(10, 3000);
        cfg_fadeout_param = pick(0, 100);
        cfg_fadein_param = pick(0, 100);
        cfg_buffer_ms = pick(10, 3000);
        cfg_mode = pick(0, 1);
        cfg_fadeout_curve = pick(0, 2);
        cfg_fadein_curve = pick(0, 2);
        cfg_no_overlap_seamless = !cfg_no_overlap_seamless;
        cfg_empty_buffer = !cfg_empty_buffer;
        cfg_cd_align = !cfg_cd_align;
        cfg_only_full_tail = !cfg_only_full_tail;
        // The menu's own commands: "Toggle state", "Enable", "Disable", "Override settings by MERIVANE-tag",
        // and the check marks it shows.
        menu.run_command(static_cast<std::uint32_t>(pick(0, 3)), nullptr);
        std::uint32_t flags = 0;
        menu.display_state(static_cast<std::uint32_t>(pick(0, 3)), name, flags);
        std::this_thread::yield();
    }
}

TEST(ProcessorThreads, SettingsChangedWhileTracksPlayAndJoin) {
    first_start_settings restore;
    cfg_buffer_ms = 500;
    std::atomic<bool> stop{false};
    std::thread ui(change_settings_until, std::cref(stop));

    session s;
    std::int64_t frames_in = 0;
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::uint32_t> block_size(256, 4096);
    for (int track = 0; track < 40; ++track) {
        const std::uint32_t rate = track % 7 == 6 ? 48000 : 44100;
        for (std::uint32_t frames = 0; frames < rate;) {  // one second per track
            const std::uint32_t n = block_size(rng);
            s.block(n, 2, rate, frames < rate * 3 / 4 ? 0.5f : 0.01f);
            frames += n;
        }
        s.end(flag_track_end);
        if (track % 10 == 9) {
            s.end(flag_playback_end);
            frames_in += s.proc().ledger().in;
            s.renew();  // a new processor reads the look-ahead the page set meanwhile
        }
    }
    s.end(flag_playback_end);
    stop = true;
    ui.join();
    EXPECT_GT(frames_in, 40 * 44100);
}

TEST(ProcessorThreads, ReferencesTakenAndDroppedOnOtherThreads) {
    first_start_settings restore;
    cfg_buffer_ms = 200;
    auto* processor = new service_impl_t<checked_processor>();
    processor->add_ref();

    std::thread holders[2];
    for (auto& h : holders)
        h = std::thread([processor] {
            for (int i = 0; i < 20000; ++i) {
                processor->add_ref();
                processor->release();
            }
        });
    owning_block_list list;
    abort_callback_dummy abort;
    std::vector<float> samples;
    test_sound sound;
    for (int i = 0; i < 200; ++i) {
        list.clear();
        sound.fill(samples, 1024, 2, 44100, 0.3f);
        list.append(samples.data(), 1024, 2, 44100);
        processor->process(list, nullptr, i % 50 == 49 ? flag_track_end : 0, abort);
    }
    for (auto& h : holders) h.join();
    EXPECT_EQ(processor->release(), 0);
}

}  // namespace
