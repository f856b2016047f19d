#!/usr/bin/env python3
"""The peer korvanel_fuse is timed against: Open3D's CPU pipeline (Debian's
python3-open3d) on a recording in the TUM RGB-D layout, as a user of
Open3D would run it: RGB-D odometry from each pair to the next (the hybrid
term, on the colour and aligned depth images), then the pair integrated
into a ScalableTSDFVolume at VOXEL metres; every pair read and made an
RGBDImage before the clock starts, the interpreter's start excluded.

  open3d_fusion_peer.py FOLDER VOXEL PAIRS

Prints one line:
  odometry_ms=M integrate_ms=M frame_ms=M pairs=N
"""
import os
import sys
import time

import numpy as np
import open3d as o3d


def main():
    folder, voxel, pairs = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    intrinsic = o3d.io.read_pinhole_camera_intrinsic(os.path.join(folder, "camera_intrinsic.json"))
    with open(os.path.join(folder, "associations.txt")) as f:
        lines = [line.split() for line in f if line.strip() and not line.startswith("#")][:pairs]
    images = []
    for _, rgb, _, depth in lines:
        images.append(o3d.geometry.RGBDImage.create_from_tum_format(
            o3d.io.read_image(os.path.join(folder, rgb)), o3d.io.read_image(os.path.join(folder, depth)),
            convert_rgb_to_intensity=False))
    grey = [o3d.geometry.RGBDImage.create_from_tum_format(
        o3d.io.read_image(os.path.join(folder, rgb)), o3d.io.read_image(os.path.join(folder, depth)))
        for _, rgb, _, depth in lines]
    volume = o3d.pipelines.integration.ScalableTSDFVolume(
        voxel_length=voxel, sdf_trunc=4 * voxel, color_type=o3d.pipelines.integration.TSDFVolumeColorType.RGB8)
    option = o3d.pipelines.odometry.OdometryOption()
    jacobian = o3d.pipelines.odometry.RGBDOdometryJacobianFromHybridTerm()
    pose = np.identity(4)
    odometry, integrate = 0.0, 0.0
    for k, image in enumerate(images):
        if k > 0:
            started = time.perf_counter()
            ok, step, _ = o3d.pipelines.odometry.compute_rgbd_odometry(
                grey[k], grey[k - 1], intrinsic, np.identity(4), jacobian, option)
            odometry += time.perf_counter() - started
            if ok:
                pose = pose @ step
        started = time.perf_counter()
        volume.integrate(image, intrinsic, np.linalg.inv(pose))
        integrate += time.perf_counter() - started
    n = len(images)
    print(f"odometry_ms={1000 * odometry / max(n - 1, 1):.2f} integrate_ms={1000 * integrate / n:.2f} "
          f"frame_ms={1000 * (odometry / max(n - 1, 1) + integrate / n):.2f} pairs={n}")


if __name__ == "__main__":
    main()
