#include "scan/mesh.h"

#include <math.h>

#include <algorithm>
#include <new>

namespace {

// The six tetrahedra of a cube around its diagonal from corner 0 to 7
// (corner bits: 1 x, 2 y, 4 z): each path along the three axes in one
// order.  Neighbouring cubes cut their shared faces alike, so the surface
// closes.
const int kTetrahedra[6][4] = {{0, 1, 3, 7}, {0, 1, 5, 7}, {0, 2, 3, 7}, {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 4, 6, 7}};

// A corner's voxel: where it is, its distance and its colour.
struct Corner {
    int64_t v[3];
    float sdf;
    const uint16_t* rgb;
    int colourWeight;
};

struct MeshBuilder {
    const BlockVolume& volume;
    std::vector<double>& vertices;
    std::vector<uint8_t>& colours;
    std::vector<uint32_t>& faces;
    // The vertex of each edge met, found by the edge's key: made at the
    // size the vertices counted need, so that it does not grow.
    KeyTable vertexOfEdge;

    int64_t linear(const int64_t* v) const { return (v[2] * volume.voxels[1] + v[1]) * volume.voxels[0] + v[0]; }

    uint32_t vertexOn(const Corner& a, const Corner& b) {
        // Edges run from a corner to one that is no lower on any axis.
        const Corner& low = linear(a.v) < linear(b.v) ? a : b;
        const Corner& high = &low == &a ? b : a;
        const int mask = static_cast<int>((high.v[0] - low.v[0]) | ((high.v[1] - low.v[1]) << 1) |
                                          ((high.v[2] - low.v[2]) << 2));
        // A corner exactly on the surface is one vertex whichever edge
        // reaches it (mask 0: the corner itself).
        const int64_t key = low.sdf == 0    ? linear(low.v) * 8
                            : high.sdf == 0 ? linear(high.v) * 8
                                            : linear(low.v) * 8 + mask;
        const uint32_t n = static_cast<uint32_t>(vertices.size() / 3);
        const int32_t made = tableSlotOrPut(vertexOfEdge, key, static_cast<int32_t>(n));
        if (made >= 0) return static_cast<uint32_t>(made);
        const double t = low.sdf / (low.sdf - high.sdf);
        // A corner that got no colour sample takes the other's colour.
        const double share = low.colourWeight == 0 ? 1 : high.colourWeight == 0 ? 0 : t;
        for (int i = 0; i < 3; ++i) {
            const double l = low.v[i] + 0.5, h = high.v[i] + 0.5;
            vertices.push_back(volume.spec.origin[i] + (l + t * (h - l)) * volume.spec.voxel);
            const double level = (low.rgb[i] + share * (high.rgb[i] - low.rgb[i])) / kColourSteps;
            colours.push_back(static_cast<uint8_t>(std::min(255.0, floor(level + 0.5))));
        }
        return n;
    }

    void triangle(uint32_t a, uint32_t b, uint32_t c, Vec3 outward) {
        if (a == b || b == c || a == c) return;  // a corner exactly on the surface
        const Vec3 pa = {vertices[3 * a], vertices[3 * a + 1], vertices[3 * a + 2]};
        const Vec3 pb = {vertices[3 * b], vertices[3 * b + 1], vertices[3 * b + 2]};
        const Vec3 pc = {vertices[3 * c], vertices[3 * c + 1], vertices[3 * c + 2]};
        if (dot(cross(pb - pa, pc - pa), outward) < 0) std::swap(b, c);
        faces.push_back(a);
        faces.push_back(b);
        faces.push_back(c);
    }

