// Our stand-in for the host's shared library: UTF-8 in, wide Win32 calls out.
#define MERIVANE_SHARED_EXPORTS
#include <cstring>
#include <string>

#include "player_api/shared_api.h"

namespace {

std::wstring widen(const char* text) {
    if (!text) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
    wide.resize(static_cast<std::size_t>(n - 1));
    return wide;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

}  // namespace

// These are C entries called from other modules: no exception may leave them
// (each module unwinds only its own frames), so a failed allocation is a failed call.

extern "C" BOOL uSetDlgItemText(HWND dialog, int id, const char* text) {
    try {
        return SetDlgItemTextW(dialog, id, widen(text).c_str());
    } catch (...) {
        return FALSE;
    }
}

extern "C" LRESULT uSendDlgItemMessageText(HWND dialog, int id, UINT message, WPARAM wparam, const char* text) {
    try {
        const std::wstring wide = widen(text);
        return SendDlgItemMessageW(dialog, id, message, wparam, reinterpret_cast<LPARAM>(wide.c_str()));
    } catch (...) {
        return 0;
    }
}

extern "C" BOOL uFormatSystemErrorMessage(char* out, std::size_t out_size, std::uint32_t code) {
    if (!out || out_size == 0) return FALSE;
    out[0] = '\0';
    wchar_t* wide = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&wide), 0, nullptr);
    if (n == 0 || !wide) return FALSE;
    std::string utf8;
    try {
        std::wstring text(wide, n);
        LocalFree(wide);
        wide = nullptr;
        // The system ends its texts with a line break, which a message shown in one line must not carry.
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
        utf8 = narrow(text);
    } catch (...) {
        if (wide) LocalFree(wide);
        return FALSE;
    }
    // A text longer than the buffer is cut at a character boundary, never inside a UTF-8 sequence.
    if (utf8.size() >= out_size) {
        std::size_t cut = out_size - 1;
        while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
        utf8.resize(cut);
    }
    std::memcpy(out, utf8.c_str(), utf8.size() + 1);
    return TRUE;
}
