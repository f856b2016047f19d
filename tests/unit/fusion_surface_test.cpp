// What fusion makes of surfaces it knows exactly: the mesh of a distance
// field written straight into a volume (a closed sphere with a colour that
// is a function of where it is), and planes fused at known poses: their
// place, their colour through the depth-to-colour motion, the mean of the
// colour samples, and a scene that changes after the weights are capped;
// the readings a voxel takes, four at a time as one at a time; the
// model's view cast first within the depths of the last frame's blocks,
// and its surface wherever a still scene's frame saw one;
// the groups of blocks the walk through seen-through space skips by.

#include <gtest/gtest.h>
#include <math.h>

#include <string.h>

#include <limits>
#include <map>
#include <set>
#include <string>

#include "scene_fixtures.h"
#include "scan/integration.h"
#include "scan/mesh.h"
#include "scan/model_view.h"

namespace {

const Vec3 kCentre = {0.5, 0.5, 0.5};
constexpr double kRadius = 0.3;

void linearColour(const double* p, double* rgb) {
    for (int k = 0; k < 3; ++k) rgb[k] = 50 + 200 * p[k];
}

// The sphere's distance field, written into every block near its surface.
void writeSphere(BlockVolume& volume) {
    for (int64_t bz = 0; bz < volume.blocksAlong[2]; ++bz) {
        for (int64_t by = 0; by < volume.blocksAlong[1]; ++by) {
            for (int64_t bx = 0; bx < volume.blocksAlong[0]; ++bx) {
                const int64_t key = blockKey(volume, bx, by, bz);
                int64_t first[3];
                voxelOfBlockPlace(volume, key, 0, first);
                const double half = kBlockSide * volume.spec.voxel / 2;
                const Vec3 middle = voxelCentre(volume, first) + Vec3{half, half, half};
                if (fabs(norm(middle - kCentre) - kRadius) > 2 * half + volume.truncation) continue;
                Block& block = *volume.blocks[static_cast<size_t>(makeBlock(volume, key))];
                for (int k = 0; k < kBlockVoxels; ++k) {
                    int64_t voxel[3];
                    voxelOfBlockPlace(volume, key, k, voxel);
                    const Vec3 p = voxelCentre(volume, voxel);
                    const double d = (norm(p - kCentre) - kRadius) / volume.truncation;
                    block.distance[k] = Distance{static_cast<float>(std::max(-1.0, std::min(1.0, d))), 1};
                    const double at[3] = {p.x, p.y, p.z};
                    double rgb[3];
                    linearColour(at, rgb);
                    for (int c = 0; c < 3; ++c) block.rgb[3 * k + c] = static_cast<uint16_t>(lround(rgb[c] * kColourSteps));
                    block.colourWeight[k] = 1;
                }
            }
        }
    }
}

Vec3 vertexAt(const Mesh& m, uint32_t k) { return {m.vertices[3 * k], m.vertices[3 * k + 1], m.vertices[3 * k + 2]}; }

void grey(double level, double* rgb) { rgb[0] = rgb[1] = rgb[2] = level; }
void grey100(const double*, double* rgb) { grey(100, rgb); }
void grey140(const double*, double* rgb) { grey(140, rgb); }
void black(const double*, double* rgb) { grey(0, rgb); }
// Steep enough that the colour camera's 25 mm from the depth camera moves
// it by ten levels; distinct in each plane.
void rampColour(const double* p, double* rgb) {
    rgb[0] = 128 + 400 * p[0];
    rgb[1] = 128 + 400 * p[1];
    rgb[2] = 30;
}

FusionHandle fuseAtFirstPose(const VolumeSpec& spec, const std::vector<const Frame*>& frames) {
    FusionHandle fusion = startFusion(spec, nominalCamera(), kTestBudget);
    EXPECT_NE(fusion, nullptr);
    for (const Frame* f : frames) {
        FrameOutcome outcome;
        EXPECT_TRUE(fuseFrame(*fusion, f->depth.data(), f->colour.data(), &kIdentityPose, outcome));
        EXPECT_TRUE(outcome.fused);
    }
    return fusion;
}

// Only the readings within `half` pixels of the frame's centre.
void keepPatch(Frame& f, int half) {
    for (int v = 0; v < kFrameRows; ++v) {
        for (int u = 0; u < kFrameColumns; ++u) {
            if (abs(u - kFrameColumns / 2) > half || abs(v - kFrameRows / 2) > half) f.depth[v * kFrameColumns + u] = 0;
        }
    }
}

// A box in front of the first camera, centred on its axis.
VolumeSpec frontVolume(double voxel) { return VolumeSpec{voxel, {2, 2, 2.4}, {-1, -1, 0.4}}; }

}  // namespace

