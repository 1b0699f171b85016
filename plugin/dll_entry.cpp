// The library entry point. Loading and unloading have nothing of the module's
// own to set up or tear down; the C library routines that the module needs,
// as it links no C runtime, are platform/crt_win32_x86.cpp's (in the ARM64
// module, platform/crt_win32_arm64.cpp's).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllEntry(HINSTANCE, DWORD, LPVOID) { return TRUE; }
