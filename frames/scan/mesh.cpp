#include "scan/mesh.h"

#include <math.h>

#include <algorithm>
#include <new>
#include <unordered_map>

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
    std::unordered_map<int64_t, uint32_t> vertexOfEdge;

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
        const auto found = vertexOfEdge.find(key);
        if (found != vertexOfEdge.end()) return found->second;
        const double t = low.sdf / (low.sdf - high.sdf);
        const uint32_t n = static_cast<uint32_t>(vertices.size() / 3);
        // A corner that got no colour sample takes the other's colour.
        const double share = low.colourWeight == 0 ? 1 : high.colourWeight == 0 ? 0 : t;
        for (int i = 0; i < 3; ++i) {
            const double l = low.v[i] + 0.5, h = high.v[i] + 0.5;
            vertices.push_back(volume.spec.origin[i] + (l + t * (h - l)) * volume.spec.voxel);
            const double level = (low.rgb[i] + share * (high.rgb[i] - low.rgb[i])) / kColourSteps;
            colours.push_back(static_cast<uint8_t>(std::min(255.0, floor(level + 0.5))));
        }
        vertexOfEdge.emplace(key, n);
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

}  // namespace

bool extractMesh(const BlockVolume& volume, std::vector<double>& vertices, std::vector<uint8_t>& colours,
                 std::vector<uint32_t>& faces) {
    try {
        vertices.clear();
        colours.clear();
        faces.clear();
        MeshBuilder mesh{volume, vertices, colours, faces, {}};
        std::vector<int64_t> order(volume.keys);
        std::sort(order.begin(), order.end());
        VoxelReader reader{volume};
        for (int64_t key : order) {
            for (int k = 0; k < kBlockVoxels; ++k) {
                int64_t v0[3];
                voxelOfBlockPlace(volume, key, k, v0);
                Corner corner[8];
                bool seen = true, negative = false, positive = false;
                for (int c = 0; c < 8 && seen; ++c) {
                    corner[c].v[0] = v0[0] + (c & 1);
                    corner[c].v[1] = v0[1] + ((c >> 1) & 1);
                    corner[c].v[2] = v0[2] + ((c >> 2) & 1);
                    // A distance truncated to the band's edge (+-1) is no
                    // measure of where a surface is: between a +1 and a -1
                    // (behind an object's outline, for one) there is none.
                    seen = reader.read(corner[c].v, corner[c].sdf) && fabs(corner[c].sdf) < 1;
                    if (!seen) break;
                    const Block* b = reader.block(corner[c].v);
                    const int at = voxelInBlock(corner[c].v);
                    corner[c].rgb = &b->rgb[3 * at];
                    corner[c].colourWeight = b->colourWeight[at];
                    negative = negative || corner[c].sdf < 0;
                    positive = positive || corner[c].sdf >= 0;
                }
                if (!seen || !negative || !positive) continue;
                for (const int* tet : kTetrahedra) {
                    const Corner c4[4] = {corner[tet[0]], corner[tet[1]], corner[tet[2]], corner[tet[3]]};
                    mesh.tetrahedron(c4);
                }
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
