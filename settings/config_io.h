#pragma once
// The stored form of all settings: one record per setting (16-byte GUID,
// 4-byte little-endian size, value), newest setting first, no header.

#include <cstddef>

#include "player_api/streams.h"

/// How a load went, for a host that tells its user about a damaged file. The load itself
/// behaves the same with or without it.
struct config_load_report {
    std::size_t records = 0;           ///< whole records read, of registered settings or not
    std::size_t bytes_read = 0;        ///< bytes taken from the stream when the load stopped
    bool cut_short = false;            ///< the stream ended inside a record
    std::size_t cut_record_at = 0;     ///< byte offset at which the cut record begins
    std::size_t cut_record_index = 0;  ///< 1 for the first record of the stream
};

/// Writes a record for every registered setting.
void save_config(config_writer& writer, abort_callback& abort);
/// Reads records and sets the settings they name; see the component notes for the failure rules.
/// A `report`, when given, is filled in also when the load ends with the stream's error.
void load_config(config_reader& reader, abort_callback& abort, config_load_report* report = nullptr);
