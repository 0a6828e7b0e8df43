// Pictures of the preferences page as foo_dsp_merivane.dll renders it: the
// page is created by the DLL's own service in a top-level window, painted, and
// its client area copied into a 24-bit BMP in the current directory, one per
// state. tools/page-screenshots runs this under Xvfb and makes PNGs of them.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "player_api/ui_services.h"
#include "tests/menu/test_host.h"
#include "tests/win32_host/loaded_component.h"

namespace {

// One picture to take: the BMP's file name and the settings that differ from those at first start.
struct page_state {
    const char* file;
    std::vector<setting_value_pair> settings;
};

// Dispatches this thread's messages for about the given time, so that the page and its controls
// get to paint. It polls with short sleeps because GetMessageW would block past the deadline once
// the queue is empty.
void pump_messages(DWORD milliseconds) {
    const DWORD until = GetTickCount() + milliseconds;
    // The signed difference survives the wrap of GetTickCount: with until at 5 and a count of
    // 0xFFFFFFFB the subtraction gives 10, so 10 ms remain.
    while (static_cast<LONG>(until - GetTickCount()) > 0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
}

// Copies the window's client area into a DIB section and writes file header, info header and
// pixels. It returns false when the copy fails, the picture is one flat colour, or the file cannot
// be opened, written or closed.
bool write_bmp(const char* file, HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    const int width = client.right, height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(window);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY) != FALSE;
    // GDI may batch the copy, so it is flushed before the pixels are read through `bits`.
    GdiFlush();
    // The bitmap leaves the DC before the DC is deleted, but is itself deleted only at the end,
    // because `bits` points into its memory.
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(window, screen);

    // BMP rows are padded to a multiple of 4 bytes: a width of 101 takes 303 bytes of pixels and a
    // row of 304.
    const DWORD row = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD image = row * static_cast<DWORD>(height);
    // A capture that missed the painting is one flat colour.
    const auto* pixels = static_cast<const std::uint8_t*>(bits);
    bool painted = false;
    // Each pixel is compared with the first one in memory, and the first difference ends both
    // loops.
    for (int y = 0; copied && !painted && y < height; ++y)
        for (int x = 0; !painted && x < width; ++x) painted = std::memcmp(pixels, pixels + y * row + x * 3, 3) != 0;
    BITMAPFILEHEADER header{};
    header.bfType = 0x4d42;  // "BM"
    // The pixels follow the two headers directly, since a 24-bit picture has no colour table.
    header.bfOffBits = sizeof header + sizeof info.bmiHeader;
    header.bfSize = header.bfOffBits + image;
    info.bmiHeader.biSizeImage = image;
    FILE* out = std::fopen(file, "wb");
    bool written = copied && painted && out;
    if (out) {
        written = written && std::fwrite(&header, sizeof header, 1, out) == 1 &&
                  std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
                  std::fwrite(bits, image, 1, out) == 1;
        // fclose stands first so that it runs even after a failed write. It also flushes, so an
        // error that shows only then still counts.
        written = std::fclose(out) == 0 && written;
    }
    DeleteObject(bitmap);
    return written;
}

}  // namespace

// Returns 1 when the DLL has no page or when a picture fails; a failed state does not keep the
// later ones from being tried.
int main() {
    test_host host;
    loaded_component dll(loaded_component::module_file(), host);
    auto* page_service = dll.service<preferences_page>(preferences_page_class);
    if (!page_service) {
        std::fprintf(stderr, "page_screenshot: the DLL offers no preferences page\n");
        return 1;
    }

    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"merivane_preferences";
    RegisterClassW(&wc);

    const page_state states[] = {
        {"page-first-opening.bmp", {}},
        {"page-crossfade.bmp", {{"mode", 1}, {"crossfade_ms", 2500}, {"seamless_test", 1}}},
        {"page-parameters.bmp",
         {{"no_overlap_seamless", 0},
          {"fadeout_curve", 2},
          {"fadeout_param", 50},
          {"fadein_curve", 1},
          {"fadein_param", 35}}},
    };
    int failures = 0;
    for (const page_state& state : states) {
        // The settings go in before the page is created, so that it opens showing them.
        dll.set_settings(state.settings);
        HWND frame =
            CreateWindowExW(0, wc.lpszClassName, L"Preferences: Merivane", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 0,
                            0, 640, 560, nullptr, nullptr, wc.hInstance, nullptr);
        HWND page = static_cast<HWND>(page_service->create_page(frame));
        if (!page) {
            std::fprintf(stderr, "page_screenshot: %s: the page was not created\n", state.file);
            ++failures;
            DestroyWindow(frame);
            continue;
        }
        // The frame fits the page, as the host's preferences window would hold it.
        RECT page_rect{};
        GetWindowRect(page, &page_rect);
        RECT frame_rect{0, 0, page_rect.right - page_rect.left, page_rect.bottom - page_rect.top};
        // The rectangle grows outwards from a client area at 0,0, so left and top turn negative
        // and the outer size is right - left by bottom - top.
        AdjustWindowRectEx(&frame_rect, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, FALSE, 0);
        SetWindowPos(frame, HWND_TOP, 0, 0, frame_rect.right - frame_rect.left, frame_rect.bottom - frame_rect.top,
                     SWP_NOMOVE);
        ShowWindow(page, SW_SHOW);
        ShowWindow(frame, SW_SHOW);
        UpdateWindow(frame);
        pump_messages(500);
        // The picture is read from the window itself, so the page and all its children are
        // repainted at once before the copy.
        RedrawWindow(page, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        pump_messages(200);
        if (write_bmp(state.file, page)) {
            std::printf("page_screenshot: wrote %s\n", state.file);
        } else {
            std::fprintf(stderr, "page_screenshot: %s could not be written\n", state.file);
            ++failures;
        }
        DestroyWindow(frame);
    }
    return failures ? 1 : 0;
}
