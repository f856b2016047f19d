// The hostile scan cases (tests/cases/hostile_scan_cases.txt) on the
// frames library: a value the checks must refuse is refused with its
// range, and, taken past the checks, a pair integrated at it still ends
// within a bound (the walks count their steps); a depth frame holding
// values that are no readings fuses as the frame with 0 there does.

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "fusion_fixtures.h"
#include "scan/integration.h"
#include "scan/mesh.h"

namespace {

// A pair past the checks ends well within this (seconds); one that does
// not has hung, and the program stops rather than wait on it.
constexpr int kBoundSeconds = 60;
// Blocks made past the checks, at most: a voxel of a micrometre wants
// millions a frame.
constexpr double kPastChecksBudget = 64e6;
// Pixels set to the case's value: every seventh.
constexpr int kEvery = 7;

std::vector<std::vector<std::string>> readRows(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::vector<std::string> row;
        for (std::string field; fields >> field;) row.push_back(field);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// The nominal camera with CAMERA.FIELD=VALUE applied ("nominal": none).
CameraModel camera(const std::string& change) {
    CameraModel model = nominalCamera();
    if (change == "nominal") return model;
    const size_t dot = change.find('.'), equals = change.find('=');
    double* intrinsics = change.compare(0, dot, "depth") == 0 ? model.depth : model.colour;
    const std::string field = change.substr(dot + 1, equals - dot - 1);
    const char* const fields[4] = {"fx", "fy", "cx", "cy"};
    for (int k = 0; k < 4; ++k) {
        if (field == fields[k]) intrinsics[k] = strtod(change.c_str() + equals + 1, nullptr);
    }
    return model;
}

// The room's first pair, every kEvery-th depth pixel set to `value`.
Frame roomWith(double value) {
    Frame f = roomFrame(0, 0);
    for (int k = 0; k < kFramePixels; k += kEvery) f.depth[static_cast<size_t>(k)] = value;
    return f;
}

// The pair integrated into an open volume at `voxel` and meshed; the mesh's
// vertices, -1 where memory ran short.
int64_t meshedVertices(double voxel, const CameraModel& model, const Frame& f, double budget) {
    BlockVolume volume;
    if (!startVolume(volume, openVolumeSpec(voxel), budget)) return -1;
    IntegrationScratch scratch;
    int64_t outside = 0;
    const RigidPose depthToColour = depthToColourPose(model);
    if (!integrateFrame(volume, model, depthToColour, f.depth.data(), f.colour.data(), depthToColour, scratch,
                        outside)) {
        return -1;
    }
    std::vector<double> vertices;
    std::vector<uint8_t> colours;
    std::vector<uint32_t> faces;
    return extractMesh(volume, vertices, colours, faces) ? static_cast<int64_t>(vertices.size() / 3) : -1;
}

}  // namespace

TEST(HostileScan, EachCaseGivesWhatItShouldWithinABound) {
    for (const std::vector<std::string>& row : readRows(std::string(KORVANEL_CASES_DIR) + "/hostile_scan_cases.txt")) {
        ASSERT_EQ(row.size(), 6u) << row[0];
        const std::string& name = row[0];
        const double voxel = strtod(row[1].c_str(), nullptr);
        const CameraModel model = camera(row[2]);
        const bool every = row[3].compare(0, 7, "every7=") == 0;
        const Frame f = every ? roomWith(strtod(row[3].c_str() + 7, nullptr)) : roomFrame(0, 0);
        const auto started = std::chrono::steady_clock::now();
        if (row[4] == "refused") {
            const char* problem = volumeSpecProblem(openVolumeSpec(voxel), kTestBudget);
            if (problem == nullptr) problem = cameraModelProblem(model);
            ASSERT_NE(problem, nullptr) << name;
            EXPECT_NE(strstr(problem, row[5].c_str()), nullptr) << name << ": " << problem;
            EXPECT_EQ(startFusion(openVolumeSpec(voxel), model, kTestBudget), nullptr) << name;
            // Past the checks, on a thread of its own: a hang stops the
            // program with the case's name.
            std::future<int64_t> past = std::async(std::launch::async, [&] {
                return meshedVertices(voxel, model, f, kPastChecksBudget);
            });
            if (past.wait_for(std::chrono::seconds(kBoundSeconds)) != std::future_status::ready) {
                fprintf(stderr, "%s: a pair past the checks did not end within %d s\n", name.c_str(), kBoundSeconds);
                fflush(stderr);
                std::_Exit(1);
            }
            past.get();
        } else {
            ASSERT_EQ(row[4], "fused") << name;
            EXPECT_EQ(volumeSpecProblem(openVolumeSpec(voxel), kTestBudget), nullptr) << name;
            EXPECT_EQ(cameraModelProblem(model), nullptr) << name;
            const int64_t got = meshedVertices(voxel, model, f, kTestBudget);
            const int64_t none = meshedVertices(voxel, model, roomWith(0), kTestBudget);
            EXPECT_GT(none, 10000) << name;
            EXPECT_NEAR(static_cast<double>(got), static_cast<double>(none), 0.05 * static_cast<double>(none))
                << name;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, kBoundSeconds) << name;
    }
}
