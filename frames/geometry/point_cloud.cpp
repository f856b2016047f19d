#include "geometry/point_cloud.h"

#include <math.h>
#include <string.h>

#include "geometry/colour_sample.h"
#include "geometry/frame_grid.h"
#include "support/parallel_tasks.h"

CameraModel cameraModelFromValues(const double* values) {
    CameraModel m;
    memcpy(m.depth, values, sizeof m.depth);
    memcpy(m.colour, values + 4, sizeof m.colour);
    memcpy(m.rotation, values + 8, sizeof m.rotation);
    memcpy(m.translation, values + 17, sizeof m.translation);
    return m;
}

size_t countDepthReadings(const double* depth) {
    size_t n = 0;
    for (int k = 0; k < kFramePixels; ++k) n += depth[k] > 0;
    return n;
}

namespace {

constexpr double kMillimetre = 0.001;
constexpr double kMillimetresPerMetre = 1000;
const double kNoColour[kColourPlanes] = {0, 0, 0};

// The depth camera's rays turned into the colour camera's axes, R * ray,
// by parts: a column's share and a row's share of each component, in
// arrays of one component each so that a column's rows fill vector lanes.
struct TurnedRays {
    double column[3][kFrameColumns];  // R(:, 1) * rayX
    double row[3][kFrameRows];        // R(:, 2) * rayY
};

void turnRays(const CameraModel& m, const double* rayX, const double* rayY, TurnedRays& turned) {
    for (int a = 0; a < 3; ++a) {
        for (int u = 0; u < kFrameColumns; ++u) turned.column[a][u] = m.rotation[a] * rayX[u];
        for (int v = 0; v < kFrameRows; ++v) turned.row[a][v] = m.rotation[3 + a] * rayY[v];
    }
}

// Where the points on column u's rays at distances z[v] land in the colour
// camera: at[v] their colour pixel as the colour output orders them (row by
// row), or -1 outside the image, and zc[v] their distance along the colour
// camera's axis.  No branch, so the compiler runs it on vector lanes.
void landColumn(const CameraModel& m, const TurnedRays& turned, int u, const double* z, int32_t* at, double* zc) {
    const double* r = m.rotation;
    const double* t = m.translation;
    const double* c = m.colour;
    const double columnX = turned.column[0][u], columnY = turned.column[1][u], columnZ = turned.column[2][u];
    for (int v = 0; v < kFrameRows; ++v) {
        const double turnedX = columnX + turned.row[0][v] + r[6];
        const double turnedY = columnY + turned.row[1][v] + r[7];
        const double turnedZ = columnZ + turned.row[2][v] + r[8];
        zc[v] = z[v] * turnedZ + t[2];
        const double inverse = 1 / zc[v];
        const double uc = (z[v] * turnedX + t[0]) * inverse * c[0] + c[2];
        const double vc = (z[v] * turnedY + t[1]) * inverse * c[1] + c[3];
        // round(uc) in 0..639 exactly when uc is in (-0.5, 639.5); likewise vc.
        const bool inside = (uc > -0.5) & (uc < kFrameColumns - 0.5) & (vc > -0.5) & (vc < kFrameRows - 0.5) & (zc[v] > 0);
        const int landing = roundHalfUp(inside ? vc : 0) * kFrameColumns + roundHalfUp(inside ? uc : 0);
        at[v] = inside ? landing : -1;
    }
}

// The columns of the depth image one task lands or fills.
constexpr int kColumnsPerTask = 20;
constexpr int kColumnTasks = kFrameColumns / kColumnsPerTask;
static_assert(kFrameColumns % kColumnsPerTask == 0, "tasks cover the columns");

// One call's work, shared by its tasks: each task writes only its own
// columns (or, for the z-buffer, its own colour rows), so no two threads
// write one element, and every result is what one thread would give.
struct Job {
    const double* depth;
    const double* colour;
    const CameraModel* model;
    PointCloudScratch* scratch;
    double rayX[kFrameColumns], rayY[kFrameRows];
    TurnedRays turned;
    int32_t readings[kFrameColumns];    // per column
    size_t firstPoint[kFrameColumns];   // the column's first point index
    int rowBands;                       // z-buffer tasks
    // Outputs (any may be null).
    size_t points;
    double* xyz;
    uint8_t* rgb;
    double* pixel;
    uint8_t* seen;
    uint8_t* colourOnDepth;
    double* depthOnColour;
};

void prepare(Job& job, const double* depth, const double* colour, const CameraModel& model,
             PointCloudScratch& scratch) {
    job.depth = depth;
    job.colour = colour;
    job.model = &model;
    job.scratch = &scratch;
    for (int u = 0; u < kFrameColumns; ++u) job.rayX[u] = (u - model.depth[2]) / model.depth[0];
    for (int v = 0; v < kFrameRows; ++v) job.rayY[v] = (v - model.depth[3]) / model.depth[1];
    turnRays(model, job.rayX, job.rayY, job.turned);
}

// Lands a band of columns: landing and distance per upright depth pixel
// (-1 where there is no reading or the point falls outside), and the
// readings per column.
void landTask(int band, void* context) {
    Job& job = *static_cast<Job*>(context);
    for (int u = band * kColumnsPerTask; u < (band + 1) * kColumnsPerTask; ++u) {
        double z[kFrameRows];
        int32_t* at = job.scratch->landing + u * kFrameRows;
        double* zc = job.scratch->distance + u * kFrameRows;
        for (int v = 0; v < kFrameRows; ++v) z[v] = job.depth[v * kFrameColumns + u] * kMillimetre;
        landColumn(*job.model, job.turned, u, z, at, zc);
        int32_t readings = 0;
        for (int v = 0; v < kFrameRows; ++v) {
            // The reading decides, as countDepthReadings counted: a tiny one
            // may come to z = 0.
            const bool reading = job.depth[v * kFrameColumns + u] > 0;
            readings += reading;
            if (!reading) at[v] = -1;
        }
        job.readings[u] = readings;
    }
}

// The nearest distance on each colour pixel of a band of colour rows
// (infinity where no point lands); min is exact, so the bands' split does
// not show in the result.
void nearestTask(int band, void* context) {
    Job& job = *static_cast<Job*>(context);
    PointCloudScratch& s = *job.scratch;
    const int32_t low = kFrameRows * band / job.rowBands * kFrameColumns;
    const int32_t high = kFrameRows * (band + 1) / job.rowBands * kFrameColumns;
    for (int32_t k = low; k < high; ++k) s.nearest[k] = INFINITY;
    for (int i = 0; i < kFramePixels; ++i) {
        const int32_t at = s.landing[i];
        if (at >= low && at < high && s.distance[i] < s.nearest[at]) s.nearest[at] = s.distance[i];
    }
}

// Seen: inside the colour image, and no point on the same colour pixel
// nearer by more than the margin.
inline bool isSeen(const PointCloudScratch& s, int i) {
    const int32_t at = s.landing[i];
    return at >= 0 && s.distance[i] <= s.nearest[at] * kHiddenScale + kHiddenMargin;
}

// A band of columns' points, at the indices their readings take.
void pointTask(int band, void* context) {
    Job& job = *static_cast<Job*>(context);
    const PointCloudScratch& s = *job.scratch;
    const size_t n = job.points;
    for (int u = band * kColumnsPerTask; u < (band + 1) * kColumnsPerTask; ++u) {
        size_t i = job.firstPoint[u];
        for (int v = 0; v < kFrameRows; ++v) {
            const double reading = job.depth[v * kFrameColumns + u];
            if (!(reading > 0)) continue;
            const double z = reading * kMillimetre;
            const int k = u * kFrameRows + v;
            job.xyz[i] = z * job.rayX[u];
            job.xyz[n + i] = z * job.rayY[v];
            job.xyz[2 * n + i] = z;
            job.pixel[i] = static_cast<double>(u) * kFrameRows + v + 1;
            const bool seen = isSeen(s, k);
            job.seen[i] = seen;
            if (job.rgb != nullptr) {
                const double* sample = seen && job.colour != nullptr ? job.colour + kColourPlanes * s.landing[k] : kNoColour;
                for (int p = 0; p < kColourPlanes; ++p) job.rgb[p * n + i] = colourSampleByte(sample[p]);
            }
            ++i;
        }
    }
}

// A band of columns of both aligned images.
void alignTask(int band, void* context) {
    Job& job = *static_cast<Job*>(context);
    const PointCloudScratch& s = *job.scratch;
    for (int u = band * kColumnsPerTask; u < (band + 1) * kColumnsPerTask; ++u) {
        for (int v = 0; v < kFrameRows; ++v) {
            const int k = u * kFrameRows + v;
            if (job.depthOnColour != nullptr) {
                const double nearest = s.nearest[v * kFrameColumns + u];
                job.depthOnColour[k] = nearest < INFINITY ? nearest * kMillimetresPerMetre : 0;
            }
            if (job.colourOnDepth != nullptr) {
                const bool seen = job.colour != nullptr && isSeen(s, k);
                const double* sample = seen ? job.colour + kColourPlanes * s.landing[k] : kNoColour;
                for (int p = 0; p < kColourPlanes; ++p) job.colourOnDepth[p * kFramePixels + k] = colourSampleByte(sample[p]);
            }
        }
    }
}

struct ImagesJob {
    const double* depth;
    const double* colour;
    double* depthImage;
    uint8_t* colourImage;
};

// A band of columns of the upright images: a transpose of the sensor's
// rows, and colour triplets spread over three planes.
void imagesTask(int band, void* context) {
    const ImagesJob& job = *static_cast<const ImagesJob*>(context);
    for (int u = band * kColumnsPerTask; u < (band + 1) * kColumnsPerTask; ++u) {
        double* depthColumn = job.depthImage != nullptr ? job.depthImage + u * kFrameRows : nullptr;
        for (int v = 0; v < kFrameRows; ++v) {
            const int k = v * kFrameColumns + u;
            if (depthColumn != nullptr) depthColumn[v] = job.depth[k];
            if (job.colourImage != nullptr) {
                for (int p = 0; p < kColourPlanes; ++p) {
                    job.colourImage[p * kFramePixels + u * kFrameRows + v] = colourSampleByte(job.colour[kColourPlanes * k + p]);
                }
            }
        }
    }
}

// The host calls one at a time, so one job at a time.
Job job;

// Landing and z-buffer, the part both calls share.
void landAll() {
    runTasks(kColumnTasks, landTask, &job);
    job.rowBands = helperThreads();
    runTasks(job.rowBands, nearestTask, &job);
}

}  // namespace

