/*
 * Adds each face's cross product into the sums of its three corners, then scales every sum to unit
 * length, so the output array doubles as the accumulator.
 */
#include "geometry/mesh_normals.h"

#include <math.h>

const float kNoNormal[3] = {0.0f, 0.0f, -1.0f};

void vertexNormals(const double* vertices, size_t vertexCount, const uint32_t* faces, size_t faceCount,
                   float* normals) {
    // Summed in the output itself: a vertex has a handful of faces, and
    // floats hold their sum to far better than a degree.
    for (size_t i = 0; i < 3 * vertexCount; ++i) normals[i] = 0.0f;
    for (size_t f = 0; f < faceCount; ++f) {
        const uint32_t* corner = faces + 3 * f;
        const double* a = vertices + 3 * static_cast<size_t>(corner[0]);
        const double* b = vertices + 3 * static_cast<size_t>(corner[1]);
        const double* c = vertices + 3 * static_cast<size_t>(corner[2]);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1); swapping two corners turns the normal
        // round.
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (int k = 0; k < 3; ++k) {
            float* sum = normals + 3 * static_cast<size_t>(corner[k]);
            for (int j = 0; j < 3; ++j) sum[j] += static_cast<float>(n[j]);
        }
    }
    for (size_t i = 0; i < vertexCount; ++i) {
        float* s = normals + 3 * i;
        const double length = sqrt(double(s[0]) * s[0] + double(s[1]) * s[1] + double(s[2]) * s[2]);
        // A sum of zero, whether from no faces, faces without area or normals that cancel, takes
        // the fallback instead of a division by zero; a NaN length fails the test too.
        for (int k = 0; k < 3; ++k) s[k] = length > 0 ? static_cast<float>(s[k] / length) : kNoNormal[k];
    }
}
