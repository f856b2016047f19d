// Loads a module as MATLAB does: LoadLibrary by file name, mexFunction by
// name.  Returns null (after saying why on stderr) when either fails; the
// module into `loaded` where that is not null.
#ifndef KORVANEL_TESTS_WINE_LOAD_MODULE_H
#define KORVANEL_TESTS_WINE_LOAD_MODULE_H

#include <windows.h>

#include <stdio.h>

#include "recording_host.h"

inline MexFunction loadMexFunction(const char* path, HMODULE* loaded = nullptr) {
    HMODULE module = LoadLibraryA(path);
    if (loaded != nullptr) *loaded = module;
    if (module == nullptr) {
        fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
        return nullptr;
    }
    auto fn = reinterpret_cast<MexFunction>(reinterpret_cast<void*>(GetProcAddress(module, "mexFunction")));
    if (fn == nullptr) fprintf(stderr, "%s exports no mexFunction\n", path);
    return fn;
}

#endif
