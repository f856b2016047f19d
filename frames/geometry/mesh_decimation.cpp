#include "geometry/mesh_decimation.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <exception>
#include <queue>

namespace {

// How strongly a rim edge holds the new vertex to the plane at right angles
// to its face, against the faces' own planes (both weighted by area: the
// rim's by its edge's length squared).
constexpr double kRimWeight = 100.0;
// A collapse may turn a face by up to about 78 degrees (this cosine), not
// further: beyond it the face is all but folded over.
constexpr double kMostTurn = 0.2;
// A quadric whose 3 x 3 part has a determinant below this share of its
// trace cubed has no one best point (a flat or a straight stretch): the
// edge's ends and middle are tried instead.
constexpr double kSingular = 1e-6;

// The symmetric 4 x 4 quadric of squared plane distances, by its upper
// triangle: xx xy xz xw yy yz yw zz zw ww.
struct Quadric {
    double q[10];
};

void addPlane(Quadric& quadric, const double* normal, double offset, double weight) {
    const double p[4] = {normal[0], normal[1], normal[2], offset};
    int k = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = i; j < 4; ++j) quadric.q[k++] += weight * p[i] * p[j];
    }
}

double quadricError(const Quadric& quadric, const double* p) {
    const double* q = quadric.q;
    const double x = p[0], y = p[1], z = p[2];
    const double error = q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y +
                         2 * q[5] * y * z + 2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
    return error > 0 ? error : 0;
}

void cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The point where the summed quadric of an edge's ends is least, and that
// least error: the 3 x 3 system solved where it has one answer near the
// edge, else the best of the ends and the middle.
double bestPoint(const Quadric& quadric, const double* a, const double* b, double* point) {
    const double* q = quadric.q;
    const double det = q[0] * (q[4] * q[7] - q[5] * q[5]) - q[1] * (q[1] * q[7] - q[5] * q[2]) +
                       q[2] * (q[1] * q[5] - q[4] * q[2]);
    const double trace = q[0] + q[4] + q[7];
    const double middle[3] = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
    const double edge[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    if (trace > 0 && fabs(det) > kSingular * trace * trace * trace) {
        // Cramer's rule on A p = -b.
        const double r[3] = {-q[3], -q[6], -q[8]};
        double p[3];
        p[0] = (r[0] * (q[4] * q[7] - q[5] * q[5]) - q[1] * (r[1] * q[7] - q[5] * r[2]) +
                q[2] * (r[1] * q[5] - q[4] * r[2])) / det;
        p[1] = (q[0] * (r[1] * q[7] - r[2] * q[5]) - r[0] * (q[1] * q[7] - q[5] * q[2]) +
                q[2] * (q[1] * r[2] - r[1] * q[2])) / det;
        p[2] = (q[0] * (q[4] * r[2] - q[5] * r[1]) - q[1] * (q[1] * r[2] - r[1] * q[2]) +
                r[0] * (q[1] * q[5] - q[4] * q[2])) / det;
        const double away[3] = {p[0] - middle[0], p[1] - middle[1], p[2] - middle[2]};
        // An answer far off the edge is the rounding of a near flat quadric.
        if (dot(away, away) <= dot(edge, edge)) {
            memcpy(point, p, sizeof p);
            return quadricError(quadric, p);
        }
    }
    const double* tried[3] = {a, b, middle};
    double best = -1;
    for (const double* candidate : tried) {
        const double error = quadricError(quadric, candidate);
        if (best < 0 || error < best) {
            best = error;
            memcpy(point, candidate, 3 * sizeof(double));
        }
    }
    return best;
}

// A collapse waiting in the heap: the edge (u < v) and the versions of its
// ends it was costed for, so that one made stale by a later collapse is
// passed over.
struct Collapse {
    double cost;
    uint32_t u, v;
    uint32_t versionU, versionV;
    bool operator>(const Collapse& other) const {
        if (cost != other.cost) return cost > other.cost;
        if (u != other.u) return u > other.u;
        return v > other.v;
    }
};

struct Decimation {
    std::vector<double> positions;
    std::vector<float> colours;  // kept unrounded until the end
    std::vector<Quadric> quadrics;
    std::vector<uint32_t> faces;
    std::vector<uint8_t> faceAlive;
    std::vector<std::vector<uint32_t>> facesOf;
    std::vector<uint8_t> vertexAlive;
    std::vector<uint32_t> version;
    std::priority_queue<Collapse, std::vector<Collapse>, std::greater<Collapse>> heap;
    size_t faceCount = 0;
    // Scratch, kept between collapses.
    std::vector<uint32_t> aroundU, aroundV, between;

    const double* at(uint32_t vertex) const { return positions.data() + 3 * static_cast<size_t>(vertex); }

    void faceNormal(uint32_t face, uint32_t moved, const double* movedTo, double* normal) const {
        const double* corner[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t vertex = faces[3 * face + k];
            corner[k] = vertex == moved ? movedTo : at(vertex);
        }
        const double e1[3] = {corner[1][0] - corner[0][0], corner[1][1] - corner[0][1], corner[1][2] - corner[0][2]};
        const double e2[3] = {corner[2][0] - corner[0][0], corner[2][1] - corner[0][1], corner[2][2] - corner[0][2]};
        cross(e1, e2, normal);
    }

    // The live faces of a vertex, its dead ones dropped from its list.
    std::vector<uint32_t>& liveFaces(uint32_t vertex) {
        std::vector<uint32_t>& list = facesOf[vertex];
        list.erase(std::remove_if(list.begin(), list.end(), [&](uint32_t f) { return !faceAlive[f]; }), list.end());
        return list;
    }

    // The vertices that share a live face with `vertex`, sorted, once each.
    void neighbours(uint32_t vertex, std::vector<uint32_t>& out) {
        out.clear();
        for (uint32_t f : liveFaces(vertex)) {
            for (int k = 0; k < 3; ++k) {
                if (faces[3 * f + k] != vertex) out.push_back(faces[3 * f + k]);
            }
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

    void push(uint32_t a, uint32_t b) {
        const uint32_t u = std::min(a, b), v = std::max(a, b);
        Quadric sum;
        for (int k = 0; k < 10; ++k) sum.q[k] = quadrics[u].q[k] + quadrics[v].q[k];
        double point[3];
        heap.push({bestPoint(sum, at(u), at(v), point), u, v, version[u], version[v]});
    }

    // Whether moving `vertex` to `to` turns none of its faces but those it
    // shares with `other` (which go) too far.
    bool keepsFacing(uint32_t vertex, uint32_t other, const double* to) {
        for (uint32_t f : facesOf[vertex]) {
            const uint32_t* c = faces.data() + 3 * f;
            if (c[0] == other || c[1] == other || c[2] == other) continue;
            double before[3], after[3];
            faceNormal(f, vertex, at(vertex), before);
            faceNormal(f, vertex, to, after);
            const double lengths = sqrt(dot(before, before) * dot(after, after));
            if (dot(before, before) > 0 && dot(before, after) <= kMostTurn * lengths) return false;
        }
        return true;
    }

    // Collapses the edge of `c` if it is still current and may go.
    void tryCollapse(const Collapse& c) {
        const uint32_t u = c.u, v = c.v;
        if (!vertexAlive[u] || !vertexAlive[v] || version[u] != c.versionU || version[v] != c.versionV) return;
        // The link condition: the ends' shared neighbours are exactly the
        // far corners of the faces on the edge.
        neighbours(u, aroundU);
        neighbours(v, aroundV);
        between.clear();
        for (uint32_t f : facesOf[u]) {
            const uint32_t* corner = faces.data() + 3 * f;
            if (corner[0] != v && corner[1] != v && corner[2] != v) continue;
            for (int k = 0; k < 3; ++k) {
                if (corner[k] != u && corner[k] != v) between.push_back(corner[k]);
            }
        }
        if (between.empty()) return;
        std::sort(between.begin(), between.end());
        size_t shared = 0;
        for (size_t i = 0, j = 0; i < aroundU.size() && j < aroundV.size();) {
            if (aroundU[i] < aroundV[j]) {
                ++i;
            } else if (aroundV[j] < aroundU[i]) {
                ++j;
            } else {
                if (!std::binary_search(between.begin(), between.end(), aroundU[i])) return;
                ++shared;
                ++i;
                ++j;
            }
        }
        if (shared != static_cast<size_t>(std::unique(between.begin(), between.end()) - between.begin())) return;
        Quadric sum;
        for (int k = 0; k < 10; ++k) sum.q[k] = quadrics[u].q[k] + quadrics[v].q[k];
        double point[3];
        bestPoint(sum, at(u), at(v), point);
        if (!keepsFacing(u, v, point) || !keepsFacing(v, u, point)) return;

        // The colour where the new vertex falls along the edge.
        const double* pu = at(u);
        const double* pv = at(v);
        const double edge[3] = {pv[0] - pu[0], pv[1] - pu[1], pv[2] - pu[2]};
        const double along[3] = {point[0] - pu[0], point[1] - pu[1], point[2] - pu[2]};
        const double length = dot(edge, edge);
        double t = length > 0 ? dot(along, edge) / length : 0.5;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        for (int k = 0; k < 3; ++k) {
            colours[3 * u + k] = static_cast<float>((1 - t) * colours[3 * u + k] + t * colours[3 * v + k]);
        }
        memcpy(positions.data() + 3 * static_cast<size_t>(u), point, sizeof point);
        quadrics[u] = sum;
        for (uint32_t f : facesOf[v]) {
            uint32_t* corner = faces.data() + 3 * f;
            if (corner[0] == u || corner[1] == u || corner[2] == u) {
                faceAlive[f] = 0;
                --faceCount;
            } else {
                for (int k = 0; k < 3; ++k) corner[k] = corner[k] == v ? u : corner[k];
                facesOf[u].push_back(f);
            }
        }
        std::vector<uint32_t>().swap(facesOf[v]);
        vertexAlive[v] = 0;
        ++version[u];
        neighbours(u, aroundU);
        for (uint32_t w : aroundU) push(u, w);
    }
};

}  // namespace

bool decimateMesh(const double* vertices, const uint8_t* colours, size_t vertexCount, const uint32_t* faces,
                  size_t faceCount, size_t targetFaces, std::vector<double>& outVertices,
                  std::vector<uint8_t>& outColours, std::vector<uint32_t>& outFaces) {
    try {
        Decimation d;
        d.positions.assign(vertices, vertices + 3 * vertexCount);
        d.colours.assign(3 * vertexCount, 0.0f);
        if (colours) {
            for (size_t i = 0; i < 3 * vertexCount; ++i) d.colours[i] = colours[i];
        }
        d.quadrics.assign(vertexCount, Quadric{});
        d.faces.assign(faces, faces + 3 * faceCount);
        d.faceAlive.assign(faceCount, 1);
        d.facesOf.resize(vertexCount);
        d.vertexAlive.assign(vertexCount, 1);
        d.version.assign(vertexCount, 0);
        d.faceCount = faceCount;
        std::vector<double> faceNormals(3 * faceCount);
        for (size_t f = 0; f < faceCount; ++f) {
            const uint32_t* corner = faces + 3 * f;
            for (int k = 0; k < 3; ++k) d.facesOf[corner[k]].push_back(static_cast<uint32_t>(f));
            double* n = faceNormals.data() + 3 * f;
            d.faceNormal(static_cast<uint32_t>(f), UINT32_MAX, nullptr, n);
            const double twiceArea = sqrt(dot(n, n));
            if (twiceArea == 0) continue;
            for (int k = 0; k < 3; ++k) n[k] /= twiceArea;
            const double offset = -dot(n, d.at(corner[0]));
            for (int k = 0; k < 3; ++k) addPlane(d.quadrics[corner[k]], n, offset, twiceArea / 2);
        }
        // Every edge once, from its lower end; those on the rim (in one face
        // only) add their planes.
        std::vector<uint32_t> around, edges;
        for (uint32_t u = 0; u < vertexCount; ++u) {
            around.clear();
            for (uint32_t f : d.facesOf[u]) {
                for (int k = 0; k < 3; ++k) {
                    if (faces[3 * f + k] > u) around.push_back(faces[3 * f + k]);
                }
            }
            std::sort(around.begin(), around.end());
            for (size_t i = 0; i < around.size(); ++i) {
                const uint32_t w = around[i];
                if (i > 0 && around[i - 1] == w) continue;
                edges.push_back(u);
                edges.push_back(w);
                if (i + 1 < around.size() && around[i + 1] == w) continue;
                // The one face on the edge u-w.
                uint32_t face = 0;
                for (uint32_t f : d.facesOf[u]) {
                    const uint32_t* c = faces + 3 * f;
                    if (c[0] == w || c[1] == w || c[2] == w) face = f;
                }
                const double* n = faceNormals.data() + 3 * static_cast<size_t>(face);
                const double* pu = d.at(u);
                const double* pw = d.at(w);
                const double edge[3] = {pw[0] - pu[0], pw[1] - pu[1], pw[2] - pu[2]};
                double side[3];
                cross(edge, n, side);
                const double length = sqrt(dot(side, side));
                if (length == 0) continue;
                for (int k = 0; k < 3; ++k) side[k] /= length;
                const double weight = kRimWeight * dot(edge, edge);
                addPlane(d.quadrics[u], side, -dot(side, pu), weight);
                addPlane(d.quadrics[w], side, -dot(side, pu), weight);
            }
        }
        std::vector<double>().swap(faceNormals);
        for (size_t e = 0; e < edges.size(); e += 2) d.push(edges[e], edges[e + 1]);
        std::vector<uint32_t>().swap(edges);
        while (d.faceCount > targetFaces && !d.heap.empty()) {
            const Collapse c = d.heap.top();
            d.heap.pop();
            d.tryCollapse(c);
        }

        std::vector<uint32_t> renumber(vertexCount, UINT32_MAX);
        outFaces.clear();
        outFaces.reserve(3 * d.faceCount);
        for (size_t f = 0; f < faceCount; ++f) {
            if (!d.faceAlive[f]) continue;
            for (int k = 0; k < 3; ++k) renumber[d.faces[3 * f + k]] = 0;
        }
        uint32_t kept = 0;
        for (size_t i = 0; i < vertexCount; ++i) {
            if (renumber[i] == 0) renumber[i] = kept++;
        }
        outVertices.resize(3 * static_cast<size_t>(kept));
        outColours.resize(colours ? 3 * static_cast<size_t>(kept) : 0);
        for (size_t i = 0; i < vertexCount; ++i) {
            if (renumber[i] == UINT32_MAX) continue;
            for (int k = 0; k < 3; ++k) {
                outVertices[3 * renumber[i] + k] = d.positions[3 * i + k];
                if (colours) outColours[3 * renumber[i] + k] = static_cast<uint8_t>(lrintf(d.colours[3 * i + k]));
            }
        }
        for (size_t f = 0; f < faceCount; ++f) {
            if (!d.faceAlive[f]) continue;
            for (int k = 0; k < 3; ++k) outFaces.push_back(renumber[d.faces[3 * f + k]]);
        }
        return true;
    } catch (const std::exception&) {  // bad_alloc, or length_error past what a vector can hold
        return false;
    }
}