TEST(Mesh, AClosedSurfaceComesOutWatertightOutwardAndColouredWhereItIs) {
    BlockVolume volume;
    ASSERT_TRUE(startVolume(volume, VolumeSpec{0.02, {1, 1, 1}, {0, 0, 0}}, kTestBudget));
    writeSphere(volume);
    Mesh m;
    ASSERT_TRUE(extractMesh(volume, m.vertices, m.colours, m.faces));
    ASSERT_GT(m.faces.size(), 3000u);
    const size_t vertices = m.vertices.size() / 3, faces = m.faces.size() / 3;
    std::set<std::vector<double>> distinct;
    double farthest = 0;
    int offColour = 0;
    for (uint32_t k = 0; k < vertices; ++k) {
        distinct.insert({m.vertices[3 * k], m.vertices[3 * k + 1], m.vertices[3 * k + 2]});
        farthest = std::max(farthest, fabs(norm(vertexAt(m, k) - kCentre) - kRadius));
        double rgb[3];
        linearColour(&m.vertices[3 * k], rgb);
        for (int c = 0; c < 3; ++c) offColour += fabs(m.colours[3 * k + c] - rgb[c]) > 1;
    }
    EXPECT_EQ(distinct.size(), vertices) << "a vertex is repeated";
    EXPECT_LT(farthest, 0.002);
    EXPECT_EQ(offColour, 0) << "colours not those of where the vertices are";
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    int inward = 0;
    for (size_t f = 0; f < faces; ++f) {
        const uint32_t* t = &m.faces[3 * f];
        for (int e = 0; e < 3; ++e) ++edges[{std::min(t[e], t[(e + 1) % 3]), std::max(t[e], t[(e + 1) % 3])}];
        const Vec3 a = vertexAt(m, t[0]), b = vertexAt(m, t[1]), c = vertexAt(m, t[2]);
        inward += dot(cross(b - a, c - a), (1.0 / 3) * (a + b + c) - kCentre) <= 0;
    }
    int notTwo = 0;
    for (const auto& edge : edges) notTwo += edge.second != 2;
    EXPECT_EQ(notTwo, 0) << "edges not in exactly two faces";
    EXPECT_EQ(inward, 0) << "faces wound inward";
    EXPECT_EQ(static_cast<long>(vertices) - static_cast<long>(edges.size()) + static_cast<long>(faces), 2)
        << "Euler characteristic of a sphere";
}

TEST(Integration, ASlantedPlaneIsFusedWhereItIs) {
    const Vec3 n = {sin(60 * kPi / 180), 0, cos(60 * kPi / 180)};
    const Frame f = planeFrame(n, 1.2, black);
    FusionHandle fusion = fuseAtFirstPose(frontVolume(0.01), {&f, &f});
    const Mesh m = meshOf(*fusion);
    ASSERT_GT(m.faces.size(), 1000u);
    // The plane in the colour camera's coordinates, where the mesh is.
    const RigidPose depthToColour = depthToColourPose(nominalCamera());
    const Vec3 nc = rotateVector(depthToColour, n);
    const double dc = 1.2 + dot(nc, poseOrigin(depthToColour));
    std::vector<double> off;
    for (size_t k = 0; k < m.vertices.size() / 3; ++k) off.push_back(fabs(dot(nc, vertexAt(m, k)) - dc));
    EXPECT_LT(percentile(off, 0.5), 0.0002);
}

