/*
 * Converts identifiers to and from their sixteen stored bytes, using shifts so that the result
 * does not depend on the machine's byte order.
 */
#include "player_api/guid.h"

void guid_to_bytes(const guid& g, std::uint8_t out[16]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(g.data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[4 + i] = static_cast<std::uint8_t>(g.data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) out[6 + i] = static_cast<std::uint8_t>(g.data3 >> (8 * i));
    std::memcpy(out + 8, g.data4, 8);
}

guid guid_from_bytes(const std::uint8_t in[16]) {
    guid g;
    // Relies on data1 starting at zero; bytes 78 56 34 12 give 0x12345678.
    for (int i = 0; i < 4; ++i) g.data1 |= std::uint32_t{in[i]} << (8 * i);
    g.data2 = static_cast<std::uint16_t>(in[4] | in[5] << 8);
    g.data3 = static_cast<std::uint16_t>(in[6] | in[7] << 8);
    std::memcpy(g.data4, in + 8, 8);
    return g;
}
