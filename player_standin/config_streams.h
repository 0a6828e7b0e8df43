#pragma once
// The player's side of the settings streams: in-memory writer and reader.

#include <cstdint>
#include <vector>

#include "player_api/streams.h"

/// Collects written bytes in memory.
class memory_config_writer final : public config_writer {
public:
    void write(const void* bytes, std::size_t n, abort_callback& abort) override;
    /// Everything written so far.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

/// Reads from a byte buffer it owns.
class memory_config_reader final : public config_reader {
public:
    explicit memory_config_reader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    memory_config_reader(const void* bytes, std::size_t n);

    std::size_t read(void* bytes, std::size_t n, abort_callback& abort) override;
    void read_exact(void* bytes, std::size_t n, abort_callback& abort) override;
    void skip(std::size_t n, abort_callback& abort) override;

    /// Bytes not yet read.
    std::size_t remaining() const { return bytes_.size() - pos_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};
