// The effect Audacious loads: `aud_plugin_instance`, its settings window, and the adapter, the
// track table and the playlist thread it makes in `init` and ends in `cleanup`. No exception leaves
// a call from Audacious: a failure in the audio path is logged, everything held is dropped and the
// audio passes on untouched.

#include <libaudcore/i18n.h>
#include <libaudcore/plugin.h>
#include <libaudcore/runtime.h>

#include <exception>
#include <memory>
#include <stdexcept>

#include "audacious/effect_adapter.h"
#include "audacious/playlist_watcher.h"
#include "audacious/plugin_settings.h"
#include "audacious/track_table.h"

namespace {

// The adapter's output in an Audacious buffer, which keeps its storage when it shrinks.
class index_output final : public sample_output {
public:
    float* resize(std::size_t samples) override {
        buffer.resize(static_cast<int>(samples));
        return buffer.begin();
    }
    Index<float> buffer;
};

// What the plugin holds while it is loaded.
struct plugin_state {
    track_table tracks;
    effect_adapter adapter{tracks};
    index_output output;
    playlist_watcher watcher{tracks};
};

constexpr const char about[] =
    "Merivane joins the tracks of a playlist: it holds back the last seconds of each track, finds where "
    "the track really ends, fades it out and overlaps or crossfades the next one onto it, and leaves "
    "gapless albums alone.";

}  // namespace

class merivane_plugin final : public EffectPlugin {
public:
    static constexpr PluginInfo info = {"Merivane", nullptr, about, &merivane_preferences, 0};

    // Last in the chain of effects: the joins act on the audio as the other effects leave it.
    constexpr merivane_plugin() : EffectPlugin(info, 9, true) {}

    bool init() override {
        try {
            register_config_defaults();
            load_settings_from_config();
            state_ = new plugin_state;
            return true;
        } catch (const std::exception& e) {
            AUDERR("Merivane: cannot start: %s\n", e.what());
            return false;
        }
    }

    void cleanup() override {
        try {
            delete state_;
        } catch (const std::exception& e) {
            AUDERR("Merivane: stopping failed: %s\n", e.what());
        }
        state_ = nullptr;
    }

    void start(int& channels, int& rate) override {
        if (!state_) return;
        try {
            state_->adapter.start(static_cast<std::uint32_t>(channels), static_cast<std::uint32_t>(rate));
        } catch (const std::exception& e) {
            fail("start", e);
        }
    }

    Index<float>& process(Index<float>& data) override {
        return run(data, [&](sample_output& out) {
            return state_->adapter.process(data.begin(), static_cast<std::size_t>(data.len()), out);
        });
    }

    Index<float>& finish(Index<float>& data, bool end_of_playlist) override {
        return run(data, [&](sample_output& out) {
            return state_->adapter.finish(data.begin(), static_cast<std::size_t>(data.len()), end_of_playlist, out);
        });
    }

    bool flush(bool) override {
        try {
            if (state_) state_->adapter.flush();
        } catch (const std::exception& e) {
            AUDERR("Merivane: flush failed: %s\n", e.what());
        }
        return true;
    }

    int adjust_delay(int delay) override { return state_ ? state_->adapter.adjust_delay(delay) : delay; }

private:
    template <typename Call>
    Index<float>& run(Index<float>& data, Call call) {
        if (!state_) return data;
        try {
            const adapter_result result = call(state_->output);
            if (!result.in_place) return state_->output.buffer;
            if (static_cast<int>(result.samples) != data.len()) data.resize(static_cast<int>(result.samples));
            return data;
        } catch (const std::exception& e) {
            fail("audio", e);
        } catch (...) {
            fail("audio", std::runtime_error("an unknown error"));
        }
        return data;
    }

    // Only on a failure: the log takes a lock, which the audio path otherwise never does.
    void fail(const char* where, const std::exception& e) {
        AUDERR("Merivane: %s failed (%s); what was held is dropped\n", where, e.what());
        try {
            state_->adapter.flush();
        } catch (...) {
        }
    }

    plugin_state* state_ = nullptr;
};

// Audacious finds the plugin by this name and checks the header at its start.
__attribute__((visibility("default"))) merivane_plugin aud_plugin_instance;
