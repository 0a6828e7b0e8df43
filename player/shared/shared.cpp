// Our stand-in for the host's shared library: UTF-8 in, wide Win32 calls out.
#define MERIVANE_SHARED_EXPORTS
#include "host/shared_api.h"

#include <string>

namespace {

std::wstring widen(const char* text) {
    if (!text) return {};
    // The length -1 makes the count include the terminating null: "abc" gives n = 4, and the final
    // resize drops the null to leave 3 characters.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
    wide.resize(static_cast<std::size_t>(n - 1));
    return wide;
}

}  // namespace

extern "C" BOOL uSetDlgItemText(HWND dialog, int id, const char* text) {
    return SetDlgItemTextW(dialog, id, widen(text).c_str());
}

extern "C" LRESULT uSendDlgItemMessageText(HWND dialog, int id, UINT message, WPARAM wparam, const char* text) {
    // The named string keeps the buffer alive until the synchronous send returns.
    const std::wstring wide = widen(text);
    return SendDlgItemMessageW(dialog, id, message, wparam, reinterpret_cast<LPARAM>(wide.c_str()));
}

extern "C" BOOL uFormatSystemErrorMessage(char* out, std::size_t out_size, std::uint32_t code) {
    if (!out || out_size == 0) return FALSE;
    wchar_t* wide = nullptr;
    // The system allocates the buffer, which is why it goes back through LocalFree once copied.
    // Ignoring inserts leaves placeholders such as %1 in the text, as no arguments are supplied
    // for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&wide), 0, nullptr);
    if (n == 0 || !wide) return FALSE;
    std::wstring text(wide, n);
    LocalFree(wide);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out, static_cast<int>(out_size), nullptr,
                                          nullptr);
    // A message that does not fit in out_size bytes converts to 0; out is then emptied, since it
    // may hold a partial text without a terminator.
    if (bytes <= 0) {
        out[0] = '\0';
        return FALSE;
    }
    return TRUE;
}
