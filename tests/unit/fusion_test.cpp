// Fusion on the synthetic room: the mesh from frames at known poses lies on
// the room's true surfaces; tracking follows the room's path, a jump or a
// sharp turn is lost and the path is found again after it; what has too
// few readings is lost, not taken for the first frame; a volume whose
// budget runs out says so and keeps what it fused; the same bits whatever
// the thread count, the volume's index, or whether a pair was fused on the
// fusion's own thread.

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scene_fixtures.h"
#include "scan/model_view.h"
#include "support/parallel_tasks.h"

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space
// for their shadow memory before a test runs: no address limit can be set
// under either.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANEL_SHADOW_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANEL_SHADOW_SANITIZER 1
#endif
#endif

namespace {

double distanceBetween(const RigidPose& a, const RigidPose& b) { return norm(poseOrigin(a) - poseOrigin(b)); }

void expectNear(const RigidPose& found, const RigidPose& truth, const char* what) {
    EXPECT_LT(distanceBetween(found, truth), 0.01) << what;
    EXPECT_LT(turnBetween(found, truth), 0.5 * kPi / 180) << what;
}

// Tracks the room's first `frames` frames; false if one was lost.
bool trackPath(Fusion& fusion, int frames, double& worst) {
    worst = 0;
    for (int k = 0; k < frames; ++k) {
        const Frame f = roomFrame(k / 30.0, k);
        FrameOutcome outcome;
        if (!fuseFrame(fusion, f.depth.data(), f.colour.data(), nullptr, outcome) || !outcome.fused) return false;
        worst = std::max(worst, distanceBetween(outcome.colourPose, roomCameraPose(k / 30.0)));
    }
    return true;
}

}  // namespace

TEST(Fusion, AMeshFromKnownPosesLiesOnTheTrueSurfaces) {
    FusionHandle fusion = startFusion(roomVolume(0.02), nominalCamera(), kTestBudget);
    ASSERT_NE(fusion, nullptr);
    for (int k = 0; k < 12; ++k) {
        const double t = k * kRoomPathSeconds / 12;
        const Frame f = roomFrame(t, k);
        const RigidPose pose = roomCameraPose(t);
        FrameOutcome outcome;
        ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), &pose, outcome));
        ASSERT_TRUE(outcome.fused);
    }
    const Mesh m = meshOf(*fusion);
    ASSERT_GT(m.faces.size(), 3000u);
    std::vector<double> off;
    for (size_t k = 0; k < m.vertices.size(); k += 3) off.push_back(roomSurfaceDistance(&m.vertices[k]));
    EXPECT_LT(percentile(off, 0.5), 0.005);
    EXPECT_LT(percentile(off, 0.95), 0.015);
}

TEST(Fusion, TrackingFollowsThePathLosesAJumpOrASharpTurnAndFindsThePathAgain) {
    FusionHandle fusion = startFusion(roomVolume(0.02), nominalCamera(), kTestBudget);
    ASSERT_NE(fusion, nullptr);
    const int frames = 45;  // a second and a half
    double worst;
    ASSERT_TRUE(trackPath(*fusion, frames, worst));
    EXPECT_LT(worst, 0.01);
    const double now = (frames - 1) / 30.0;
    // Half the path away at once, and a turn of 20 degrees about the
    // camera's axis between two frames: no hand moves a sensor so.
    const double roll[6] = {0, 0, 20 * kPi / 180, 0, 0, 0};
    const RigidPose turned = composePoses(roomCameraPose(now), poseFromTwist(roll));
    Frame jump = roomFrame(kRoomPathSeconds / 2, frames), turn;
    renderRoom(turned, nominalCamera(), frames + 1, turn.depth.data(), turn.colour.data());
    for (const Frame* f : {&jump, &turn}) {
        FrameOutcome outcome;
        ASSERT_TRUE(fuseFrame(*fusion, f->depth.data(), f->colour.data(), nullptr, outcome));
        EXPECT_FALSE(outcome.fused) << (f == &jump ? "the jump" : "the turn");
    }
    // The next frame along the path is tracked from the last pose fused.
    const Frame next = roomFrame(frames / 30.0, frames + 2);
    FrameOutcome outcome;
    ASSERT_TRUE(fuseFrame(*fusion, next.depth.data(), next.colour.data(), nullptr, outcome));
    ASSERT_TRUE(outcome.fused);
    expectNear(outcome.colourPose, roomCameraPose(frames / 30.0), "the frame after");
}

