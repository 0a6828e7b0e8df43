#pragma once
// Output files are written under a temporary name beside their final one and
// renamed when the whole run is done (see pending_outputs). Until then they are
// listed here, with the folders made for them, so that an interrupt (Ctrl-C,
// SIGTERM), a closed pipe or any other signal that ends the run removes them
// instead of leaving half a mix.

#include <string>

/// Installs, once, the handlers that remove listed files on every signal that ends the run (those not ignored).
void remove_temp_files_on_signal();
/// Lists `path` (a file, or an empty folder made for outputs) for removal on a signal.
void list_temp_file(const std::string& path);
/// Tells that the listed `path` now exists; removes it again when a signal is already removing the list.
void made_temp_file(const std::string& path);
/// Takes `path` off the list (renamed or removed).
void unlist_temp_file(const std::string& path);
