#pragma once
// A track_info that owns its fields: what a component creates to receive a
// copy of a track's metadata, and what the player side fills from tags.

#include <string>
#include <vector>

#include "player_api/track.h"

/// Owning metadata: fields in insertion order, names compared without ASCII case.
class track_info_impl final : public track_info {
public:
    std::size_t find_field(const char* name, std::size_t length) const override;
    std::size_t value_count(std::size_t field) const override;
    const char* value(std::size_t field, std::size_t n) const override;
    std::size_t field_count() const override { return fields_.size(); }
    const char* field_name(std::size_t field) const override;
    void clear() override { fields_.clear(); }
    void add_value(const char* name, const char* value) override;

private:
    struct field {
        std::string name;
        std::vector<std::string> values;
    };
    std::vector<field> fields_;
};