TEST(Fusion, APairWithTooFewReadingsIsLostAndTheFirstWithEnoughStartsTheModel) {
    struct Case {
        const char* name;
        double reading;  // millimetres
        int pixels;      // how many have it, the rest none
    } cases[] = {
        {"no readings", 0, kFramePixels},
        {"all nearer than 0.3 m", 200, kFramePixels},
        {"all beyond 4 m", 4095, kFramePixels},
        {"999 readings", 1500, 999},
    };
    for (const Case& c : cases) {
        FusionHandle fusion = startFusion(roomVolume(0.04), nominalCamera(), kTestBudget);
        Frame first;
        std::fill(first.depth.begin(), first.depth.begin() + c.pixels, c.reading);
        std::fill(first.colour.begin(), first.colour.end(), 90);
        FrameOutcome outcome;
        ASSERT_TRUE(fuseFrame(*fusion, first.depth.data(), first.colour.data(), nullptr, outcome));
        EXPECT_FALSE(outcome.fused) << c.name;
        ASSERT_TRUE(fuseFrame(*fusion, first.depth.data(), first.colour.data(), &kIdentityPose, outcome));
        EXPECT_FALSE(outcome.fused) << c.name << ", at a pose given";
        double worst;
        EXPECT_TRUE(trackPath(*fusion, 10, worst)) << c.name;
        EXPECT_LT(worst, 0.01) << c.name;
        EXPECT_GT(meshOf(*fusion).faces.size(), 1000u) << c.name;
    }
}

// Each lost pair says why, one fixture a reason: the room's start, then
// a blank pair; a plane nearer than anything the model holds; the camera
// rolled 20 degrees in a frame's time (tracking follows it, further than a
// hand turns a sensor); and along the flat textured wall, a pair 30 cm on
// (its geometry fits anywhere on the plane: its brightness disagrees).  A
// pose found again and not yet confirmed is the table's last.
TEST(Fusion, EachLostPairSaysWhy) {
    const auto grey = [](const double*, double* rgb) { rgb[0] = rgb[1] = rgb[2] = 100; };
    const double roll[6] = {0, 0, 20 * kPi / 180, 0, 0, 0};
    constexpr int kRoomStart = 10, kWallStart = 10;
    const RigidPose rolled = composePoses(roomCameraPose((kRoomStart - 1) / 30.0), poseFromTwist(roll));
    Frame rolledFrame, wallJump;
    renderRoom(rolled, nominalCamera(), kRoomStart, rolledFrame.depth.data(), rolledFrame.colour.data());
    renderWall(wallCameraPose((kWallStart - 1) / kFramesPerSecond + 0.3 / kWallSlideSpeed), nominalCamera(),
               kWallStart, wallJump.depth.data(), wallJump.colour.data());
    const struct {
        const char* name;
        bool wall;  // else the room
        Frame pair;
        PairLoss loss;
    } cases[] = {
        {"a blank pair", false, Frame(), kTooFewReadings},
        {"a plane nearer than the model", false, planeFrame(Vec3{0, 0, 1}, 0.8, grey), kTooLittleMatched},
        {"a roll of 20 degrees", false, rolledFrame, kTooFarFromLastPose},
        {"a jump of 30 cm along the wall", true, wallJump, kDisagreed},
    };
    for (const auto& c : cases) {
        FusionHandle fusion = startFusion(c.wall ? openVolumeSpec(0.01) : roomVolume(0.02), nominalCamera(), kTestBudget);
        FrameOutcome outcome;
        for (int k = 0; k < (c.wall ? kWallStart : kRoomStart); ++k) {
            const Frame f = c.wall ? wallSlideFrame(k) : roomFrame(k / 30.0, k);
            ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
            ASSERT_TRUE(outcome.fused && outcome.loss == kNotLost) << c.name << ", frame " << k;
        }
        ASSERT_TRUE(fuseFrame(*fusion, c.pair.depth.data(), c.pair.colour.data(), nullptr, outcome));
        EXPECT_FALSE(outcome.fused) << c.name;
        EXPECT_EQ(outcome.loss, c.loss) << c.name;
        // Lost before the model starts, a blank pair is lost alike, sent
        // and awaited as on the caller's thread.
        if (c.loss != kTooFewReadings) continue;
        fusion = startFusion(roomVolume(0.02), nominalCamera(), kTestBudget);
        uint8_t view[kViewRows * kViewColumns];
        ASSERT_TRUE(sendFrame(*fusion, c.pair.depth.data(), c.pair.colour.data(), nullptr, true));
        ASSERT_TRUE(awaitFrame(*fusion, outcome, view, nullptr));
        EXPECT_EQ(outcome.loss, kTooFewReadings) << c.name << ", before the model starts";
    }
}