    void tetrahedron(const Corner* c) {
        int inside[4], outside[4], ni = 0, no = 0;
        for (int k = 0; k < 4; ++k) (c[k].sdf < 0 ? inside[ni++] : outside[no++]) = k;
        if (ni == 0 || no == 0) return;
        Vec3 in = {0, 0, 0}, out = {0, 0, 0};
        for (int k = 0; k < ni; ++k) in = in + Vec3{double(c[inside[k]].v[0]), double(c[inside[k]].v[1]), double(c[inside[k]].v[2])};
        for (int k = 0; k < no; ++k) out = out + Vec3{double(c[outside[k]].v[0]), double(c[outside[k]].v[1]), double(c[outside[k]].v[2])};
        const Vec3 outward = (1.0 / no) * out - (1.0 / ni) * in;
        if (ni == 1 || no == 1) {
            const int apex = ni == 1 ? inside[0] : outside[0];
            const int* others = ni == 1 ? outside : inside;
            triangle(vertexOn(c[apex], c[others[0]]), vertexOn(c[apex], c[others[1]]), vertexOn(c[apex], c[others[2]]),
                     outward);
            return;
        }
        // Two and two: a quadrilateral around the tetrahedron's middle.
        const uint32_t a = vertexOn(c[inside[0]], c[outside[0]]), b = vertexOn(c[inside[0]], c[outside[1]]);
        const uint32_t d = vertexOn(c[inside[1]], c[outside[0]]), e = vertexOn(c[inside[1]], c[outside[1]]);
        triangle(a, b, e, outward);
        triangle(a, e, d, outward);
    }
};

// The corners of the cube whose least corner is `v0`: each voxel read,
// false unless all eight were seen with a distance inside the band (a
// distance truncated to the band's edge, +-1, is no measure of where a
// surface is: between a +1 and a -1, behind an object's outline for one,
// there is none) and the surface passes between them.
bool cubeCorners(VoxelReader& reader, const int64_t* v0, Corner* corner) {
    bool negative = false, positive = false;
    for (int c = 0; c < 8; ++c) {
        corner[c].v[0] = v0[0] + (c & 1);
        corner[c].v[1] = v0[1] + ((c >> 1) & 1);
        corner[c].v[2] = v0[2] + ((c >> 2) & 1);
        if (!reader.read(corner[c].v, corner[c].sdf) || !(fabs(corner[c].sdf) < 1)) return false;
        negative = negative || corner[c].sdf < 0;
        positive = positive || corner[c].sdf >= 0;
    }
    return negative && positive;
}

// Which cubes make faces: a bit a voxel of each block (the cube whose
// least corner it is), by slot.
constexpr int kWordsABlock = kBlockVoxels / 64;

bool cubeMeshed(const BlockVolume& volume, const std::vector<uint64_t>& meshed, const int64_t* v0) {
    for (int i = 0; i < 3; ++i) {
        if (v0[i] < 0 || v0[i] >= volume.voxels[i]) return false;
    }
    const int32_t slot = blockSlot(volume, blockKeyOfVoxel(volume, v0));
    if (slot < 0) return false;
    const int k = voxelInBlock(v0);
    return (meshed[static_cast<size_t>(slot) * kWordsABlock + k / 64] >> (k % 64)) & 1;
}

}  // namespace

