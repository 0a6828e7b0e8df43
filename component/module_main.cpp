// The library's own start: the runtime has constructed the statics (and with
// them every registration) before this runs.
#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // No per-thread work: spare the loader the thread attach and detach calls.
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