// The view in the model's own colours: a wall facing the camera fused in
// one colour gives that colour, as lit as the grey view is, where the
// colour camera saw it, and black wherever the grey view has no surface; a
// wall fused without colour gives the grey itself.
TEST(Fusion, TheViewInTheModelsColoursIsItsColourLitAsTheGreyView) {
    constexpr int kViewPixels = kViewRows * kViewColumns;
    const auto orange = [](const double*, double* rgb) { rgb[0] = 200, rgb[1] = 120, rgb[2] = 40; };
    // The middle of the view: its edges are seen by the depth camera only
    // (the colour camera beside it sees a little less of the wall).
    const auto middle = [](int k) {
        const int r = k / kViewColumns, c = k % kViewColumns;
        return r >= kViewRows / 8 && r < kViewRows * 7 / 8 && c >= kViewColumns / 8 && c < kViewColumns * 7 / 8;
    };
    for (const bool coloured : {true, false}) {
        FusionHandle fusion = startFusion(openVolumeSpec(0.02), nominalCamera(), kTestBudget);
        const Frame wall = planeFrame(Vec3{0.1, 0, 1}, 1.5, orange);
        const double* colour = coloured ? wall.colour.data() : nullptr;
        std::vector<uint8_t> grey(kViewPixels), rgb(kColourPlanes * kViewPixels, 7), unused(kViewPixels);
        FrameOutcome outcome;
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(sendFrame(*fusion, wall.depth.data(), colour, &kIdentityPose, k == 2, k == 2));
            ASSERT_TRUE(awaitFrame(*fusion, outcome, k == 2 ? grey.data() : unused.data(), nullptr, rgb.data()));
            ASSERT_TRUE(outcome.fused);
        }
        int surface = 0, worst = 0;
        for (int k = 0; k < kViewPixels; ++k) {
            surface += grey[k] > 0;
            const double expected[3] = {coloured ? 200 : 255.0, coloured ? 120 : 255.0, coloured ? 40 : 255.0};
            for (int p = 0; p < kColourPlanes; ++p) {
                const int off = abs(rgb[3 * k + p] - static_cast<int>(expected[p] * grey[k] / 255 + 0.5));
                if (grey[k] == 0 || middle(k)) worst = std::max(worst, off);
            }
        }
        EXPECT_GT(surface, kViewPixels / 2) << (coloured ? "coloured" : "without colour");
        EXPECT_LE(worst, 1) << (coloured ? "coloured" : "without colour");
    }
}

TEST(Fusion, APairWithoutColourAddsGeometryAndLeavesTheColours) {
    // The same frame at the same pose: the geometry stays, and each
    // vertex's colour must too, however much weight the geometry gains.
    FusionHandle fusion = startFusion(roomVolume(0.04), nominalCamera(), kTestBudget);
    Frame f = roomFrame(0, 0);
    FrameOutcome outcome;
    ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), &kIdentityPose, outcome));
    const Mesh coloured = meshOf(*fusion);
    std::fill(f.colour.begin(), f.colour.end(), 0);
    ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), &kIdentityPose, outcome));
    ASSERT_TRUE(outcome.fused);
    ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), nullptr, &kIdentityPose, outcome));
    ASSERT_TRUE(outcome.fused);
    const Mesh after = meshOf(*fusion);
    ASSERT_EQ(after.faces, coloured.faces);
    // The distances move by a float's last bits, and the colour between two
    // voxels with them.
    int moved = 0;
    for (size_t k = 0; k < after.colours.size(); ++k) moved += abs(after.colours[k] - coloured.colours[k]) > 1;
    EXPECT_EQ(moved, 0);
}

