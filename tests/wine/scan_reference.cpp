// The Linux reference the Windows presets' cores are compared with under
// Wine (tests/wine/wine_scan.cpp): the frames library as the Linux cores
// link it renders one frame pair of the synthetic room, and scans a short
// stretch of the room's path, the camera tracked, into a mesh, and saves
// that fusion (io/fusion_file.h) for the Windows cores to carry on.  The
// scan's values are named here only: the file carries them to the Windows
// side.
//   scan_reference OUT SAVED
// OUT is doubles: the fusion's spec (voxel, size 3, origin 3, the camera
// model's 20 values, the budget: 0, the host's own, the rows' reading time:
// 0, the synthetic room's frames read at once), the frame count K and the K seconds along the path
// the frames are taken at (frame k's noise drawn for frame number k); the
// room's check pair: its seconds and frame number, depth, colour and the
// colour camera's true pose (tx ty tz qx qy qz qw); then the scan's mesh:
// the vertex count N, the vertices (x y z each) and the face count M, then
// the faces (M x 3, 0-based, each face's three) and the colours (x 3 each
// vertex).  SAVED is the scan's fusion as saved, with its records: the
// pairs fed and the trajectory (timestamps the seconds along the path).

#include <stdio.h>

#include <vector>

#include "geometry/frame_grid.h"
#include "io/fusion_file.h"
#include "scan/fusion.h"
#include "scenes/synthetic_room.h"

namespace {

// The sensor's nominal camera model, as korvanel_calibration gives it:
// depth fx fy cx cy, colour fx fy cx cy, the rotation, the translation.
constexpr double kNominalModel[kCameraModelValues] = {571.26, 571.26, 319.5, 239.5,
                                                      531.15, 531.15, 319.5, 239.5,
                                                      1, 0, 0, 0, 1, 0, 0, 0, 1,
                                                      -0.025, 0, 0};
// The volume holding the whole room, at a voxel coarse enough to keep the
// scan to seconds under Wine.
constexpr double kScanVoxel = 0.03;
constexpr VolumeSpec kScanVolume = {kScanVoxel, {4.4, 4.2, 5.5}, {-2.2, -2.5, -1.5}};
// A second of the path at the sensor's 30 pairs a second, every other pair:
// enough motion that tracking has to follow it.
constexpr int kScanFrames = 15;
constexpr double kScanSpacingSeconds = 2.0 / 30;
// The room's check pair, a third of the way round, where the camera has
// turned and moved most.
constexpr double kCheckSeconds = kRoomPathSeconds / 3;
constexpr uint32_t kCheckFrame = 7;
// The scan's budget: one every host here can give, so that the fusion
// saved is carried on under the same budget on each (a resume keeps the
// saved one where the host can give it) and saves again to the same bytes.
constexpr double kScanBudgetBytes = 256e6;

void put(std::vector<double>& out, const double* values, size_t n) { out.insert(out.end(), values, values + n); }

void putPose(std::vector<double>& out, const RigidPose& pose) {
    double q[4];
    quaternionFromRotation(pose.rotation, q);
    put(out, pose.translation, 3);
    put(out, q, 4);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s OUT SAVED\n", argv[0]);
        return 2;
    }
    const CameraModel model = cameraModelFromValues(kNominalModel);
    std::vector<double> out = {kScanVolume.voxel};
    put(out, kScanVolume.size, 3);
    put(out, kScanVolume.origin, 3);
    put(out, kNominalModel, kCameraModelValues);
    out.push_back(0);
    out.push_back(0);
    out.push_back(kScanFrames);
    for (int k = 0; k < kScanFrames; ++k) out.push_back(k * kScanSpacingSeconds);

    std::vector<double> depth(kFramePixels), colour(kColourSamples);
    const RigidPose checkPose = roomCameraPose(kCheckSeconds);
    renderRoom(checkPose, model, kCheckFrame, depth.data(), colour.data());
    out.push_back(kCheckSeconds);
    out.push_back(kCheckFrame);
    put(out, depth.data(), depth.size());
    put(out, colour.data(), colour.size());
    putPose(out, checkPose);

    FusionHandle fusion = startFusion(kScanVolume, model, kScanBudgetBytes);
    if (fusion == nullptr) {
        fprintf(stderr, "the scan's volume was refused\n");
        return 1;
    }
    int lost = 0;
    ScanRecords records;
    for (int k = 0; k < kScanFrames; ++k) {
        renderRoom(roomCameraPose(k * kScanSpacingSeconds), model, static_cast<uint32_t>(k), depth.data(),
                   colour.data());
        FrameOutcome outcome;
        if (!fuseFrame(*fusion, depth.data(), colour.data(), nullptr, outcome)) {
            fprintf(stderr, "out of memory while fusing\n");
            return 1;
        }
        lost += outcome.fused ? 0 : 1;
        ++records.fed;
        if (outcome.fused) {
            records.trajectory.push_back(k * kScanSpacingSeconds);
            putPose(records.trajectory, outcome.colourPose);
        }
    }
    std::vector<double> vertices;
    std::vector<uint8_t> colours;
    std::vector<uint32_t> faces;
    if (!fusionMesh(*fusion, vertices, colours, faces)) {
        fprintf(stderr, "out of memory for the mesh\n");
        return 1;
    }
    // A frame lost would leave tracking half tested and the two scans
    // apart by whole frames.
    if (lost != 0) {
        fprintf(stderr, "tracking lost %d of the scan's %d frames\n", lost, kScanFrames);
        return 1;
    }
    out.push_back(static_cast<double>(vertices.size() / 3));
    put(out, vertices.data(), vertices.size());
    out.push_back(static_cast<double>(faces.size() / 3));
    out.insert(out.end(), faces.begin(), faces.end());
    out.insert(out.end(), colours.begin(), colours.end());
    char reason[512];
    if (!saveFusion(*fusion, records, argv[2], systemFileCalls(), reason, sizeof reason)) {
        fprintf(stderr, "cannot save %s: %s\n", argv[2], reason);
        return 1;
    }

    FILE* f = fopen(argv[1], "wb");
    if (f == nullptr || fwrite(out.data(), sizeof(double), out.size(), f) != out.size() || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    printf("%s: %zu vertices, %zu faces from %d frames\n", argv[1], vertices.size() / 3, faces.size() / 3, kScanFrames);
    return 0;
}
