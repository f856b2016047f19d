/* The triangle mesh of the surface in a block volume: marching
 * tetrahedra over the seen voxels, a vertex on each edge between two
 * voxels of opposite sign, shared by every face there. */
#ifndef KORVANEL_FRAMES_MESH_H
#define KORVANEL_FRAMES_MESH_H

#include <stdint.h>

#include <vector>

#include "scan/block_volume.h"

/* The mesh: vertices (x, y, z, metres, three doubles each), their colours
 * (three bytes each: the mean of the colour samples the voxels around got,
 * black where none did) and faces (three 0-based vertex numbers each, wound
 * so that the right-hand normal points out of the surface, from negative
 * distances toward positive ones).  Every vertex lies on an edge between two
 * seen voxels of opposite sign; no vertex is repeated and no edge is in more
 * than two faces; where the surface closes, every edge is in exactly two.
 * Blocks while it works; false only when memory ran short. */
bool extractMesh(const BlockVolume& volume, std::vector<double>& vertices, std::vector<uint8_t>& colours,
                 std::vector<uint32_t>& faces);

#endif
