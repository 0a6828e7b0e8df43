#pragma once
// A track as the processor sees it: a handle through which a copy of the
// track's metadata can be taken, and that metadata.

#include <cstddef>
#include <cstdint>

#include "player_api/service.h"

/// Metadata fields of a track; each field has a name and a list of UTF-8 values.
class track_info {
public:
    /// All-ones: the result of `find_field` when no field has the name.
    static constexpr std::size_t not_found = static_cast<std::size_t>(-1);

    /// Index of the first field called `name` (ASCII case ignored), or `not_found`.
    /// `length` all-ones means `name` runs to its NUL.
    virtual std::size_t find_field(const char* name, std::size_t length) const = 0;
    /// Number of values of field `field`.
    virtual std::size_t value_count(std::size_t field) const = 0;
    /// Value `n` of field `field`, UTF-8; "" when it is empty or absent.
    virtual const char* value(std::size_t field, std::size_t n) const = 0;
    /// Number of fields.
    virtual std::size_t field_count() const = 0;
    /// Name of field `field`.
    virtual const char* field_name(std::size_t field) const = 0;
    /// Removes every field.
    virtual void clear() = 0;
    /// Appends `value` to the field called `name`, creating the field when it has none.
    virtual void add_value(const char* name, const char* value) = 0;

protected:
    ~track_info() = default;
};

/// The first value of field `field`, or "" when the field has no values.
const char* first_tag_value(const track_info& info, std::size_t field);

/// Where the player finds a track: the file it opens for it and which of that file's tracks it is.
struct track_location {
    const char* path =
        "";  ///< the file (a path or URI, UTF-8): for a cue sheet's track the sheet, or the image carrying it
    std::uint32_t subsong = 0;  ///< which of its tracks: for a cue sheet's, its place among the sheet's tracks from 1
    bool cue_sheet = false;     ///< the file's tracks are a cue sheet's, places in one recording
};

/// The track whose blocks or whose end a `process` call carries.
class track_handle {
public:
    /// Takes one reference.
    virtual int add_ref() = 0;
    /// Drops one reference.
    virtual int release() = 0;
    /// Fills `out` with the track's metadata; false when none is available.
    virtual bool copy_info(track_info& out) const = 0;
    /// Fills `out` with where the track is found, its path valid while a reference is held; false (what a
    /// player that does not tell gives) leaves `out` as it was.
    virtual bool get_location(track_location& out) const {
        static_cast<void>(out);
        return false;
    }

protected:
    ~track_handle() = default;
};
