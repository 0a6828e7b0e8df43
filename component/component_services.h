#pragma once
// The component's own static services: the version record, the DSP entry that
// creates processors and the playback listener.

#include <cstdint>
#include <new>

#include "module/module_boundary.h"
#include "player_api/componentversion.h"
#include "player_api/dsp_entry.h"
#include "player_api/play_callback.h"
#include "player_api/service_factory.h"
#include "player_api/service_impl.h"

/// Identifier of the Merivane DSP entry, the owner of its presets.
inline constexpr guid merivane_dsp_entry_guid{
    0x03529a6f, 0x4b29, 0x4485, {0xa7, 0x0c, 0x72, 0xe1, 0x5e, 0x97, 0xad, 0x15}};

/// A version record with three texts fixed at load; the file name comes from the host.
class componentversion_impl_simple : public componentversion {
public:
    componentversion_impl_simple(const char* name, const char* version, const char* about)
        : name_(name), version_(version), about_(about) {}

    bool query_interface(service_base*& out, const guid& cls) override;
    void file_name(string_base& out) override;
    void component_name(string_base& out) override { out.set_text(name_, text_to_nul); }
    void version_text(string_base& out) override { out.set_text(version_, text_to_nul); }
    void about_text(string_base& out) override { out.set_text(about_, text_to_nul); }

private:
    const char* name_;
    const char* version_;
    const char* about_;
};

/// The version record's factory record.
class componentversion_impl_simple_factory final : public service_factory_single_t<componentversion_impl_simple> {
public:
    componentversion_impl_simple_factory(const char* name, const char* version, const char* about)
        : service_factory_single_t(componentversion_class, name, version, about) {}
};

/// A processor as the host receives it: an error that leaves `T`'s audio path
/// empties the processor instead of reaching the host's frames.
template <typename T>
class dsp_at_module_boundary : public T {
public:
    void process(block_list& list, track_handle* track, std::uint32_t flags, abort_callback& abort) override {
        if (!run_at_module_boundary([&] { T::process(list, track, flags, abort); })) start_afresh();
    }
    void process_without_abort(block_list& list, track_handle* track, std::uint32_t flags) override {
        if (!run_at_module_boundary([&] { T::process_without_abort(list, track, flags); })) start_afresh();
    }

private:
    // Whatever the failed step left half done is dropped with the held audio.
    void start_afresh() {
        run_at_module_boundary([&] { T::flush(); });
    }
};

/// A DSP entry without presets of its own: its one preset is "no data, owned by the entry".
template <typename T>
class dsp_entry_impl_nopreset_t : public dsp_entry {
public:
    dsp_entry_impl_nopreset_t(const char* name, const guid& entry) : name_(name), entry_(entry) {}

    bool query_interface(service_base*& out, const guid& cls) override {
        if (!(cls == dsp_entry_class)) return false;
        service_assign(out, static_cast<service_base*>(this));
        return true;
    }
    void display_name(string_base& out) override { out.set_text(name_, text_to_nul); }
    bool default_preset(processor_preset& preset) override {
        preset.set_owner(entry_);
        preset.set_data(nullptr, 0);
        return true;
    }
    /// A processor that cannot be allocated is reported as none: the error may not reach the host.
    bool create_processor(dsp*& out, const processor_preset& preset) override {
        if (!(preset.owner() == entry_) || preset.data_size() != 0) return false;
        dsp* created = nullptr;
        if (!run_at_module_boundary([&] { created = new service_impl_t<dsp_at_module_boundary<T>>(); })) return false;
        service_assign(out, created);
        return true;
    }
    guid entry_guid() override { return entry_; }
    bool config_popup_available() override { return false; }
    bool run_config_popup(processor_preset&, window_handle) override { return false; }

private:
    const char* name_;
    guid entry_;
};

/// Factory record of a DSP entry without presets for processor `T`.
template <typename T>
class dsp_factory_nopreset_t final : public service_factory_single_t<dsp_entry_impl_nopreset_t<T>> {
public:
    dsp_factory_nopreset_t(const char* name, const guid& entry)
        : service_factory_single_t<dsp_entry_impl_nopreset_t<T>>(dsp_entry_class, name, entry) {}
};

/// The playback listener. It asks for seek notifications only and acts on none:
/// nothing of the component depends on them.
class play_callback_dsp_vorlend : public play_callback_static {
public:
    bool query_interface(service_base*& out, const guid& cls) override;
    std::uint32_t subscription_flags() override { return flag_on_playback_seek; }
    void on_playback_starting(std::uint32_t, bool) override {}
    void on_playback_new_track(track_handle*) override {}
    void on_playback_stop(std::uint32_t) override {}
    void on_playback_seek(double) override {}
    void on_playback_pause(bool) override {}
    void on_playback_edited(track_handle*) override {}
    void on_playback_dynamic_info(const track_info&) override {}
    void on_playback_dynamic_info_track(const track_info&) override {}
    void on_playback_time(double) override {}
    void on_volume_change(float) override {}
};