// The arithmetic follows the helpers' own Octave path operation by
// operation, so that both give the same bits; the walk is the points'
// order, the upright image column by column, so that the outputs fill in
// the order they lie in memory.
void buildPointCloud(const double* depth, const double* colour, const CameraModel& model, size_t points,
                     double* xyz, uint8_t* rgb, double* pixel, uint8_t* seen, PointCloudScratch& scratch) {
    prepare(job, depth, colour, model, scratch);
    landAll();
    size_t first = 0;
    for (int u = 0; u < kFrameColumns; ++u) {
        job.firstPoint[u] = first;
        first += job.readings[u];
    }
    job.points = points;
    job.xyz = xyz;
    job.rgb = rgb;
    job.pixel = pixel;
    job.seen = seen;
    runTasks(kColumnTasks, pointTask, &job);
}

void alignFrames(const double* depth, const double* colour, const CameraModel& model, uint8_t* colourOnDepth,
                 double* depthOnColour, PointCloudScratch& scratch) {
    prepare(job, depth, colour, model, scratch);
    landAll();
    job.colourOnDepth = colourOnDepth;
    job.depthOnColour = depthOnColour;
    runTasks(kColumnTasks, alignTask, &job);
}

void uprightImages(const double* depth, const double* colour, double* depthImage, uint8_t* colourImage) {
    ImagesJob images{depth, colour, depth != nullptr ? depthImage : nullptr, colour != nullptr ? colourImage : nullptr};
    runTasks(kColumnTasks, imagesTask, &images);
}
