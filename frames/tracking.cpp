#include "tracking.h"

#include <math.h>
#include <string.h>

#include <limits>

#include "depth_reading.h"
#include "parallel_tasks.h"

namespace {

// Coarse (a quarter of the pixels each way) to fine (a half).
constexpr int kLevels = 2;
constexpr int kLevelStride[kLevels] = {4, 2};
constexpr int kLevelIterations[kLevels] = {5, 6};
constexpr double kMatchDistance[kLevels] = {0.10, 0.05};  // metres
constexpr double kMatchCosine = 0.707;                     // normals within 45 degrees
// Neighbouring points further apart (metres) are on two surfaces, not one.
constexpr double kEdgeJump = 0.05;
constexpr int kFrameNormalStep = 2;
// The depth is smoothed over kSmoothRadius pixels each way, among readings
// within kEdgeJump of the pixel's own (an edge stays).
constexpr int kSmoothRadius = 3;
// A frame counts as lost when less than this share of its points landing
// on the model match it, fewer than kLeastReadings match, the residual is
// larger, or the motion is more than a hand moves a sensor in a frame.
constexpr double kLeastMatched = 0.5;
constexpr double kLargestResidual = 0.02;         // metres, root mean square
constexpr double kLargestStep = 0.15;             // metres
constexpr double kLargestTurn = 15 * kPi / 180;  // radians
// Bands of rows each task sums on its own, added in order: the sums are
// the same whatever the thread count.
constexpr int kBands = 16;
// The unknowns: a small rotation and a translation.
constexpr int kUnknowns = 6;
constexpr int kUpperTriangle = kUnknowns * (kUnknowns + 1) / 2;

struct SmoothJob {
    const double* depth;
    double* smoothed;
};

void smoothRow(int v, void* context) {
    const SmoothJob& job = *static_cast<SmoothJob*>(context);
    const double jump = kEdgeJump / kMetresPerMillimetre;
    for (int u = 0; u < kFrameColumns; ++u) {
        const double centre = job.depth[v * kFrameColumns + u];
        double sum = 0;
        int n = 0;
        for (int dv = -kSmoothRadius; dv <= kSmoothRadius && centre > 0; ++dv) {
            const int r = v + dv;
            if (r < 0 || r >= kFrameRows) continue;
            for (int du = -kSmoothRadius; du <= kSmoothRadius; ++du) {
                const int c = u + du;
                if (c < 0 || c >= kFrameColumns) continue;
                const double d = job.depth[r * kFrameColumns + c];
                if (d > 0 && fabs(d - centre) < jump) sum += d, ++n;
            }
        }
        job.smoothed[v * kFrameColumns + u] = n > 0 ? sum / n : 0;
    }
}

// Normals of a grid of points from their neighbours `step` to the right
// and below, turned toward the camera (-z); NaN at edges (neighbours more
// than kEdgeJump apart) and where a neighbour is missing.
void gridNormals(const std::vector<float>& points, int columns, int rows, int step, std::vector<float>& normals) {
    normals.assign(points.size(), std::numeric_limits<float>::quiet_NaN());
    for (int r = 0; r + step < rows; ++r) {
        for (int c = 0; c + step < columns; ++c) {
            const float* p = &points[3 * (r * columns + c)];
            const float* right = p + 3 * step;
            const float* down = p + 3 * step * columns;
            if (std::isnan(p[2]) || std::isnan(right[2]) || std::isnan(down[2])) continue;
            const Vec3 a = {right[0] - p[0], right[1] - p[1], right[2] - p[2]};
            const Vec3 b = {down[0] - p[0], down[1] - p[1], down[2] - p[2]};
            if (norm(a) > step * kEdgeJump || norm(b) > step * kEdgeJump) continue;  // an edge is no surface
            Vec3 n = cross(b, a);
            const double length = norm(n);
            if (length == 0) continue;
            n = (1 / length) * n;
            if (n.z > 0) n = -1 * n;
            float* out = &normals[3 * (r * columns + c)];
            out[0] = static_cast<float>(n.x), out[1] = static_cast<float>(n.y), out[2] = static_cast<float>(n.z);
        }
    }
}

// The frame's points and normals (depth camera coordinates) at a stride.
void framePoints(const CameraModel& model, const double* depth, int stride, TrackingScratch& s) {
    const int columns = kFrameColumns / stride, rows = kFrameRows / stride;
    s.points.assign(3 * columns * rows, std::numeric_limits<float>::quiet_NaN());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const double z = depth[(r * stride) * kFrameColumns + c * stride] * kMetresPerMillimetre;
            if (!usableReading(z)) continue;
            const Vec3 p = z * pixelRay(model.depth, c * stride, r * stride);
            float* out = &s.points[3 * (r * columns + c)];
            out[0] = static_cast<float>(p.x), out[1] = static_cast<float>(p.y), out[2] = static_cast<float>(p.z);
        }
    }
    gridNormals(s.points, columns, rows, kFrameNormalStep, s.normals);
}

// The point-to-plane normal equations of one band of rows, and what it
// matched.
struct NormalEquations {
    double a[kUpperTriangle];  // upper triangle, row by row
    double b[kUnknowns];
    double squares;
    int matched;
    int eligible;  // frame points that landed on the model
};

struct IcpJob {
    const ModelView* view;
    const TrackingScratch* scratch;
    double camera[4];
    RigidPose estimate;
    RigidPose modelToView;
    int columns, rows;
    double matchDistance;
    NormalEquations bands[kBands];
};

