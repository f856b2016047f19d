#!/usr/bin/env python3
"""Reads a recording in the TUM RGB-D layout with Open3D (Debian's
python3-open3d), a reader nobody here wrote: every pair of
associations.txt through Open3D's TUM conversion, the colour camera's
intrinsics from camera_intrinsic.json, and RGB-D odometry between
consecutive pairs.  Prints one line of figures for the Octave test:

  pairs=N period=S longest_gap=S span=S increasing=0|1 lost=N depth_min=M depth_max=M valid=F
  still_translation=M still_rotation=DEG odometry_failures=N

lost is the sensor periods (1/30 s) between consecutive pairs without one.
Odometry runs only between pairs one period apart: over a longer gap the
rolling ball has moved further than the still room, whatever the load.

usage: read_recording.py FOLDER [ODOMETRY_PAIRS]
"""
import math
import os
import sys

import numpy as np
import open3d as o3d


def main():
    folder = sys.argv[1]
    odometry_pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    with open(os.path.join(folder, "associations.txt")) as f:
        pairs = [line.split() for line in f if line.strip() and not line.startswith("#")]
    intrinsic = o3d.io.read_pinhole_camera_intrinsic(os.path.join(folder, "camera_intrinsic.json"))
    if intrinsic.width != 640 or intrinsic.height != 480:
        sys.exit(f"intrinsics read as {intrinsic.width} x {intrinsic.height}")
    stamps = [float(p[0]) for p in pairs]
    images = []
    depth_min, depth_max, valid = math.inf, 0.0, []
    for stamp, rgb, stamp2, depth in pairs:
        if stamp != stamp2:
            sys.exit(f"pair {stamp} pairs with {stamp2}")
        colour = o3d.io.read_image(os.path.join(folder, rgb))
        depth_image = o3d.io.read_image(os.path.join(folder, depth))
        rgbd = o3d.geometry.RGBDImage.create_from_tum_format(colour, depth_image, convert_rgb_to_intensity=True)
        metres = np.asarray(rgbd.depth)
        if metres.shape != (480, 640) or np.asarray(colour).shape != (480, 640, 3):
            sys.exit(f"{rgb}: shapes {np.asarray(colour).shape} and {metres.shape}")
        seen = metres[metres > 0]
        depth_min, depth_max = min(depth_min, seen.min()), max(depth_max, seen.max())
        valid.append(seen.size / metres.size)
        images.append(rgbd)
    gaps = np.diff(stamps)
    lost = int(sum(max(0, round(gap * 30) - 1) for gap in gaps))
    still_translation, still_rotation, failures = 0.0, 0.0, 0
    option = o3d.pipelines.odometry.OdometryOption()
    jacobian = o3d.pipelines.odometry.RGBDOdometryJacobianFromColorTerm()
    consecutive = [k for k in range(len(images) - 1) if gaps[k] < 1.5 / 30]
    step = max(1, len(consecutive) // odometry_pairs)
    for k in consecutive[::step]:
        # The colour term: the rolling ball, a third of the picture, drags
        # the depth term along with it sideways.
        ok, transform, _ = o3d.pipelines.odometry.compute_rgbd_odometry(
            images[k], images[k + 1], intrinsic, np.identity(4), jacobian, option)
        if not ok:
            failures += 1
            continue
        still_translation = max(still_translation, float(np.linalg.norm(transform[:3, 3])))
        cosine = max(-1.0, min(1.0, (np.trace(transform[:3, :3]) - 1) / 2))
        still_rotation = max(still_rotation, math.degrees(math.acos(cosine)))
    print(f"pairs={len(pairs)} period={np.median(gaps):.6f} longest_gap={gaps.max():.6f} span={stamps[-1] - stamps[0]:.6f} "
          f"increasing={int(np.all(gaps > 0))} lost={lost} depth_min={depth_min:.4f} depth_max={depth_max:.4f} "
          f"valid={min(valid):.3f} still_translation={still_translation:.5f} "
          f"still_rotation={still_rotation:.4f} odometry_failures={failures}")


if __name__ == "__main__":
    main()