TEST(Integration, FourReadingsAtOnceAreEachTheReadingAloneToTheBit) {
    // A frame with a smooth slope, an edge, and pixels without a reading;
    // places inside, on and off its borders, half a pixel either side of
    // them, and ones that are not numbers.
    std::vector<double> depth(kFramePixels);
    for (int v = 0; v < kFrameRows; ++v) {
        for (int u = 0; u < kFrameColumns; ++u) {
            double z = 1000 + 3 * u + 2 * v;
            if (u > 320) z += 400;                // an edge at column 320
            if ((u + 7 * v) % 11 == 0) z = 0;     // no reading
            depth[static_cast<size_t>(v * kFrameColumns + u)] = z;
        }
    }
    std::vector<uint8_t> smooth(kFramePixels, 0);
    for (int v = 0; v + 1 < kFrameRows; ++v) {
        for (int u = 0; u + 1 < kFrameColumns; ++u) smooth[v * kFrameColumns + u] = smoothQuad(&depth[v * kFrameColumns + u]);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL;
    const double columns[] = {-2, -1, -0.999, -0.5001, -0.5, -0.4999, -0.2, 0, 0.5, 0.9999, 1, 12.3, 320.5, 321.25,
                              638.5, 638.9999, 639, 639.4999, 639.5, 639.75, 640, 1e12, -1e12, nan, inf, -inf};
    const double rows[] = {-1.5, -0.5, -0.25, 0, 0.75, 100.4, 478.5, 479, 479.4999, 479.5, 479.9, 480, nan};
    std::vector<double> us, vs;
    for (const double u : columns) {
        for (const double v : rows) us.push_back(u), vs.push_back(v);
    }
    while (us.size() % kLanes != 0) us.push_back(5.5), vs.push_back(6.5);
    int bilinear = 0;
    for (size_t k = 0; k < us.size(); k += kLanes) {
        double lanes[kLanes];
        depthsAt(depth.data(), smooth.data(), &us[k], &vs[k], lanes);
        for (int lane = 0; lane < kLanes; ++lane) {
            const double alone = depthAt(depth.data(), smooth.data(), us[k + lane], vs[k + lane]);
            EXPECT_EQ(memcmp(&alone, &lanes[lane], sizeof alone), 0)
                << "at (" << us[k + lane] << ", " << vs[k + lane] << "): " << alone << " alone, " << lanes[lane];
            bilinear += alone != 0 && alone != floor(alone * 1000 + 0.5) / 1000;
        }
    }
    EXPECT_GT(bilinear, 10);  // the bilinear path was taken, not only the nearest
}

TEST(Integration, ColourIsSampledWhereTheColourCameraSawEachPoint) {
    const Frame f = planeFrame({0, 0, 1}, 1.5, rampColour);
    FusionHandle fusion = fuseAtFirstPose(frontVolume(0.01), {&f, &f});
    const Mesh m = meshOf(*fusion);
    std::vector<double> off[3];
    for (size_t k = 0; k < m.vertices.size() / 3; ++k) {
        const double* p = &m.vertices[3 * k];
        if (fabs(p[0]) > 0.25 || fabs(p[1]) > 0.25) continue;
        double rgb[3];
        rampColour(p, rgb);
        for (int c = 0; c < 3; ++c) off[c].push_back(fabs(m.colours[3 * k + c] - rgb[c]));
    }
    ASSERT_GT(off[0].size(), 1000u);
    for (int c = 0; c < 3; ++c) EXPECT_LE(percentile(off[c], 0.5), 1.5) << "plane " << c;
}

TEST(Integration, AVertexColourIsTheMeanOfTheSamplesItGot) {
    // Ten frames of grey 100, fifty of 140 (their mean: 133.3), then frames
    // whose colour did not come, which add weight to the geometry only.
    Frame dark = planeFrame({0, 0, 1}, 1.5, grey100), light = planeFrame({0, 0, 1}, 1.5, grey140);
    Frame none = planeFrame({0, 0, 1}, 1.5, black);
    for (Frame* f : {&dark, &light, &none}) keepPatch(*f, 80);
    std::vector<const Frame*> frames(10, &dark);
    frames.insert(frames.end(), 50, &light);
    frames.insert(frames.end(), 20, &none);
    FusionHandle fusion = fuseAtFirstPose(frontVolume(0.02), frames);
    const Mesh m = meshOf(*fusion);
    std::vector<double> levels;
    for (size_t k = 0; k < m.colours.size(); ++k) levels.push_back(m.colours[k]);
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(percentile(levels, 0.5), 133);
}

TEST(Integration, ASceneThatChangesAfterTheWeightCapIsFollowed) {
    // A wall 5 cm nearer after 150 frames of it where it was: capped
    // weights let the new place win within a few hundred frames.
    Frame before = planeFrame({0, 0, 1}, 1.50, black), after = planeFrame({0, 0, 1}, 1.45, black);
    // A patch in the middle of the view is enough, and cheap.
    for (Frame* f : {&before, &after}) keepPatch(*f, 80);
    std::vector<const Frame*> frames(150, &before);
    frames.insert(frames.end(), 300, &after);
    FusionHandle fusion = fuseAtFirstPose(frontVolume(0.02), frames);
    const Mesh m = meshOf(*fusion);
    std::vector<double> z;
    for (size_t k = 2; k < m.vertices.size(); k += 3) z.push_back(m.vertices[k]);
    ASSERT_FALSE(z.empty());
    EXPECT_NEAR(percentile(z, 0.5), 1.45, 0.005);
}

TEST(BlockVolume, EveryGroupWithABlockIsKnownAfterTheTableGrowsAndNoOther) {
    // A block in every other group along a line of an open volume: more
    // groups than the first table holds at half full, so that it grows
    // (a group lost there would hide its blocks from the walk through the
    // space a frame sees through, and what moved would stay).
    BlockVolume volume;
    ASSERT_TRUE(startVolume(volume, openVolumeSpec(0.01), kTestBudget));
    const int64_t made = static_cast<int64_t>(kLeastTableEntries);
    const auto voxelOfGroup = [&](int64_t g, int64_t* voxel) {
        voxel[0] = (volume.groupsAlong[0] / 2 - made + g) * kGroupVoxels;
        voxel[1] = voxel[2] = volume.voxels[1] / 2;
    };
    for (int64_t g = 0; g < 2 * made; g += 2) {
        int64_t voxel[3];
        voxelOfGroup(g, voxel);
        ASSERT_GE(makeBlock(volume, blockKeyOfVoxel(volume, voxel)), 0);
    }
    EXPECT_GT(volume.groups.entries.size(), kLeastTableEntries);
    for (int64_t g = 0; g < 2 * made; ++g) {
        int64_t voxel[3];
        voxelOfGroup(g, voxel);
        // The group's last voxel along x too: the whole cube is one group.
        voxel[0] += g % 4 == 0 ? kGroupVoxels - 1 : 0;
        ASSERT_EQ(groupMade(volume, groupKeyOfVoxel(volume, voxel)), g % 2 == 0) << "group " << g;
    }
}

// Scenes fused at their true poses for the view's tests: the room along
// its path, and the ball rolling in before a still camera (where it now is
// the model still holds the wall behind it: a few frames fuse it in).
struct ViewScene {
    const char* name;
    double voxel;
    int frames;
    Frame (*frame)(int k);
    RigidPose (*colourPose)(int k);
    double (*truth)(const double* point, int k);
};
const ViewScene kViewScenes[] = {
    {"the room along its path", 0.02, 8, [](int k) { return roomFrame(k / 10.0, k); },
     [](int k) { return roomCameraPose(k / 10.0); }, [](const double* p, int) { return roomSurfaceDistance(p); }},
    {"the ball rolling in", 0.01, 11, rollingBallFrame, [](int) { return kIdentityPose; },
     [](const double* p, int k) { return roomSurfaceDistanceWithBall(p, rolledBallCentre(k)); }},
};

TEST(Fusion, TheViewWithinTheLastFramesBlocksSeesWhatTheWholeReachSees) {
    // Each scene fused, then its view from the last pose cast along the
    // whole reach and only within the depths of the blocks the last frame
    // touched (and, given its readings, first near those): the same
    // surfaces (where the frame saw what the model does not hold yet, the
    // model's surface behind it, not a hole), most crossings within a
    // millimetre or so (a step's rounding moves a few by a tenth of a
    // voxel; those placed from the nearest voxels, beside voxels never
    // seen, within a voxel), and as close to the scene's true surfaces.
    const CameraModel camera = nominalCamera();
    const RigidPose depthToColour = depthToColourPose(camera);
    for (const ViewScene& scene : kViewScenes) {
        BlockVolume volume;
        ASSERT_TRUE(startVolume(volume, openVolumeSpec(scene.voxel), kTestBudget));
        IntegrationScratch scratch;
        int64_t outside = 0;
        RigidPose depthPose;
        Frame last;
        for (int k = 0; k < scene.frames; ++k) {
            last = scene.frame(k);
            depthPose = composePoses(scene.colourPose(k), depthToColour);
            ASSERT_TRUE(integrateFrame(volume, camera, depthToColour, last.depth.data(), last.colour.data(),
                                       depthPose, scratch, outside));
        }
        ModelView whole;
        ASSERT_TRUE(renderModelView(volume, camera, depthPose, nullptr, whole));
        const double* withReadings[] = {nullptr, last.depth.data()};
        for (const double* readings : withReadings) {
            BlockRanges ranges;
            findBlockRanges(volume, camera, depthPose, scratch.frameBlocks, readings, ranges);
            ModelView ranged;
            ASSERT_TRUE(renderModelView(volume, camera, depthPose, &ranges, ranged));
            int hits = 0, unlike = 0, missed = 0;
            std::vector<double> apart, wholeToTruth, rangedToTruth;
            for (int k = 0; k < kViewRows * kViewColumns; ++k) {
                const float* a = &whole.points[3 * k];
                const float* b = &ranged.points[3 * k];
                hits += !std::isnan(a[0]);
                missed += !std::isnan(a[0]) && std::isnan(b[0]);
                if (std::isnan(a[0]) != std::isnan(b[0])) {
                    ++unlike;
                } else if (!std::isnan(a[0])) {
                    apart.push_back(norm(Vec3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}));
                    const double pa[3] = {a[0], a[1], a[2]}, pb[3] = {b[0], b[1], b[2]};
                    wholeToTruth.push_back(scene.truth(pa, scene.frames - 1));
                    rangedToTruth.push_back(scene.truth(pb, scene.frames - 1));
                }
            }
            const std::string with =
                std::string(scene.name) + (readings != nullptr ? ", with the readings" : ", blocks alone");
            ASSERT_GT(hits, kViewRows * kViewColumns / 2) << with;
            EXPECT_LT(missed, hits / 1000) << "of " << hits << " surface points, " << with;
            EXPECT_LT(unlike, hits / 200) << "of " << hits << " surface points, " << with;
            EXPECT_LT(percentile(apart, 0.9), 0.0015) << with;
            EXPECT_LT(percentile(apart, 0.95), 0.003) << with;
            EXPECT_LT(percentile(apart, 0.995), 0.012) << with;
            EXPECT_LT(percentile(rangedToTruth, 0.99), percentile(wholeToTruth, 0.99) + 0.0005) << with;
        }
    }
}

