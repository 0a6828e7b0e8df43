#pragma once
// The UTF-8 helpers the host exports from its shared library. The component
// imports them; the player side provides them.

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#ifdef MERIVANE_SHARED_EXPORTS
#define MERIVANE_SHARED_API extern "C" __declspec(dllexport)
#else
#define MERIVANE_SHARED_API extern "C" __declspec(dllimport)
#endif

/// Sets the text of dialog item `id` from UTF-8 `text`; true on success.
MERIVANE_SHARED_API BOOL uSetDlgItemText(HWND dialog, int id, const char* text);
/// Sends `message` to dialog item `id` with `text` (UTF-8) converted to UTF-16 as lparam.
MERIVANE_SHARED_API LRESULT uSendDlgItemMessageText(HWND dialog, int id, UINT message, WPARAM wparam, const char* text);
/// Writes the system's UTF-8 text for error `code` into `out` (NUL-terminated, at most
/// `out_size` bytes); false when the system has no text for it.
MERIVANE_SHARED_API BOOL uFormatSystemErrorMessage(char* out, std::size_t out_size, std::uint32_t code);
#endif
