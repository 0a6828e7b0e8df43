#pragma once
// The component's eighteen persistent settings and the four name tables.
//
// Each value is a lock-free atomic of its stored size (one byte for a switch,
// four for a number), read and written with relaxed order: the page and the
// menu write on the user-interface thread while the engine reads on the audio
// thread, and a reader sees either the old or the new value, never a torn one.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "player_api/guid.h"
#include "player_api/streams.h"

/// A persistent setting: an identifier, a link in the settings list and a value.
class cfg_var {
public:
    /// The identifier the setting is stored under.
    const guid& get_guid() const { return guid_; }
    /// The setting registered before this one, or null.
    cfg_var* next() const { return next_; }
    /// Bytes of the stored form: 1 for a switch, 4 for a number.
    virtual std::size_t stored_size() const = 0;
    /// Writes the stored form.
    virtual void save_value(config_writer& writer, abort_callback& abort) const = 0;
    /// Reads exactly the stored form and only then takes it; a failed read
    /// leaves the value unchanged and passes the stream's error on.
    virtual void load_value(config_reader& reader, abort_callback& abort) = 0;

protected:
    constexpr explicit cfg_var(const guid& id) : guid_(id) {}
    ~cfg_var() = default;

private:
    friend void register_settings();
    guid guid_;
    cfg_var* next_ = nullptr;
};

/// A setting holding a `bool` (switch, stored as one byte 0/1) or an `int`
/// (number, stored as four bytes little-endian two's complement).
template <typename T>
class cfg_int_t final : public cfg_var {
    static_assert(std::atomic<T>::is_always_lock_free, "settings are read without locks");

public:
    constexpr cfg_int_t(const guid& id, T initial) : cfg_var(id), value_(initial) {}

    /// The current value.
    T get() const { return value_.load(std::memory_order_relaxed); }
    /// Replaces the value.
    void set(T v) { value_.store(v, std::memory_order_relaxed); }
    operator T() const { return get(); }
    cfg_int_t& operator=(T v) {
        set(v);
        return *this;
    }

    std::size_t stored_size() const override;
    void save_value(config_writer& writer, abort_callback& abort) const override;
    void load_value(config_reader& reader, abort_callback& abort) override;

private:
    std::atomic<T> value_;
};

template <>
std::size_t cfg_int_t<bool>::stored_size() const;
template <>
void cfg_int_t<bool>::save_value(config_writer&, abort_callback&) const;
template <>
void cfg_int_t<bool>::load_value(config_reader&, abort_callback&);
template <>
std::size_t cfg_int_t<int>::stored_size() const;
template <>
void cfg_int_t<int>::save_value(config_writer&, abort_callback&) const;
template <>
void cfg_int_t<int>::load_value(config_reader&, abort_callback&);

extern cfg_int_t<bool> cfg_enabled;              ///< power switch
extern cfg_int_t<int> cfg_mode;                  ///< index into `mode_names`; 1 crossfade, else overlap
extern cfg_int_t<bool> cfg_tag_override;         ///< honour the track's "MERIVANE" field
extern cfg_int_t<int> cfg_buffer_ms;             ///< look-ahead in ms (page: 10..20000)
extern cfg_int_t<int> cfg_threshold;             ///< level drop in tenths of a dB (page: 0..500)
extern cfg_int_t<bool> cfg_empty_buffer;         ///< emit held audio before the overlap at a track end
extern cfg_int_t<bool> cfg_no_overlap_seamless;  ///< no fade-out; cancel the overlap on a seamless join
extern cfg_int_t<bool> cfg_cd_align;             ///< played part a whole number of 588-frame blocks
extern cfg_int_t<int> cfg_crossfade_ms;          ///< crossfade length in ms (page: 10..20000)
extern cfg_int_t<int> cfg_fadeout_curve;         ///< index into `fadeout_curve_names`
extern cfg_int_t<int> cfg_fadeout_ms;            ///< fade-out length in ms (page: 10..20000)
extern cfg_int_t<int> cfg_fadeout_param;         ///< fade-out curve parameter (page: 0..100)
extern cfg_int_t<int> cfg_fadein_curve;          ///< index into `fadein_curve_names`
extern cfg_int_t<int> cfg_fadein_ms;             ///< fade-in length in ms (page: 10..20000)
extern cfg_int_t<int> cfg_fadein_param;          ///< fade-in curve parameter (page: 0..100)
extern cfg_int_t<bool> cfg_only_full_tail;       ///< fade out only tracks with audio up to the end
extern cfg_int_t<bool> cfg_album_gapless;        ///< join tracks of one album untouched: no trim, fade or overlap
extern cfg_int_t<int> cfg_seamless_test;         ///< index into `seamless_test_names`: how a seamless join is told

/// Mode names by index, ended by "".
extern const char* const mode_names[3];
/// Fade-out curve names by index, ended by "".
extern const char* const fadeout_curve_names[4];
/// Fade-in curve names by index, ended by "".
extern const char* const fadein_curve_names[4];
/// Seamless test names by index ("Level", "Spectrum"), ended by "".
extern const char* const seamless_test_names[3];

/// The name at `index` of a table ended by "", or "" for any index outside it.
template <std::size_t N>
const char* table_name(const char* const (&table)[N], std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : "";
}

/// Links the eighteen settings into the list in index order (0 first), so the
/// list runs from the newest (index 17) back. Idempotent.
void register_settings();
/// The newest registered setting, or null before `register_settings`.
cfg_var* first_setting();

/// One setting as tools name it: the name without the `cfg_` prefix.
struct setting_entry {
    const char* name;          ///< e.g. "buffer_ms"
    cfg_var* var;              ///< the setting
    bool is_switch;            ///< true for a switch, false for a number
    const char* unit;          ///< unit of the stored value, e.g. "ms", "0.1 dB"; "" for none
    int first_start;           ///< value at first start
    const char* const* names;  ///< name table for an index setting, else null
    int lowest;                ///< lowest value a control of the page can set (a switch: 0)
    int highest;               ///< highest value a control of the page can set (a switch: 1)
};

/// The eighteen settings in registration order.
extern const setting_entry setting_entries[18];

/// The entry of `setting`, which must be one of the eighteen.
const setting_entry& entry_of(const cfg_var& setting);
/// Reads a switch or number setting's value as an int.
int setting_value(const setting_entry& entry);
/// Writes a switch (0/1) or number setting's value.
void set_setting_value(const setting_entry& entry, int value);