bool countMesh(const BlockVolume& volume, MeshCount& count) {
    count = MeshCount();
    try {
        std::vector<uint64_t> meshed(volume.blocks.size() * kWordsABlock, 0);
        VoxelReader reader{volume};
        // The cubes that make faces, and their faces: each tetrahedron the
        // surface cuts makes one, or two where it cuts two corners off two.
        for (size_t slot = 0; slot < volume.blocks.size(); ++slot) {
            for (int k = 0; k < kBlockVoxels; ++k) {
                int64_t v0[3];
                voxelOfBlockPlace(volume, volume.keys[slot], k, v0);
                Corner corner[8];
                if (!cubeCorners(reader, v0, corner)) continue;
                meshed[slot * kWordsABlock + k / 64] |= uint64_t(1) << (k % 64);
                for (const int* tet : kTetrahedra) {
                    int inside = 0;
                    for (int c = 0; c < 4; ++c) inside += corner[tet[c]].sdf < 0;
                    count.faces += inside == 0 || inside == 4 ? 0 : inside == 2 ? 2 : 1;
                }
            }
        }
        // The vertices: an edge from a voxel to one no lower on any axis
        // (the seven the tetrahedra use) where the distance changes sign,
        // in a cube that makes faces; and a voxel exactly on the surface,
        // one vertex whichever edges reach it, counted where it is a
        // corner of such a cube (where none of its edges cross, too many).
        for (size_t slot = 0; slot < volume.blocks.size(); ++slot) {
            for (int k = 0; k < kBlockVoxels; ++k) {
                int64_t low[3];
                voxelOfBlockPlace(volume, volume.keys[slot], k, low);
                float a;
                if (!reader.read(low, a) || !(fabs(a) < 1)) continue;
                if (a == 0) {
                    bool corner = false;
                    for (int d = 0; d < 8 && !corner; ++d) {
                        const int64_t v0[3] = {low[0] - (d & 1), low[1] - ((d >> 1) & 1), low[2] - ((d >> 2) & 1)};
                        corner = cubeMeshed(volume, meshed, v0);
                    }
                    count.vertices += corner;
                    continue;
                }
                for (int mask = 1; mask < 8; ++mask) {
                    const int64_t high[3] = {low[0] + (mask & 1), low[1] + ((mask >> 1) & 1),
                                             low[2] + ((mask >> 2) & 1)};
                    float b;
                    if (!reader.read(high, b) || b == 0 || (a < 0) == (b < 0)) continue;
                    // The cubes holding the edge: its least corner moved back
                    // by 0 or 1 along each axis it does not run along.
                    bool used = false;
                    for (int d = 0; d < 8 && !used; ++d) {
                        if ((d & mask) != 0) continue;
                        const int64_t v0[3] = {low[0] - (d & 1), low[1] - ((d >> 1) & 1), low[2] - ((d >> 2) & 1)};
                        used = cubeMeshed(volume, meshed, v0);
                    }
                    count.vertices += used;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

double meshBytes(const MeshCount& count) {
    const double v = static_cast<double>(count.vertices), f = static_cast<double>(count.faces);
    return 3 * v * (sizeof(double) + sizeof(uint8_t)) + 3 * f * sizeof(uint32_t) +
           static_cast<double>(tableEntriesFor(static_cast<size_t>(count.vertices))) * sizeof(KeyedSlot);
}

bool extractMesh(const BlockVolume& volume, std::vector<double>& vertices, std::vector<uint8_t>& colours,
                 std::vector<uint32_t>& faces, const MeshCount* counted) {
    // Given up first, so that only the mesh is held while it is made.
    vertices = std::vector<double>();
    colours = std::vector<uint8_t>();
    faces = std::vector<uint32_t>();
    try {
        MeshCount count;
        if (counted != nullptr) {
            count = *counted;
        } else if (!countMesh(volume, count)) {
            return false;
        }
        vertices.reserve(static_cast<size_t>(3 * count.vertices));
        colours.reserve(static_cast<size_t>(3 * count.vertices));
        faces.reserve(static_cast<size_t>(3 * count.faces));
        MeshBuilder mesh{volume, vertices, colours, faces, {}};
        startTable(mesh.vertexOfEdge, static_cast<size_t>(count.vertices));
        std::vector<int64_t> order(volume.keys);
        std::sort(order.begin(), order.end());
        VoxelReader reader{volume};
        for (int64_t key : order) {
            for (int k = 0; k < kBlockVoxels; ++k) {
                int64_t v0[3];
                voxelOfBlockPlace(volume, key, k, v0);
                Corner corner[8];
                if (!cubeCorners(reader, v0, corner)) continue;
                for (Corner& c : corner) {
                    const Block* b = reader.block(c.v);
                    const int at = voxelInBlock(c.v);
                    c.rgb = &b->rgb[3 * at];
                    c.colourWeight = b->colourWeight[at];
                }
                for (const int* tet : kTetrahedra) {
                    const Corner c4[4] = {corner[tet[0]], corner[tet[1]], corner[tet[2]], corner[tet[3]]};
                    mesh.tetrahedron(c4);
                }
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        vertices = std::vector<double>();
        colours = std::vector<uint8_t>();
        faces = std::vector<uint32_t>();
        return false;
    }
}
