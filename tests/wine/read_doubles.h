// What the Linux side writes for a Windows test host to check against: a
// file of doubles, read whole, and taken from in order.
#ifndef KORVANEL_TESTS_WINE_READ_DOUBLES_H
#define KORVANEL_TESTS_WINE_READ_DOUBLES_H

#include <stdio.h>

#include <vector>

// Every double in the file at `path` appended to `out`; false when it
// cannot be opened.
inline bool readDoubles(const char* path, std::vector<double>& out) {
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return false;
    double v;
    while (fread(&v, sizeof v, 1, f) == 1) out.push_back(v);
    fclose(f);
    return true;
}

// The doubles read, taken from in order: take(n, out) gives the next n,
// false when fewer are left.
struct Reader {
    std::vector<double> values;
    size_t at = 0;
    bool take(size_t n, std::vector<double>& out) {
        if (at + n > values.size()) return false;
        out.assign(values.begin() + at, values.begin() + at + n);
        at += n;
        return true;
    }
};

#endif