TEST(Fusion, AVolumeWhoseBudgetRunsOutSaysSoAndKeepsWhatItFused) {
    const VolumeSpec spec = roomVolume(0.04);
    FusionHandle whole = startFusion(spec, nominalCamera(), kTestBudget);
    const Frame f = roomFrame(0, 0);
    FrameOutcome outcome;
    ASSERT_TRUE(fuseFrame(*whole, f.depth.data(), f.colour.data(), nullptr, outcome));
    EXPECT_FALSE(fusionFull(*whole));
    const size_t wanted = meshOf(*whole).faces.size();
    // Room for a few of the blocks the frame wants.
    FusionHandle part = startFusion(spec, nominalCamera(), 40 * blockBytes());
    ASSERT_NE(part, nullptr);
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(fuseFrame(*part, f.depth.data(), f.colour.data(), nullptr, outcome));
        EXPECT_TRUE(outcome.fused) << "frame " << k;
    }
    EXPECT_TRUE(fusionFull(*part));
    const size_t kept = meshOf(*part).faces.size();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, wanted);
}

TEST(Fusion, AVolumeBeyondWhatTheHostCanGiveIsRefused) {
#ifdef KORVANEL_SHADOW_SANITIZER
    GTEST_SKIP() << "an address limit cannot be set under AddressSanitizer or ThreadSanitizer";
#endif
    // 2 mm over 2.56 m: a few GB of blocks near surfaces.
    const VolumeSpec spec = {0.002, {2.56, 2.56, 2.56}, {-1.28, -1.28, 0}};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit limit = {rlim_t(4) << 30, rlim_t(4) << 30};
        setrlimit(RLIMIT_AS, &limit);
        _exit(volumeSpecProblem(spec, volumeBudgetBytes()) != nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "accepted under a 4 GB address limit";
}

TEST(Fusion, ProjectionsOfAnySizeStayDefined) {
    // The longest lens allowed, the nearest readings and 5 cm voxels: the
    // blocks a frame updates reach back to the camera's own plane, where a
    // voxel sits a hair in front of it (1e-16 m) and projects far beyond
    // any integer.
    // Under the sanitizers an unbounded cast fails.
    double values[kCameraModelValues];
    const CameraModel nominal = nominalCamera();
    memcpy(values, nominal.depth, 4 * sizeof(double));
    memcpy(values + 4, nominal.colour, 4 * sizeof(double));
    values[0] = values[1] = values[4] = values[5] = kMostFocalPixels;
    for (int k = 0; k < 9; ++k) values[8 + k] = k % 4 == 0;
    values[17] = -0.025, values[18] = values[19] = 0;
    const VolumeSpec spec = {0.05, {2, 2, 2}, {-1, -1, -0.225 + 1e-16}};
    FusionHandle fusion = startFusion(spec, cameraModelFromValues(values), kTestBudget);
    ASSERT_NE(fusion, nullptr);
    Frame f;
    std::fill(f.depth.begin(), f.depth.end(), 300);
    std::fill(f.colour.begin(), f.colour.end(), 50);
    for (int k = 0; k < 3; ++k) {
        FrameOutcome outcome;
        ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), &kIdentityPose, outcome));
        EXPECT_TRUE(outcome.fused);
    }
}

