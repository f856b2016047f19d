#!/usr/bin/env python3
"""Reads a mesh file with Open3D (Debian's python3-open3d), a reader nobody
here wrote, and writes what it found for the Octave test to compare:
OUT.xyz (float64 x, y, z per vertex), OUT.faces (int64, three 0-based
vertex numbers per face), OUT.rgb (uint8 red, green, blue per vertex; none
when the file has no colours), OUT.normals (float64 per vertex, none when
it has none) and OUT.face_normals (float64 per face, as the file gave them,
for STL only).  With a second mesh file SMALLER, also
OUT.distance: each vertex's distance (float64) to the surface of SMALLER.

usage: read_mesh.py FILE OUT [SMALLER]
"""
import sys

import numpy as np
import open3d as o3d


def main():
    path, out = sys.argv[1:3]
    mesh = o3d.io.read_triangle_mesh(path, enable_post_processing=False)
    vertices = np.asarray(mesh.vertices, dtype="<f8")
    faces = np.asarray(mesh.triangles, dtype="<i8")
    if len(vertices) == 0 or len(faces) == 0:
        sys.exit(f"Open3D read no mesh from {path}")
    vertices.tofile(out + ".xyz")
    faces.tofile(out + ".faces")
    found = [f"{len(vertices)} vertices", f"{len(faces)} faces"]
    if mesh.has_vertex_colors():
        np.rint(np.asarray(mesh.vertex_colors) * 255).astype(np.uint8).tofile(out + ".rgb")
        found.append("colours")
    if mesh.has_vertex_normals():
        np.asarray(mesh.vertex_normals, dtype="<f8").tofile(out + ".normals")
        found.append("normals")
    if path.lower().endswith(".stl"):
        # Open3D's STL reader merges corners and keeps no facet normal, so
        # those are read from the records themselves (after the 80-byte
        # header and the count: 12 floats and 2 bytes a face).
        record = np.dtype([("normal", "<f4", 3), ("corners", "<f4", 9), ("attribute", "<u2")])
        facets = np.frombuffer(open(path, "rb").read()[84:], dtype=record)
        facets["normal"].astype("<f8").tofile(out + ".face_normals")
        found.append("facet normals")
    if len(sys.argv) > 3:
        smaller = o3d.io.read_triangle_mesh(sys.argv[3], enable_post_processing=False)
        scene = o3d.t.geometry.RaycastingScene()
        scene.add_triangles(o3d.t.geometry.TriangleMesh.from_legacy(smaller))
        query = o3d.core.Tensor(vertices.astype(np.float32))
        scene.compute_distance(query).numpy().astype("<f8").tofile(out + ".distance")
        found.append("distances")
    print(", ".join(found))


if __name__ == "__main__":
    main()
