// The helpers' frames library on known answers: one point worked out by
// hand under a turned calibration, the occlusion margin on either side, the
// colour-sample rule, the aligned images of a wall, and the PNG writers
// (libpng's and the one over zlib for the Windows modules) read back
// strictly by libpng.

#include <gtest/gtest.h>
#include <math.h>
#include <png.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "geometry/colour_sample.h"
#include "geometry/frame_grid.h"
#include "nui_api.h"
#include "support/parallel_tasks.h"
#include "support/task_team.h"
#include "support/task_worker.h"
#include "geometry/point_cloud.h"
#include "png_reader_strict.h"
#include "io/png_writer.h"

// The library's grid is the runtime interface's, without including it.
static_assert(kFrameRows == NUI_640X480_HEIGHT && kFrameColumns == NUI_640X480_WIDTH, "the frame grid");
static_assert(kDepthMaxMillimetres == NUI_DEPTH_MAX_MILLIMETRES, "the depth range");

namespace {

// The nominal model, with a rotation and translation of the test's own.
CameraModel model(const double rotation[9], const double translation[3]) {
    double values[kCameraModelValues] = {571.26, 571.26, 319.5, 239.5, 531.15, 531.15, 319.5, 239.5};
    for (int k = 0; k < 9; ++k) values[8 + k] = rotation[k];
    for (int k = 0; k < 3; ++k) values[17 + k] = translation[k];
    return cameraModelFromValues(values);
}

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const double kNominalShift[3] = {-0.025, 0, 0};

struct Cloud {
    std::vector<double> xyz, pixel;
    std::vector<uint8_t> rgb, seen;
};

Cloud cloudOf(const std::vector<double>& depth, const std::vector<double>& colour, const CameraModel& m) {
    auto scratch = std::make_unique<PointCloudScratch>();
    const size_t n = countDepthReadings(depth.data());
    Cloud c{std::vector<double>(3 * n), std::vector<double>(n), std::vector<uint8_t>(3 * n), std::vector<uint8_t>(n)};
    buildPointCloud(depth.data(), colour.empty() ? nullptr : colour.data(), m, n, c.xyz.data(), c.rgb.data(),
                    c.pixel.data(), c.seen.data(), *scratch);
    return c;
}

}  // namespace

