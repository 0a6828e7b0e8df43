#pragma once
// The stored form of all settings: one record per setting (16-byte GUID,
// 4-byte little-endian size, value), newest setting first, no header.

#include "player_api/streams.h"

/// Writes a record for every registered setting.
void save_config(config_writer& writer, abort_callback& abort);
/// Reads records and sets the settings they name; see the component notes for the failure rules.
void load_config(config_reader& reader, abort_callback& abort);