TEST(Fusion, TheSameBitsWhateverTheThreadCountTheIndexOrTheThreadAPairIsFusedOn) {
    Mesh first;
    std::vector<double> firstPoses;
    std::vector<uint8_t> firstViews;
    for (int threads = 1; threads <= kMaxHelperThreads; ++threads) {
        for (int64_t dense : {int64_t(-1), int64_t(0)}) {
            setHelperThreads(threads);
            setDenseIndexBlocks(dense);
            // Every other fusion has its pairs fused on its own thread, sent
            // ahead as far as they may be.
            const bool sending = (threads + static_cast<int>(dense)) % 2 == 0;
            FusionHandle fusion = startFusion(roomVolume(0.04), nominalCamera(), kTestBudget);
            // Its rows taken as a real sensor's: the pairs after the first
            // two resampled as read at once, row by row.
            setRowsRead(*fusion, 0.030);
            std::vector<double> poses;
            std::vector<uint8_t> views, view(kViewRows * kViewColumns);
            const auto keep = [&](const FrameOutcome& outcome) {
                ASSERT_TRUE(outcome.fused);
                poses.insert(poses.end(), outcome.colourPose.rotation, outcome.colourPose.rotation + 9);
                poses.insert(poses.end(), outcome.colourPose.translation, outcome.colourPose.translation + 3);
                views.insert(views.end(), view.begin(), view.end());
            };
            constexpr int kPairs = 6;
            for (int k = 0; k < kPairs; ++k) {
                const Frame f = roomFrame(k / 30.0, k);
                FrameOutcome outcome;
                if (!sending) {
                    ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
                    ASSERT_TRUE(fusionViewImage(*fusion, view.data()));
                    keep(outcome);
                    continue;
                }
                ASSERT_TRUE(sendFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, true));
                EXPECT_EQ(pairsSent(*fusion), std::min(k + 1, kPairsAhead));
                if (pairsSent(*fusion) < kPairsAhead) continue;
                EXPECT_FALSE(sendFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, true))
                    << "a pair beyond those that may be sent ahead";
                ASSERT_TRUE(awaitFrame(*fusion, outcome, view.data(), nullptr));
                keep(outcome);
            }
            while (sending && pairsSent(*fusion) > 0) {
                FrameOutcome outcome;
                ASSERT_TRUE(awaitFrame(*fusion, outcome, view.data(), nullptr));
                keep(outcome);
            }
            ASSERT_EQ(poses.size(), size_t{12 * kPairs});
            FrameOutcome none;
            EXPECT_FALSE(awaitFrame(*fusion, none, view.data(), nullptr)) << "nothing sent";
            const Mesh m = meshOf(*fusion);
            if (first.vertices.empty()) {
                first = m;
                firstPoses = poses;
                firstViews = views;
                continue;
            }
            const char* index = dense < 0 ? "array" : "hash";
            const char* where = sending ? "sent" : "fused";
            EXPECT_EQ(poses, firstPoses) << threads << " threads, " << index << ", " << where;
            EXPECT_EQ(views, firstViews) << threads << " threads, " << index << ", " << where;
            EXPECT_EQ(m.vertices, first.vertices) << threads << " threads, " << index << ", " << where;
            EXPECT_EQ(m.colours, first.colours) << threads << " threads, " << index << ", " << where;
            EXPECT_EQ(m.faces, first.faces) << threads << " threads, " << index << ", " << where;
        }
    }
    setHelperThreads(0);
    setDenseIndexBlocks(-1);
}

TEST(Fusion, FreeingAFusionWaitsForThePairFusingAndDropsTheOneBehindIt) {
    FusionHandle fusion = startFusion(roomVolume(0.04), nominalCamera(), kTestBudget);
    const Frame f = roomFrame(0, 0);
    ASSERT_TRUE(sendFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, true));
    ASSERT_TRUE(sendFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, true));
    fusion.reset();  // under the sanitizers, a pair fused into a freed volume fails here
}

