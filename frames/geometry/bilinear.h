/* Bilinear values on a grid of samples (an image, a depth frame, a view):
 * one rule, with one order of arithmetic, for every sampler of the scan,
 * so that a value read one place at a time and kLanes at a time is the
 * same to the bit.  Nothing here blocks or fails. */
#ifndef KORVANEL_FRAMES_BILINEAR_H
#define KORVANEL_FRAMES_BILINEAR_H

#include <cmath>

/* The value at (wu, wv) (each 0..1) between four samples into `value`:
 * a at the corner, b one along, c one down, d one along and down; doubles
 * or DoubleLanes (support/lanes.h), each lane as the double alone.  (By
 * reference: a vector of lanes passed by value would take an ABI of its
 * own in the build for any processor.) */
template <typename T>
__attribute__((always_inline)) inline void bilinearMix(const T& a, const T& b, const T& c, const T& d, const T& wu,
                                                       const T& wv, T& value) {
    value = (a * (1.0 - wu) + b * wu) * (1.0 - wv) + (c * (1.0 - wu) + d * wu) * wv;
}

/* The values of a grid of `columns` x `rows` points, kValues floats a
 * point row by row, at (u, v) in points, each bilinear among the four
 * points around it, into `value` (kValues doubles, the caller's); false
 * where (u, v) is not inside the grid's last row and column (NaN is not)
 * or a value is NaN. */
template <int kValues>
inline bool bilinearValues(const float* grid, int columns, int rows, double u, double v, double* value) {
    if (!(u >= 0 && v >= 0 && u < columns - 1 && v < rows - 1)) return false;
    const int u0 = static_cast<int>(u), v0 = static_cast<int>(v);
    const double wu = u - u0, wv = v - v0;
    const float* at = grid + kValues * (v0 * columns + u0);
    for (int k = 0; k < kValues; ++k) {
        const double a = at[k], b = at[kValues + k], c = at[kValues * columns + k], d = at[kValues * (columns + 1) + k];
        bilinearMix(a, b, c, d, wu, wv, value[k]);
    }
    for (int k = 0; k < kValues; ++k) {
        if (std::isnan(value[k])) return false;
    }
    return true;
}

#endif
