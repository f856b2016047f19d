/* A DLL's exported function as a typed pointer, for the calls the Windows
 * builds bind when they first need them. */
#ifndef KORVANEL_PLATFORM_WINDOWS_BOUND_CALL_H
#define KORVANEL_PLATFORM_WINDOWS_BOUND_CALL_H

#include <windows.h>

/* The function `name` of `dll` as a Function pointer, or null when the DLL
 * has none.  Does not block.  (Through void (*)(), the one function type
 * every other converts from without a warning.) */
template <typename Function>
Function boundCall(HMODULE dll, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
}

#endif