// The colour a pair awaited gives beside its view is the host's image of
// that pair's colour, every second pixel of every second row: each pair
// its own (not the one fusing behind it), black without colour, and none
// where no view was asked for.
TEST(Fusion, APairAwaitedGivesItsOwnColourAtTheViewsSize) {
    FusionHandle fusion = startFusion(roomVolume(0.04), nominalCamera(), kTestBudget);
    constexpr int kViewPixels = kViewRows * kViewColumns;
    // The last, its depth blanked, is not fused: its colour is shown all
    // the same, not the one the pair before it fused.
    Frame blank = roomFrame(3, 90);
    std::fill(blank.depth.begin(), blank.depth.end(), 0.0);
    const Frame pairs[] = {roomFrame(0, 0), roomFrame(1, 30), roomFrame(2, 60), blank};
    std::vector<uint8_t> view(kViewPixels), shown(kColourPlanes * kViewPixels), whole(kColourSamples);
    const struct {
        int pair;
        bool colour, wantView;
    } cases[] = {{0, true, true}, {1, true, true}, {3, true, true}, {2, false, true}, {2, true, false}};
    // Sent as far ahead as they may be: each awaited while the next fuses.
    constexpr int kCases = sizeof cases / sizeof cases[0];
    const auto send = [&](int k) {
        const Frame& f = pairs[cases[k].pair];
        return sendFrame(*fusion, f.depth.data(), cases[k].colour ? f.colour.data() : nullptr, nullptr,
                         cases[k].wantView);
    };
    for (int k = 0; k < kPairsAhead; ++k) ASSERT_TRUE(send(k));
    for (int k = 0; k < kCases; ++k) {
        const auto& c = cases[k];
        std::fill(shown.begin(), shown.end(), uint8_t{7});
        FrameOutcome outcome;
        ASSERT_TRUE(awaitFrame(*fusion, outcome, view.data(), shown.data()));
        if (k + kPairsAhead < kCases) {
            ASSERT_TRUE(send(k + kPairsAhead));
        }
        std::vector<uint8_t> expected(shown.size(), c.wantView ? uint8_t{0} : uint8_t{7});
        if (c.wantView && c.colour) {
            uprightImages(nullptr, pairs[c.pair].colour.data(), nullptr, whole.data());
            for (int p = 0; p < kColourPlanes; ++p) {
                for (int u = 0; u < kViewColumns; ++u) {
                    for (int v = 0; v < kViewRows; ++v) {
                        expected[p * kViewPixels + u * kViewRows + v] =
                            whole[p * kFramePixels + 2 * u * kFrameRows + 2 * v];
                    }
                }
            }
        }
        EXPECT_EQ(shown, expected) << "pair " << c.pair << (c.colour ? " with" : " without") << " colour, view "
                                   << (c.wantView ? "asked" : "not asked");
    }
}

// The volume's figures a pair awaited gives are those it left, though the
// pair behind it is fusing meanwhile (the caller's thread reads them then:
// never from the volume the fusion's thread is changing): pair by pair
// those of the same pairs fused one at a time.  A box holding part of the
// room, so that readings land outside, and a budget that runs out partway.
TEST(Fusion, APairAwaitedGivesTheVolumesFiguresAsThatPairLeftThem) {
    const VolumeSpec box = {0.04, {3, 4.2, 5.5}, {-1.5, -2.5, -1.5}};
    constexpr int kPairs = 5;
    std::vector<Frame> frames;
    std::vector<RigidPose> poses;
    for (int k = 0; k < kPairs; ++k) {
        // Far apart along the path: each sees much the last did not.
        const double seconds = k * kRoomPathSeconds / kPairs;
        frames.push_back(roomFrame(seconds, 30 * k));
        poses.push_back(roomCameraPose(seconds));
    }
    const double budget = 235 * blockBytes();  // the box's surfaces take about 250
    FusionHandle alone = startFusion(box, nominalCamera(), budget);
    std::vector<FrameOutcome> expected;
    for (int k = 0; k < kPairs; ++k) {
        FrameOutcome outcome;
        ASSERT_TRUE(fuseFrame(*alone, frames[k].depth.data(), frames[k].colour.data(), &poses[k], outcome));
        EXPECT_EQ(outcome.full, fusionFull(*alone)) << "pair " << k;
        EXPECT_EQ(outcome.outside, fusionOutside(*alone)) << "pair " << k;
        expected.push_back(outcome);
    }
    ASSERT_FALSE(expected.front().full) << "the budget must run out partway";
    ASSERT_TRUE(expected.back().full) << "the budget must run out partway";
    ASSERT_GT(expected.back().outside, expected.front().outside) << "each pair must add readings outside";

    FusionHandle sent = startFusion(box, nominalCamera(), budget);
    for (int k = 0; k < kPairsAhead; ++k) {
        ASSERT_TRUE(sendFrame(*sent, frames[k].depth.data(), frames[k].colour.data(), &poses[k], true));
    }
    std::vector<uint8_t> view(kViewRows * kViewColumns);
    for (int k = 0; k < kPairs; ++k) {
        FrameOutcome outcome;
        ASSERT_TRUE(awaitFrame(*sent, outcome, view.data(), nullptr));
        const int next = k + kPairsAhead;
        if (next < kPairs) {
            ASSERT_TRUE(sendFrame(*sent, frames[next].depth.data(), frames[next].colour.data(), &poses[next], true));
        }
        EXPECT_EQ(outcome.full, expected[k].full) << "pair " << k;
        EXPECT_EQ(outcome.outside, expected[k].outside) << "pair " << k;
    }
}

