#pragma once
// How the host creates processors: a preset (owner and data bytes) and the
// entry that turns a preset into a processor.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "player_api/dsp.h"
#include "player_api/guid.h"
#include "player_api/service.h"
#include "player_api/streams.h"
#include "player_api/ui_services.h"

/// Class identifier of `dsp_entry`.
inline constexpr guid dsp_entry_class{0x0d048731, 0x8aa8, 0x4704, {0x8a, 0xd6, 0x18, 0x9e, 0x24, 0xd4, 0x8c, 0x88}};

/// The host's stored configuration of one processor in its chain.
class processor_preset {
public:
    /// The entry that made the preset.
    virtual guid owner() const = 0;
    /// Sets the entry that made the preset.
    virtual void set_owner(const guid& owner) = 0;
    /// Number of data bytes.
    virtual std::size_t data_size() const = 0;
    /// The data bytes (`data_size()` of them).
    virtual const void* data() const = 0;
    /// Replaces the data by `size` bytes of `bytes` (may be null when `size` is 0).
    virtual void set_data(const void* bytes, std::size_t size) = 0;

protected:
    ~processor_preset() = default;
};

/// A preset that owns its bytes, as the host's chain keeps it.
class processor_preset_impl final : public processor_preset {
public:
    guid owner() const override { return owner_; }
    void set_owner(const guid& owner) override { owner_ = owner; }
    std::size_t data_size() const override { return data_.size(); }
    const void* data() const override { return data_.data(); }
    void set_data(const void* bytes, std::size_t size) override {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        data_.assign(p, p + (p ? size : 0));
    }

private:
    guid owner_;
    std::vector<std::uint8_t> data_;
};

/// A kind of processor the user can put into the host's DSP chain.
class dsp_entry : public service_base {
public:
    /// Writes the name the chain shows.
    virtual void display_name(string_base& out) = 0;
    /// Fills `preset` with the processor's default configuration; false when there is none.
    virtual bool default_preset(processor_preset& preset) = 0;
    /// Creates a processor for `preset` into `out`; false (and `out` untouched) when the preset is not this entry's.
    virtual bool create_processor(dsp*& out, const processor_preset& preset) = 0;
    /// The entry's identifier, the owner of its presets.
    virtual guid entry_guid() = 0;
    /// True when the entry can edit a preset in a window of its own.
    virtual bool config_popup_available() = 0;
    /// Edits `preset` in a window over `parent`; true when it was changed.
    virtual bool run_config_popup(processor_preset& preset, window_handle parent) = 0;

protected:
    ~dsp_entry() = default;
};
