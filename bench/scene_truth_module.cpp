// What the tracking benchmark compares a scan with: the synthetic room's
// true surfaces, samples of what a path saw of them, and the distance from
// points to a mesh.  Inputs are the benchmark's own, unchecked beyond their
// shapes.
//   d = korvanel_scene_truth(1, points)                 each point's distance
//       to the room's true surfaces (N x 3 in, N x 1 out, metres)
//   p = korvanel_scene_truth(2, poses, model, step)     the true surface at
//       every step-th pixel (both ways) of each pose's true depth frame:
//       poses K x 8 (groundtruth.txt's rows), model the camera model's 20
//       values; M x 3 points, the first camera's coordinates
//   d = korvanel_scene_truth(3, vertices, faces, points, reach)   each
//       point's distance to the mesh (faces 1-based), Inf beyond reach

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "gateway_inputs.h"
#include "scenes/synthetic_room.h"

namespace {

Vec3 row(const double* a, size_t rows, size_t k) { return {a[k], a[k + rows], a[k + 2 * rows]}; }

mxArray* column(const std::vector<double>& values) {
    mxArray* out = mxCreateDoubleMatrix_700(static_cast<int>(values.size()), 1, KORVANEL_MX_REAL);
    std::copy(values.begin(), values.end(), mxGetPr(out));
    return out;
}

mxArray* points(const std::vector<Vec3>& values) {
    const size_t n = values.size();
    mxArray* out = mxCreateDoubleMatrix_700(static_cast<int>(n), 3, KORVANEL_MX_REAL);
    double* p = mxGetPr(out);
    for (size_t k = 0; k < n; ++k) p[k] = values[k].x, p[k + n] = values[k].y, p[k + 2 * n] = values[k].z;
    return out;
}

std::vector<Vec3> trueSamples(const double* poses, size_t count, const CameraModel& model, int step) {
    std::vector<Vec3> out;
    std::vector<double> depth(kFramePixels);
    const RigidPose depthToColour = depthToColourPose(model);
    for (size_t k = 0; k < count; ++k) {
        RigidPose pose;
        const double q[4] = {poses[k + 4 * count], poses[k + 5 * count], poses[k + 6 * count], poses[k + 7 * count]};
        rotationFromQuaternion(q, pose.rotation);
        for (int a = 0; a < 3; ++a) pose.translation[a] = poses[k + (1 + a) * count];
        renderRoomTruth(pose, model, depth.data());
        const RigidPose depthPose = composePoses(pose, depthToColour);
        for (int v = 0; v < kFrameRows; v += step) {
            for (int u = 0; u < kFrameColumns; u += step) {
                const double z = depth[v * kFrameColumns + u] / 1000;
                if (z == 0) continue;
                const Vec3 p = {z * (u - model.depth[2]) / model.depth[0], z * (v - model.depth[3]) / model.depth[1],
                                z};
                out.push_back(transformPoint(depthPose, p));
            }
        }
    }
    return out;
}

// The closest point of triangle abc to p (Ericson, Real-Time Collision
// Detection, 5.1.5), as its distance.
double triangleDistance(Vec3 p, Vec3 a, Vec3 b, Vec3 c) {
    const Vec3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return norm(ap);
    const Vec3 bp = p - b;
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return norm(bp);
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return norm(p - (a + (d1 / (d1 - d3)) * ab));
    const Vec3 cp = p - c;
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return norm(cp);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return norm(p - (a + (d2 / (d2 - d6)) * ac));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        return norm(p - (b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b)));
    }
    const double denominator = 1 / (va + vb + vc);
    return norm(p - (a + (vb * denominator) * ab + (vc * denominator) * ac));
}

// A cell of a grid `reach` wide, as one number (cells within 2^20 of the
// origin either way).
int64_t cellKey(long x, long y, long z) {
    const int64_t offset = 1 << 20;
    return ((x + offset) << 42) | ((y + offset) << 21) | (z + offset);
}
long cellOf(double x, double reach) { return lround(floor(x / reach)); }

