#pragma once
// The host's 128-bit identifier, laid out in memory as the host stores it:
// a 32-bit, two 16-bit fields and eight bytes.

#include <cstdint>
#include <cstring>

struct guid {
    std::uint32_t data1 = 0;     ///< first field, stored little-endian
    std::uint16_t data2 = 0;     ///< second field, stored little-endian
    std::uint16_t data3 = 0;     ///< third field, stored little-endian
    std::uint8_t data4[8] = {};  ///< last eight bytes, stored as they stand

    /// Two identifiers are equal when every field is.
    friend bool operator==(const guid& a, const guid& b) {
        return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && std::memcmp(a.data4, b.data4, 8) == 0;
    }
};

static_assert(sizeof(guid) == 16, "a guid is sixteen bytes without padding");

/// The all-zero identifier, given for anything that has none.
inline constexpr guid null_guid{};

/// Writes the sixteen bytes of the stored form (little-endian fields, then data4).
void guid_to_bytes(const guid& g, std::uint8_t out[16]);
/// Reads the sixteen bytes of the stored form.
guid guid_from_bytes(const std::uint8_t in[16]);