TEST(Fusion, AStillSceneSeenFromWhereItWasFusedHasASurfaceWhereverTheFrameSawOne) {
    // The room fused from one pose: its view from there, cast along the
    // whole reach and as the fusion casts it, shows a surface at nearly
    // every pixel whose readings were fused (not at a few along the edges
    // of what stands before another), and no row of them is lost (the
    // frame's own first and last rows are seen by half their voxels).
    const CameraModel camera = nominalCamera();
    const RigidPose depthToColour = depthToColourPose(camera);
    const RigidPose depthPose = composePoses(roomCameraPose(1.0), depthToColour);
    BlockVolume volume;
    ASSERT_TRUE(startVolume(volume, openVolumeSpec(0.01), kTestBudget));
    IntegrationScratch scratch;
    int64_t outside = 0;
    Frame f;
    for (int k = 0; k < 8; ++k) {
        f = roomFrame(1.0, k);
        ASSERT_TRUE(integrateFrame(volume, camera, depthToColour, f.depth.data(), f.colour.data(), depthPose,
                                   scratch, outside));
    }
    BlockRanges ranges;
    findBlockRanges(volume, camera, depthPose, scratch.frameBlocks, f.depth.data(), ranges);
    const BlockRanges* casts[] = {nullptr, &ranges};
    for (const BlockRanges* cast : casts) {
        ModelView view;
        ASSERT_TRUE(renderModelView(volume, camera, depthPose, cast, view));
        const char* how = cast != nullptr ? "as the fusion casts it" : "along the whole reach";
        int seen = 0, holes = 0;
        for (int r = 0; r < kViewRows; ++r) {
            int rowSeen = 0, rowHoles = 0;
            for (int c = 0; c < kViewColumns; ++c) {
                const int k = r * kViewColumns + c;
                if (std::isnan(ranges.nearestReading[k])) continue;
                ++rowSeen;
                rowHoles += std::isnan(view.points[3 * k]);
            }
            seen += rowSeen, holes += rowHoles;
            if (r > 0 && r + 1 < kViewRows) {
                EXPECT_LT(rowHoles, 0.15 * rowSeen) << "row " << r << ", " << how;
            }
        }
        EXPECT_LT(holes, 0.015 * seen) << how;
    }
}