TEST(Fusion, TheCameraIsFoundAgainWhereTheScanHasBeen) {
    // The room's path for three seconds, then its first second again (a
    // jump back to the start) and then frames 41 to 70 (back to the middle).
    std::vector<int> path;
    for (int k = 0; k < 90; ++k) path.push_back(k);
    for (int k = 0; k < 30; ++k) path.push_back(k);
    for (int k = 40; k < 70; ++k) path.push_back(k);
    FusionHandle fusion = startFusion(openVolumeSpec(0.02), nominalCamera(), kTestBudget);
    int found[2] = {0, 0};
    for (size_t n = 0; n < path.size(); ++n) {
        const double t = path[n] / 30.0;
        const Frame f = roomFrame(t, static_cast<uint32_t>(n));
        FrameOutcome outcome;
        ASSERT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
        if (n < 90) {
            ASSERT_TRUE(outcome.fused) << "frame " << n;
        } else if (outcome.fused && distanceBetween(outcome.colourPose, roomCameraPose(t)) < 0.02) {
            ++found[n < 120 ? 0 : 1];
        }
    }
    EXPECT_GE(found[0], 25) << "of the 30 back at the start";
    EXPECT_GE(found[1], 25) << "of the 30 back in the middle";
}

TEST(Fusion, APairFoundAgainAfterALossHasTheModelSeenFromWhereItWasFound) {
    // Two seconds of the room's path (and one pair more: the view is cast
    // again every so many pairs), then its first pair again, twice (the
    // second confirms the first): lost from where the scan was, found again
    // at the start.  The view shown (the
    // one the next pair is tracked against) is then the model seen from
    // the start, not from where the scan was lost.
    constexpr int kViewPixels = kViewRows * kViewColumns;
    const auto apart = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        double sum = 0;
        for (int k = 0; k < kViewPixels; ++k) sum += fabs(double(a[k]) - double(b[k]));
        return sum / kViewPixels;
    };
    for (const int pairs : {60, 61}) {
        FusionHandle fusion = startFusion(openVolumeSpec(0.02), nominalCamera(), kTestBudget);
        std::vector<uint8_t> atStart(kViewPixels), whereLost(kViewPixels), foundAgain(kViewPixels);
        FrameOutcome outcome;
        const auto fuse = [&](int pair, uint32_t n) {
            const Frame f = roomFrame(pair / 30.0, n);
            EXPECT_TRUE(fuseFrame(*fusion, f.depth.data(), f.colour.data(), nullptr, outcome));
            return outcome.fused && distanceBetween(outcome.colourPose, roomCameraPose(pair / 30.0)) < 0.02;
        };
        for (int n = 0; n < pairs; ++n) {
            ASSERT_TRUE(fuse(n, static_cast<uint32_t>(n))) << "pair " << n;
            if (n == 1) {
                ASSERT_TRUE(fusionViewImage(*fusion, atStart.data()));
            }
        }
        ASSERT_TRUE(fusionViewImage(*fusion, whereLost.data()));
        // Found from a kept view, a pose waits for the next pair to confirm
        // it before fusing resumes there.
        EXPECT_FALSE(fuse(0, static_cast<uint32_t>(pairs))) << "the first pair again, fused unconfirmed";
        EXPECT_EQ(outcome.loss, kNotYetConfirmed) << "the first pair again, after " << pairs;
        ASSERT_TRUE(fuse(0, static_cast<uint32_t>(pairs + 1))) << "the first pair again, found after " << pairs;
        ASSERT_TRUE(fusionViewImage(*fusion, foundAgain.data()));
        EXPECT_LT(apart(foundAgain, atStart), apart(foundAgain, whereLost) / 2)
            << "after " << pairs << " pairs: " << apart(foundAgain, atStart) << " from the start's view, "
            << apart(foundAgain, whereLost) << " from where it was lost";
    }
}
