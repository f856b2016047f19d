#include "support/host_memory.h"

#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// A 32-bit process's user address space, no more than Windows gives one.
constexpr double kAddressSpace32 = 2147483648.0;

// Bytes of address space this process has mapped, from the kernel's count
// of its pages; 0 where that cannot be read.
double mappedBytes() {
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long pages = 0;
    const bool read = fscanf(statm, "%lu", &pages) == 1;
    fclose(statm);
    return read ? static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) : 0;
}
#endif

}  // namespace

double hostMemoryBytes() {
#ifdef _WIN32
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    const double space = static_cast<double>(status.ullAvailVirtual);
    const double physical = static_cast<double>(status.ullTotalPhys);
    return space < physical ? space : physical;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    double bytes = pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0;
    double space = sizeof(void*) == 4 ? kAddressSpace32 : -1;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const double limited = static_cast<double>(limit.rlim_cur);
        space = space < 0 || limited < space ? limited : space;
    }
    if (space >= 0) {
        const double free = space - mappedBytes();
        const double left = free > 0 ? free : 0;
        bytes = bytes > 0 && bytes < left ? bytes : left;
    }
    return bytes;
#endif
}
