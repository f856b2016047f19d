#!/usr/bin/env python3
"""The peer the helpers are timed against: Open3D (Debian's python3-open3d)
building a coloured point cloud from a colour image and depth already
aligned to it, as a user of Open3D would, timed inside this process (the
interpreter's start excluded), median of CALLS runs.

  open3d_peer.py COLOUR_PNG DEPTH_PNG FX FY CX CY CALLS

DEPTH_PNG holds millimetres (16-bit).  Prints one line:
  cloud_ms=M full_ms=M points=N threads=N
cloud_ms: PointCloud.create_from_rgbd_image on a ready RGBDImage; full_ms:
the same from the two arrays (Image, RGBDImage, then the cloud).
"""
import os
import sys
import time

import numpy as np
import open3d as o3d


def median_ms(run, calls):
    times = []
    for _ in range(calls):
        started = time.perf_counter()
        cloud = run()
        np.asarray(cloud.points)
        times.append(time.perf_counter() - started)
    return 1000 * float(np.median(times)), cloud


def main():
    colour_path, depth_path = sys.argv[1:3]
    fx, fy, cx, cy = map(float, sys.argv[3:7])
    calls = int(sys.argv[7])
    colour = np.ascontiguousarray(np.asarray(o3d.io.read_image(colour_path)))
    depth = np.ascontiguousarray(np.asarray(o3d.io.read_image(depth_path)))
    intrinsic = o3d.camera.PinholeCameraIntrinsic(640, 480, fx, fy, cx, cy)

    def rgbd():
        return o3d.geometry.RGBDImage.create_from_color_and_depth(
            o3d.geometry.Image(colour), o3d.geometry.Image(depth), depth_scale=1000.0, depth_trunc=100.0,
            convert_rgb_to_intensity=False)

    ready = rgbd()
    cloud_ms, cloud = median_ms(lambda: o3d.geometry.PointCloud.create_from_rgbd_image(ready, intrinsic), calls)
    full_ms, _ = median_ms(lambda: o3d.geometry.PointCloud.create_from_rgbd_image(rgbd(), intrinsic), calls)
    print(f"cloud_ms={cloud_ms:.3f} full_ms={full_ms:.3f} points={len(cloud.points)} "
          f"threads={len(os.sched_getaffinity(0))}")


if __name__ == "__main__":
    main()
