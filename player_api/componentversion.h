#pragma once
// The version record a component offers: its file, name, version and about text.

#include "player_api/guid.h"
#include "player_api/service.h"
#include "player_api/streams.h"

/// Class identifier of `componentversion`.
inline constexpr guid componentversion_class{
    0x10bb3ebd, 0xddf7, 0x4975, {0xa3, 0xcc, 0x23, 0x08, 0x48, 0x29, 0x45, 0x3e}};

/// What the host shows about a component; every text is UTF-8, written with an all-ones length.
class componentversion : public service_base {
public:
    /// The module's file name.
    virtual void file_name(string_base& out) = 0;
    /// The component's name.
    virtual void component_name(string_base& out) = 0;
    /// The component's version.
    virtual void version_text(string_base& out) = 0;
    /// Lines about the component, each ended by a line feed.
    virtual void about_text(string_base& out) = 0;

protected:
    ~componentversion() = default;
};
