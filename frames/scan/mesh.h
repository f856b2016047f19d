/* The triangle mesh of the surface in a block volume: marching
 * tetrahedra over the seen voxels, a vertex on each edge between two
 * voxels of opposite sign, shared by every face there. */
#ifndef KORVANEL_FRAMES_MESH_H
#define KORVANEL_FRAMES_MESH_H

#include <stdint.h>

#include <vector>

#include "scan/block_volume.h"

/* What a volume's mesh comes to, counted before it is made, from one pass
 * over the seen voxels: at most this many vertices and faces (exactly
 * these unless a voxel's distance is exactly 0). */
struct MeshCount {
    int64_t vertices = 0, faces = 0;
};

/* Counts the mesh extractMesh would make of `volume` into `count`.
 * Blocks while it works (a pass over the blocks, a bit a voxel); false
 * only when memory ran short. */
bool countMesh(const BlockVolume& volume, MeshCount& count);

/* The bytes extractMesh takes at most to make a mesh of `count` (its
 * vectors, made to size, and the table of its edges). */
double meshBytes(const MeshCount& count);

/* The mesh: vertices (x, y, z, metres, three doubles each), their colours
 * (three bytes each: the mean of the colour samples the voxels around got,
 * black where none did) and faces (three 0-based vertex numbers each, wound
 * so that the right-hand normal points out of the surface, from negative
 * distances toward positive ones).  Every vertex lies on an edge between two
 * seen voxels of opposite sign; no vertex is repeated and no edge is in more
 * than two faces; where the surface closes, every edge is in exactly two.
 * Made to the size `counted` gives (countMesh's of this volume as it
 * stands; counted here where null), with nothing held beyond meshBytes.
 * Blocks while it works; false only when memory ran short (the outputs
 * then empty). */
bool extractMesh(const BlockVolume& volume, std::vector<double>& vertices, std::vector<uint8_t>& colours,
                 std::vector<uint32_t>& faces, const MeshCount* counted = nullptr);

#endif