std::vector<double> meshDistances(const double* vertices, size_t vertexCount, const double* faces, size_t faceCount,
                                  const double* query, size_t queryCount, double reach) {
    auto vertex = [&](size_t face, int corner) {
        return row(vertices, vertexCount, static_cast<size_t>(faces[face + corner * faceCount]) - 1);
    };
    // Each face in every cell its bounding box touches, sorted by cell.
    std::vector<std::pair<int64_t, uint32_t>> cells;
    for (size_t f = 0; f < faceCount; ++f) {
        const Vec3 a = vertex(f, 0), b = vertex(f, 1), c = vertex(f, 2);
        const long x0 = cellOf(std::min({a.x, b.x, c.x}), reach), x1 = cellOf(std::max({a.x, b.x, c.x}), reach);
        const long y0 = cellOf(std::min({a.y, b.y, c.y}), reach), y1 = cellOf(std::max({a.y, b.y, c.y}), reach);
        const long z0 = cellOf(std::min({a.z, b.z, c.z}), reach), z1 = cellOf(std::max({a.z, b.z, c.z}), reach);
        for (long x = x0; x <= x1; ++x) {
            for (long y = y0; y <= y1; ++y) {
                for (long z = z0; z <= z1; ++z) cells.push_back({cellKey(x, y, z), static_cast<uint32_t>(f)});
            }
        }
    }
    std::sort(cells.begin(), cells.end());
    std::vector<double> out(queryCount, INFINITY);
    for (size_t k = 0; k < queryCount; ++k) {
        const Vec3 p = row(query, queryCount, k);
        const long cx = cellOf(p.x, reach), cy = cellOf(p.y, reach), cz = cellOf(p.z, reach);
        // A face within reach touches one of the 27 cells around p's.
        for (long x = cx - 1; x <= cx + 1; ++x) {
            for (long y = cy - 1; y <= cy + 1; ++y) {
                for (long z = cz - 1; z <= cz + 1; ++z) {
                    const int64_t key = cellKey(x, y, z);
                    auto it = std::lower_bound(cells.begin(), cells.end(), std::make_pair(key, uint32_t(0)));
                    for (; it != cells.end() && it->first == key; ++it) {
                        const size_t f = it->second;
                        out[k] = std::min(out[k], triangleDistance(p, vertex(f, 0), vertex(f, 1), vertex(f, 2)));
                    }
                }
            }
        }
        if (out[k] > reach) out[k] = INFINITY;
    }
    return out;
}

}  // namespace

extern "C" KORVANEL_MEX_EXPORT void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const int job = nrhs > 0 && isRealDouble(prhs[0]) ? static_cast<int>(*mxGetPr(prhs[0])) : 0;
    if (job == 1 && nrhs == 2 && mxGetN(prhs[1]) == 3) {
        const size_t n = mxGetM(prhs[1]);
        std::vector<double> d(n);
        for (size_t k = 0; k < n; ++k) {
            const Vec3 p = row(mxGetPr(prhs[1]), n, k);
            const double point[3] = {p.x, p.y, p.z};
            d[k] = roomSurfaceDistance(point);
        }
        plhs[0] = column(d);
        return;
    }
    CameraModel model;
    if (job == 2 && nrhs == 4 && mxGetN(prhs[1]) == 8 && cameraModelInput(prhs[2], model)) {
        plhs[0] = points(trueSamples(mxGetPr(prhs[1]), mxGetM(prhs[1]), model, static_cast<int>(*mxGetPr(prhs[3]))));
        return;
    }
    if (job == 3 && nrhs == 5 && mxGetN(prhs[1]) == 3 && mxGetN(prhs[2]) == 3 && mxGetN(prhs[3]) == 3) {
        plhs[0] = column(meshDistances(mxGetPr(prhs[1]), mxGetM(prhs[1]), mxGetPr(prhs[2]), mxGetM(prhs[2]),
                                       mxGetPr(prhs[3]), mxGetM(prhs[3]), *mxGetPr(prhs[4])));
        return;
    }
    raiseHelperError("Korvanel:bench", "korvanel_scene_truth(1, points), (2, poses, model, step) or "
                                       "(3, vertices, faces, points, reach)");
}