void icpTask(int band, void* context) {
    IcpJob& job = *static_cast<IcpJob*>(context);
    NormalEquations& s = job.bands[band];
    memset(&s, 0, sizeof s);
    const int from = job.rows * band / kBands, to = job.rows * (band + 1) / kBands;
    for (int r = from; r < to; ++r) {
        for (int c = 0; c < job.columns; ++c) {
            const float* sp = &job.scratch->points[3 * (r * job.columns + c)];
            const float* sn = &job.scratch->normals[3 * (r * job.columns + c)];
            if (std::isnan(sn[0])) continue;
            const Vec3 p = transformPoint(job.estimate, {sp[0], sp[1], sp[2]});
            const Vec3 n = rotateVector(job.estimate, {sn[0], sn[1], sn[2]});
            const Vec3 inView = transformPoint(job.modelToView, p);
            if (inView.z <= 0) continue;
            double pu, pv;
            int u, v;
            projectPoint(job.camera, inView, pu, pv);
            if (!nearestPixel(pu, pv, kViewColumns, kViewRows, u, v)) continue;
            const float* mp = &job.view->points[3 * (v * kViewColumns + u)];
            const float* mn = &job.view->normals[3 * (v * kViewColumns + u)];
            if (std::isnan(mn[0])) continue;
            ++s.eligible;
            const Vec3 q = {mp[0], mp[1], mp[2]}, m = {mn[0], mn[1], mn[2]};
            if (norm(p - q) > job.matchDistance || dot(n, m) < kMatchCosine) continue;
            const double residual = dot(m, p - q);
            const Vec3 w = cross(p, m);
            const double j[kUnknowns] = {w.x, w.y, w.z, m.x, m.y, m.z};
            int k = 0;
            for (int a = 0; a < kUnknowns; ++a) {
                for (int b = a; b < kUnknowns; ++b) s.a[k++] += j[a] * j[b];
                s.b[a] -= j[a] * residual;
            }
            s.squares += residual * residual;
            ++s.matched;
        }
    }
}

// Solves the normal equations (upper triangle given) by Cholesky; false
// when they are not positive definite (too little constrains the motion).
bool solveNormalEquations(const double* upper, const double* b, double* x) {
    double m[kUnknowns][kUnknowns], l[kUnknowns][kUnknowns] = {};
    int k = 0;
    for (int i = 0; i < kUnknowns; ++i) {
        for (int j = i; j < kUnknowns; ++j) m[i][j] = m[j][i] = upper[k++];
    }
    for (int i = 0; i < kUnknowns; ++i) {
        for (int j = 0; j <= i; ++j) {
            double sum = m[i][j];
            for (int p = 0; p < j; ++p) sum -= l[i][p] * l[j][p];
            if (i == j) {
                if (!(sum > 1e-12)) return false;
                l[i][i] = sqrt(sum);
            } else {
                l[i][j] = sum / l[j][j];
            }
        }
    }
    double y[kUnknowns];
    for (int i = 0; i < kUnknowns; ++i) {
        double sum = b[i];
        for (int p = 0; p < i; ++p) sum -= l[i][p] * y[p];
        y[i] = sum / l[i][i];
    }
    for (int i = kUnknowns - 1; i >= 0; --i) {
        double sum = y[i];
        for (int p = i + 1; p < kUnknowns; ++p) sum -= l[p][i] * x[p];
        x[i] = sum / l[i][i];
    }
    return true;
}

}  // namespace

bool trackFrame(const CameraModel& model, const ModelView& view, const double* rawDepth, const RigidPose& start,
                TrackingScratch& scratch, RigidPose& pose) {
    scratch.smoothed.resize(kFramePixels);
    SmoothJob smoothing{rawDepth, scratch.smoothed.data()};
    runTasks(kFrameRows, smoothRow, &smoothing);
    RigidPose estimate = start;
    IcpJob job;
    job.view = &view;
    job.scratch = &scratch;
    viewCamera(model, job.camera);
    job.modelToView = inversePose(view.pose);
    NormalEquations total = {};
    for (int level = 0; level < kLevels; ++level) {
        framePoints(model, scratch.smoothed.data(), kLevelStride[level], scratch);
        job.columns = kFrameColumns / kLevelStride[level];
        job.rows = kFrameRows / kLevelStride[level];
        job.matchDistance = kMatchDistance[level];
        for (int iteration = 0; iteration < kLevelIterations[level]; ++iteration) {
            job.estimate = estimate;
            runTasks(kBands, icpTask, &job);
            total = NormalEquations{};
            for (const NormalEquations& s : job.bands) {
                for (int k = 0; k < kUpperTriangle; ++k) total.a[k] += s.a[k];
                for (int k = 0; k < kUnknowns; ++k) total.b[k] += s.b[k];
                total.squares += s.squares;
                total.matched += s.matched;
                total.eligible += s.eligible;
            }
            double xi[kUnknowns];
            if (total.matched < kUnknowns || !solveNormalEquations(total.a, total.b, xi)) return false;
            estimate = composePoses(poseFromTwist(xi), estimate);
        }
    }
    if (total.matched < kLeastReadings || total.matched < kLeastMatched * total.eligible ||
        sqrt(total.squares / total.matched) > kLargestResidual ||
        norm(poseOrigin(estimate) - poseOrigin(start)) > kLargestStep || turnBetween(estimate, start) > kLargestTurn) {
        return false;
    }
    pose = estimate;
    return true;
}
