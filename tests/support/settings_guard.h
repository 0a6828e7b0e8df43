#pragma once
// Settings are process-wide: a test that changes them puts them back with this guard.

#include <array>
#include <cstddef>

#include "settings/settings.h"

namespace test_support {

/// Saves every setting and puts it back when the test leaves, whatever the test changed.
class settings_guard {
public:
    settings_guard() {
        for (std::size_t i = 0; i < saved_.size(); ++i) saved_[i] = setting_value(setting_entries[i]);
    }
    ~settings_guard() {
        for (std::size_t i = 0; i < saved_.size(); ++i) set_setting_value(setting_entries[i], saved_[i]);
    }
    settings_guard(const settings_guard&) = delete;
    settings_guard& operator=(const settings_guard&) = delete;

    /// The values found when the guard was made, in registration order.
    const std::array<int, std::size(setting_entries)>& saved() const { return saved_; }

private:
    std::array<int, std::size(setting_entries)> saved_{};
};

}  // namespace test_support