TEST(PointCloudCore, TurnedCalibrationLandsOneHandComputedPoint) {
    // A rotation of 90 degrees about z (column-major: R = [0 -1 0; 1 0 0; 0 0 1])
    // turns the depth camera's point (x, y, z) into (-y, x, z): the point on
    // depth pixel (u, v) = (319.5 + 100, 239.5) at 2 m lies at x = 200/571.26 m,
    // y = 0, and lands on colour column cx and row cy + fy * x / z.  u is
    // whole only with cx = 319 for the depth camera.
    const double rotation[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    const double shift[3] = {0, 0, 0};
    CameraModel m = model(rotation, shift);
    m.depth[2] = 319;  // depth pixel 419 is then 100 pixels right of centre
    std::vector<double> depth(kFramePixels, 0), colour(kColourSamples, 0);
    const int u = 419, v = 240;
    m.depth[3] = 240;
    depth[v * kFrameColumns + u] = 2000;
    const double x = 2 * 100 / 571.26;
    const int landedRow = static_cast<int>(lround(239.5 + 531.15 * x / 2));
    const int landedColumn = static_cast<int>(lround(319.5 + 531.15 * 0 / 2));
    // A turned calibration that is wrongly transposed lands the point at
    // row 239.5 - ..., which holds another colour.
    const int at = 3 * (landedRow * kFrameColumns + landedColumn);
    colour[at] = 11, colour[at + 1] = 22, colour[at + 2] = 33;
    const Cloud c = cloudOf(depth, colour, m);
    ASSERT_EQ(c.pixel.size(), 1u);
    EXPECT_DOUBLE_EQ(c.xyz[0], x);
    EXPECT_DOUBLE_EQ(c.xyz[1], 0);
    EXPECT_DOUBLE_EQ(c.xyz[2], 2);
    EXPECT_EQ(c.pixel[0], u * kFrameRows + v + 1);
    ASSERT_EQ(c.seen[0], 1);
    EXPECT_EQ(c.rgb[0], 11);
    EXPECT_EQ(c.rgb[1], 22);
    EXPECT_EQ(c.rgb[2], 33);
}

TEST(PointCloudCore, OcclusionMarginHidesWhatLiesMoreThanThreeCentimetresAndTwoPercentBehind) {
    // A plate at 1 m on one depth pixel and, on the next pixel, which the
    // colour camera sees through the same colour pixel, a surface behind it:
    // seen up to 1 m * 1.02 + 3 cm = 1.05 m, hidden beyond, so a margin or
    // scale moved by a millimetre's worth shows on one side.  With no
    // translation, depth pixel (u, v) at any distance lands on the same
    // colour pixel as its neighbours at the same angle: the identity
    // calibration with equal focal lengths makes that exact.
    const double shift[3] = {0, 0, 0};
    CameraModel m = model(kIdentity, shift);
    m.colour[0] = m.colour[1] = 571.26 / 4;  // four depth pixels a colour pixel, each way
    const struct { double behindMm; bool hidden; } cases[] = {{25, false}, {49, false}, {51, true}, {100, true}};
    for (const auto& c : cases) {
        std::vector<double> depth(kFramePixels, 0);
        depth[240 * kFrameColumns + 320] = 1000;                 // the plate
        depth[240 * kFrameColumns + 321] = 1000 + c.behindMm;    // behind it, same colour pixel
        const Cloud cloud = cloudOf(depth, {}, m);
        ASSERT_EQ(cloud.seen.size(), 2u);
        EXPECT_EQ(cloud.seen[0], 1) << c.behindMm;
        EXPECT_EQ(cloud.seen[1], c.hidden ? 0 : 1) << c.behindMm;
    }
}

TEST(PointCloudCore, ColourSamplesBecomeBytesAsUint8MakesThem) {
    const struct { double sample; int byte; } cases[] = {
        {0, 0}, {0.49, 0}, {0.5, 1}, {1.5, 2}, {2.5, 3}, {127.5, 128}, {254.5, 255}, {254.7, 255},
        {255.2, 255}, {300, 255}, {-3, 0}, {-0.5, 0}, {NAN, 0}, {INFINITY, 255}, {-INFINITY, 0},
        {0.49999999999999994, 0}};
    for (const auto& c : cases) EXPECT_EQ(colourSampleByte(c.sample), c.byte) << c.sample;
    // Many at once: every case in each lane, and in the tail past the lanes.
    const int count = static_cast<int>(sizeof cases / sizeof cases[0]);
    std::vector<double> samples;
    for (int shift = 0; shift <= kLanes; ++shift) {
        for (const auto& c : cases) samples.push_back(c.sample);
        samples.push_back(0);  // the next round starts a lane further on
    }
    std::vector<uint8_t> bytes(samples.size());
    colourSampleBytes(samples.data(), static_cast<int>(samples.size()), bytes.data());
    for (size_t k = 0; k < samples.size(); ++k) {
        const int expected = k % (count + 1) == static_cast<size_t>(count) ? 0 : cases[k % (count + 1)].byte;
        EXPECT_EQ(bytes[k], expected) << samples[k] << " at " << k;
    }
}

TEST(AlignFrames, AWallSquareOnComesOutWithoutHolesAtItsDistance) {
    std::vector<double> depth(kFramePixels, 2000), colour(kColourSamples, 0);
    for (int i = 0; i < kFramePixels; ++i) colour[3 * i] = 200;
    auto scratch = std::make_unique<PointCloudScratch>();
    std::vector<uint8_t> colourOnDepth(kColourSamples);
    std::vector<double> depthOnColour(kFramePixels);
    alignFrames(depth.data(), colour.data(), model(kIdentity, kNominalShift), colourOnDepth.data(),
                depthOnColour.data(), *scratch);
    // The colour camera's wider view sees past the depth camera's edges;
    // inside, every colour pixel gets the wall's 2 m.
    int filled = 0;
    for (int u = 40; u < 600; ++u) {
        for (int v = 30; v < 450; ++v) {
            EXPECT_DOUBLE_EQ(depthOnColour[u * kFrameRows + v], 2000) << u << "," << v;
            ++filled;
        }
    }
    EXPECT_EQ(depthOnColour[0], 0);
    EXPECT_GT(filled, 0);
    // Colour on depth: the wall's red wherever the colour camera sees it.
    EXPECT_EQ(colourOnDepth[320 * kFrameRows + 240], 200);
    EXPECT_EQ(colourOnDepth[kFramePixels + 320 * kFrameRows + 240], 0);
}

TEST(PointCloudCore, TheSameBitsWhateverTheThreadCount) {
    // A ragged frame: readings near and far, holes, a step that hides a band
    // from the colour camera, under a turned calibration.
    std::vector<double> depth(kFramePixels), colour(kColourSamples);
    for (int k = 0; k < kFramePixels; ++k) {
        const int u = k % kFrameColumns, v = k / kFrameColumns;
        depth[k] = (static_cast<long long>(k) * 7919) % 13 == 0 ? 0 : (u > 300 && u < 400 ? 900 + v : 2500 + 3 * u + (k % 17));
    }
    for (int k = 0; k < kColourSamples; ++k) colour[k] = (k * 31) % 256 + 0.5;
    const double rotation[9] = {0.9998, 0.0175, -0.0052, -0.0175, 0.9998, -0.0009, 0.0052, 0.0010, 0.99998};
    const double shift[3] = {-0.0251, 0.0004, -0.0012};
    const CameraModel m = model(rotation, shift);
    auto scratch = std::make_unique<PointCloudScratch>();
    struct Outputs {
        Cloud cloud;
        std::vector<uint8_t> colourOnDepth = std::vector<uint8_t>(kColourSamples);
        std::vector<double> depthOnColour = std::vector<double>(kFramePixels);
    };
    auto run = [&](int threads) {
        setHelperThreads(threads);
        Outputs out;
        out.cloud = cloudOf(depth, colour, m);
        alignFrames(depth.data(), colour.data(), m, out.colourOnDepth.data(), out.depthOnColour.data(), *scratch);
        return out;
    };
    const Outputs one = run(1);
    for (int threads : {2, 3, kMaxHelperThreads}) {
        const Outputs many = run(threads);
        EXPECT_EQ(memcmp(one.cloud.xyz.data(), many.cloud.xyz.data(), one.cloud.xyz.size() * sizeof(double)), 0);
        EXPECT_EQ(one.cloud.rgb, many.cloud.rgb) << threads;
        EXPECT_EQ(one.cloud.pixel, many.cloud.pixel) << threads;
        EXPECT_EQ(one.cloud.seen, many.cloud.seen) << threads;
        EXPECT_EQ(one.colourOnDepth, many.colourOnDepth) << threads;
        EXPECT_EQ(memcmp(one.depthOnColour.data(), many.depthOnColour.data(), kFramePixels * sizeof(double)), 0);
    }
    setHelperThreads(0);
    // The frame does hide some points, and leaves others seen.
    size_t seen = 0;
    for (uint8_t s : one.cloud.seen) seen += s;
    EXPECT_GT(seen, one.cloud.seen.size() / 2);
    EXPECT_LT(seen, one.cloud.seen.size());
}

// Rounds of work through a team of kept threads: each task runs once a
// round, a task that throws fails its round and not the next, and a run
// that a task starts (on a team thread or the caller's) finishes without
// waiting on the team.
namespace {

struct TeamRounds {
    std::vector<int> runs = std::vector<int>(997);
    int throwing = -1;
};

void countRun(int index, void* context) {
    TeamRounds& rounds = *static_cast<TeamRounds*>(context);
    if (index == rounds.throwing) throw std::bad_alloc();
    ++rounds.runs[static_cast<size_t>(index)];
}

// Each outer task counts in its own entry: they may run at once.
void nestedRun(int index, void* context) {
    TeamRounds inner;
    if (!runTasks(static_cast<int>(inner.runs.size()), countRun, &inner)) throw std::bad_alloc();
    for (const int n : inner.runs) {
        if (n != 1) throw std::bad_alloc();
    }
    ++static_cast<TeamRounds*>(context)->runs[static_cast<size_t>(index)];
}

}  // namespace

TEST(TaskTeam, RunsEachTaskOnceARoundAndReportsAThrowOnlyInItsRound) {
    setHelperThreads(kMaxHelperThreads);
    TaskTeam* team = startTaskTeam();
    ASSERT_NE(team, nullptr);
    {
        const TaskTeamInUse use(team);
        TeamRounds rounds;
        std::vector<int> expected(rounds.runs.size());
        // Many short rounds (about a second): a helper late to a
        // round it has no run in must not take the next one's.
        for (int round = 0; round < 100000; ++round) {
            const int counts[] = {1, 2, 3, static_cast<int>(rounds.runs.size())};
            const int count = counts[round % 4];
            ASSERT_TRUE(runTasks(count, countRun, &rounds)) << round;
            for (int k = 0; k < count; ++k) ++expected[static_cast<size_t>(k)];
        }
        ASSERT_EQ(rounds.runs, expected);
        rounds.throwing = 500;
        EXPECT_FALSE(runTasks(static_cast<int>(rounds.runs.size()), countRun, &rounds));
        rounds.throwing = -1;
        EXPECT_TRUE(runTasks(static_cast<int>(rounds.runs.size()), countRun, &rounds));
        TeamRounds outer;
        EXPECT_TRUE(runTasks(kMaxHelperThreads, nestedRun, &outer));
        EXPECT_EQ(std::count(outer.runs.begin(), outer.runs.begin() + kMaxHelperThreads, 1), kMaxHelperThreads);
    }
    stopTaskTeam(team);
    setHelperThreads(0);
}

// Two runs as one: each task of each run runs once with its own index and
// context (none of the one with no tasks), on a team and on threads of the
// run's own; a throw in either run fails the whole.
TEST(TaskTeam, RunsTwoRunsTogetherEachTaskOnce) {
    setHelperThreads(kMaxHelperThreads);
    TaskTeam* team = startTaskTeam();
    ASSERT_NE(team, nullptr);
    for (const bool onTeam : {true, false}) {
        const TaskTeamInUse use(onTeam ? team : nullptr);
        const int counts[][2] = {{0, 5}, {16, 0}, {16, 480}, {1, 1}, {997, 997}};
        for (const auto& count : counts) {
            TeamRounds a, b;
            ASSERT_TRUE(runTasksTogether(count[0], countRun, &a, count[1], countRun, &b));
            for (int k = 0; k < 997; ++k) {
                ASSERT_EQ(a.runs[static_cast<size_t>(k)], k < count[0] ? 1 : 0) << onTeam << " a " << k;
                ASSERT_EQ(b.runs[static_cast<size_t>(k)], k < count[1] ? 1 : 0) << onTeam << " b " << k;
            }
        }
        for (const bool inA : {true, false}) {
            TeamRounds a, b;
            (inA ? a : b).throwing = 3;
            EXPECT_FALSE(runTasksTogether(16, countRun, &a, 480, countRun, &b)) << onTeam << inA;
        }
    }
    stopTaskTeam(team);
    setHelperThreads(0);
}

namespace {

struct WorkerCheck {
    std::atomic<bool> go{false};
    std::atomic<int> done{0};
    bool throws = false;
};

// Waits for the caller to say go: given to no other thread, it would
// never return.
void workAfterGo(int, void* context) {
    WorkerCheck& check = *static_cast<WorkerCheck*>(context);
    while (!check.go.load()) sched_yield();
    if (check.throws) throw std::bad_alloc();
    ++check.done;
}

}  // namespace

TEST(TaskWorker, WorksWhileItsCallerGoesOnSaysWhenTheWorkThrewAndFinishesItBeforeItStops) {
    TaskWorker* worker = startTaskWorker();
    ASSERT_NE(worker, nullptr);
    WorkerCheck check;
    for (int k = 0; k < 3; ++k) {
        check.go = false;
        check.throws = k == 1;
        giveTaskWork(worker, workAfterGo, &check);
        check.go = true;
        EXPECT_EQ(awaitTaskWork(worker), k != 1) << k;
    }
    EXPECT_EQ(check.done.load(), 2);
    check.go = false;
    giveTaskWork(worker, workAfterGo, &check);
    check.go = true;
    stopTaskWorker(worker);
    EXPECT_EQ(check.done.load(), 3);
}

namespace {

std::vector<uint8_t> encode(bool (*writer)(FILE*, int, int, int, int, const uint8_t*), int channels, int bitDepth,
                            const std::vector<uint8_t>& rows) {
    FILE* file = tmpfile();
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(writer(file, kFrameColumns, kFrameRows, channels, bitDepth, rows.data()));
    std::vector<uint8_t> bytes(static_cast<size_t>(ftell(file)));
    rewind(file);
    EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    fclose(file);
    return bytes;
}

}  // namespace

class PngWriters : public ::testing::TestWithParam<bool> {};

TEST_P(PngWriters, WriteWhatLibpngReadsBackExactly) {
    auto writer = GetParam() ? writePngWithZlib : writePngWithLibpng;
    std::vector<uint8_t> rgb(kColourSamples), grey(2 * kFramePixels);
    for (int i = 0; i < kColourSamples; ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 1920);
    for (int i = 0; i < kFramePixels; ++i) {
        const uint16_t value = static_cast<uint16_t>(i * 13 + (i % 640) * 101);  // every byte moves
        grey[2 * i] = static_cast<uint8_t>(value >> 8);
        grey[2 * i + 1] = static_cast<uint8_t>(value);
    }
    EXPECT_EQ(readPngStrictly(encode(writer, 3, 8, rgb), 3, 8), rgb);
    EXPECT_EQ(readPngStrictly(encode(writer, 1, 16, grey), 1, 16), grey);
    // A file cut anywhere, its end chunk among what goes, is refused.
    const std::vector<uint8_t> whole = encode(writer, 1, 16, grey);
    for (size_t cut : {size_t{12}, whole.size() / 2, whole.size() - 12, whole.size() - 1}) {
        EXPECT_TRUE(readPngStrictly(std::vector<uint8_t>(whole.begin(), whole.begin() + cut), 1, 16).empty()) << cut;
    }
}

TEST_P(PngWriters, ReportAFailedWrite) {
    auto writer = GetParam() ? writePngWithZlib : writePngWithLibpng;
    FILE* full = fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IONBF, 0);
    std::vector<uint8_t> rgb(kColourSamples, 9);
    EXPECT_FALSE(writer(full, kFrameColumns, kFrameRows, 3, 8, rgb.data()));
    fclose(full);
}

INSTANTIATE_TEST_SUITE_P(LibpngAndZlib, PngWriters, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "zlib" : "libpng"; });
