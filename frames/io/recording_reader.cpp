#include "io/recording_reader.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <queue>
#include <set>

#include "io/file_calls.h"
#include "support/parallel_tasks.h"

const char* const kAccelerometerFile = "accelerometer.txt";
const char* const kFrameInfoFile = "frame_info.txt";

void accelerometerAxesTurned(const double in[3], double out[3]) {
    out[0] = -in[0];
    out[1] = -in[1];
    out[2] = in[2];
}

namespace {

const PngShape kColourShape = {kFrameColumns, kFrameRows, 8, kColourPlanes, false};
const PngShape kDepthShape = {kFrameColumns, kFrameRows, 16, 1, false};

bool say(char* reason, size_t reasonSize, const char* format, const char* a = "", const char* b = "",
         const char* c = "") {
    snprintf(reason, reasonSize, format, a, b, c);
    return false;
}

// The file `name` (a path under the recording's folder) opened for
// reading inside the folder, or null with what went wrong in `why`
// ("cannot be opened (...)", "leads outside the recording's folder ...").
FILE* openInFolder(const Recording& recording, const std::string& name, std::string& why) {
    std::string ledTo;
    errno = 0;
    FILE* file = openInsideFolder((recording.folder + "/" + name).c_str(), recording.realFolder, &ledTo);
    if (file != nullptr) return file;
    if (errno == EXDEV) {
        why = ledTo.empty() ? "leads outside the recording's folder (a link changed while it opened)"
                            : "leads outside the recording's folder (to " + ledTo + ")";
    } else if (errno == EINVAL) {
        why = "is not a regular file";
    } else {
        why = std::string("cannot be opened (") + strerror(errno != 0 ? errno : EIO) + ")";
    }
    return nullptr;
}

// The text file `name` of the folder, whole; false with a reason naming it.
// `kind` says what it is, for the length's limit ("an index file").
bool readText(const Recording& recording, const char* name, const char* kind, std::string& text, char* reason,
              size_t reasonSize) {
    std::string why;
    FILE* file = openInFolder(recording, name, why);
    if (file == nullptr) return say(reason, reasonSize, "%s %s", name, why.c_str());
    char block[1 << 16];
    size_t got;
    text.clear();
    while ((got = fread(block, 1, sizeof block, file)) > 0 && text.size() <= static_cast<size_t>(kLongestIndexFile)) {
        text.append(block, got);
    }
    const bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) return say(reason, reasonSize, "%s cannot be read (a read failed)", name);
    if (text.size() > static_cast<size_t>(kLongestIndexFile)) {
        char limit[64];
        snprintf(limit, sizeof limit, "%ld MB %s", kLongestIndexFile >> 20, kind);
        return say(reason, reasonSize, "%s is longer than the %s may be", name, limit);
    }
    // Editors on Windows start UTF-8 text with a byte-order mark.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return true;
}

// One line of an index file split at blanks; comments and blank lines have
// no fields.
struct IndexLine {
    int number;
    std::vector<std::string> fields;
};

// The lines of index file `index` with fields; false, naming the line,
// where one holds a NUL byte (a path cut there would name another file).
bool indexLines(const std::string& text, const char* index, std::vector<IndexLine>& lines, char* reason,
                size_t reasonSize) {
    size_t at = 0;
    for (int number = 1; at < text.size(); ++number) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        IndexLine line{number, {}};
        if (text[at] != '#' && memchr(text.data() + at, '\0', end - at) != nullptr) {
            char where[64];
            snprintf(where, sizeof where, "%s line %d", index, number);
            return say(reason, reasonSize, "%s: it holds a NUL byte, which no file name or timestamp can", where);
        }
        if (text[at] != '#') {
            size_t k = at;
            while (k < end) {
                while (k < end && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r')) ++k;
                size_t f = k;
                while (f < end && text[f] != ' ' && text[f] != '\t' && text[f] != '\r') ++f;
                if (f > k) line.fields.push_back(text.substr(k, f - k));
                k = f;
            }
        }
        if (!line.fields.empty()) lines.push_back(line);
        at = end + 1;
    }
    return true;
}

bool parseNumber(const std::string& field, double& number) {
    char* end = nullptr;
    number = strtod(field.c_str(), &end);
    return end != field.c_str() && *end == '\0' && isfinite(number);
}

// A timestamp as the layout writes one: digits with at most one decimal
// point, no sign, exponent or other base (strtod alone would take "0x10"
// or "1e300"), within the range playback's clock takes.
bool parseStamp(const std::string& field, double& stamp) {
    size_t digits = 0, points = 0;
    for (const char c : field) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c != '.' || ++points > 1) {
            return false;
        }
    }
    return digits > 0 && parseNumber(field, stamp) && stamp >= 0 && stamp < kStampLimitSeconds;
}

bool badStamp(char* reason, size_t reasonSize, const char* index, int line, const std::string& field) {
    char where[64];
    snprintf(where, sizeof where, "%s line %d", index, line);
    char limit[32];
    snprintf(limit, sizeof limit, "%.0f", kStampLimitSeconds);
    return say(reason, reasonSize, "%s: %s is not a timestamp (seconds as a decimal number, 0 up to %s)", where,
               field.c_str(), limit);
}

// What is wrong with an image path as the index gives it, or null: it must
// be relative, with no ".." (links are checked as each file opens).  A
// colon is a name's own on POSIX hosts; on Windows it names a drive or a
// file's data stream, never a file in the folder.
const char* pathFault(const std::string& path) {
    if (path[0] == '/' || path[0] == '\\') {
        return "is an absolute path (an index names its images relative to the recording's folder)";
    }
#ifdef _WIN32
    if (path.find(':') != std::string::npos) {
        return "holds a colon, which on Windows names a drive or a file's data stream, not a file in the folder";
    }
#endif
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find_first_of("/\\", at);
        if (end == std::string::npos) end = path.size();
        if (path.compare(at, end - at, "..") == 0) return "goes up a folder (..), which an index path may not";
        at = end + 1;
    }
    return nullptr;
}

// A PNG's pixels in words: "8-bit RGB (3 channels)".
std::string pixelWords(const PngShape& shape) {
    static const char* const kKinds[5] = {"palette", "grey", "grey and alpha", "RGB", "RGB and alpha"};
    char text[96];
    snprintf(text, sizeof text, "%d-bit %s (%d channel%s)", shape.bitDepth,
             shape.channels >= 0 && shape.channels <= 4 ? kKinds[shape.channels] : "?", shape.channels,
             shape.channels == 1 ? "" : "s");
    return text;
}

// Checks one image of an index line: a path inside the folder, also once
// every link on the way is followed, to a PNG of `shape`.
bool checkImage(const Recording& recording, const char* index, int line, const std::string& path,
                const PngShape& shape, const char* kind, char* reason, size_t reasonSize) {
    char where[64];
    snprintf(where, sizeof where, "%s line %d", index, line);
    if (const char* fault = pathFault(path)) return say(reason, reasonSize, "%s: %s %s", where, path.c_str(), fault);
    std::string why;
    FILE* file = openInFolder(recording, path, why);
    if (file == nullptr) return say(reason, reasonSize, "%s: %s %s", where, path.c_str(), why.c_str());
    PngShape found;
    char damage[256];
    const bool read = readPngShape(file, found, damage, sizeof damage);
    fclose(file);
    if (!read) return say(reason, reasonSize, "%s: %s %s", where, path.c_str(), damage);
    if (found.width != shape.width || found.height != shape.height || found.bitDepth != shape.bitDepth ||
        found.channels != shape.channels) {
        char text[224];
        const int n = found.channels == 0
                          ? snprintf(text, sizeof text, "is a palette image (%d x %d, %d-bit indices into a table of colours)",
                                     found.width, found.height, found.bitDepth)
                          : snprintf(text, sizeof text, "is %d x %d, %s", found.width, found.height,
                                     pixelWords(found).c_str());
        snprintf(text + n, sizeof text - n, "; a %s image must be %d x %d, %s", kind, shape.width, shape.height,
                 pixelWords(shape).c_str());
        return say(reason, reasonSize, "%s: %s %s", where, path.c_str(), text);
    }
#ifdef _WIN32
    // zlib's reader takes the rows in order only.
    if (found.interlaced) {
        return say(reason, reasonSize, "%s: %s is interlaced, which playback here does not read", where, path.c_str());
    }
#endif
    return true;
}

// Index lines of "stamp path" (rgb.txt, depth.txt).
struct Listed {
    double stamp;
    int line;
    std::string path;
};

bool readListing(const Recording& recording, const char* index, std::vector<Listed>& listed, char* reason,
                 size_t reasonSize) {
    std::string text;
    std::vector<IndexLine> lines;
    if (!readText(recording, index, "an index file", text, reason, reasonSize) ||
        !indexLines(text, index, lines, reason, reasonSize)) {
        return false;
    }
    for (const IndexLine& line : lines) {
        Listed entry{0, line.number, line.fields.size() == 2 ? line.fields[1] : std::string()};
        if (line.fields.size() != 2) {
            char where[64];
            snprintf(where, sizeof where, "%s line %d", index, line.number);
            return say(reason, reasonSize, "%s: not \"timestamp filename\"", where);
        }
        if (!parseStamp(line.fields[0], entry.stamp)) {
            return badStamp(reason, reasonSize, index, line.number, line.fields[0]);
        }
        listed.push_back(entry);
    }
    return true;
}

// Colour and depth listings paired as the layout's own tools pair them:
// of every colour and depth timestamp less than the window apart, the
// closest first (ties to the earlier colour, then the earlier depth
// timestamp), each timestamp in one pair at most.  Taking the colour
// timestamps in turn instead would pair 10.000 with a depth image at
// 10.008 that 10.010 is closer to.  The closest pair left is always one of
// neighbours in time order, so only neighbours are candidates: a heap of
// them, renewed as each pair taken leaves its neighbours side by side;
// n log n where every candidate could be n squared.
void pairByTime(const std::vector<Listed>& colour, std::vector<Listed> depth, Recording& recording) {
    std::stable_sort(depth.begin(), depth.end(), [](const Listed& a, const Listed& b) { return a.stamp < b.stamp; });
    struct Stamp {
        double t;
        bool isColour;
        long index;          // in colour, or in depth (sorted)
        long before, after;  // the neighbours not yet taken
        bool taken;
    };
    std::vector<Stamp> line;
    line.reserve(colour.size() + depth.size());
    for (size_t c = 0, d = 0; c < colour.size() || d < depth.size();) {
        const bool takeColour = d == depth.size() || (c < colour.size() && colour[c].stamp <= depth[d].stamp);
        const long at = static_cast<long>(line.size());
        line.push_back({takeColour ? colour[c].stamp : depth[d].stamp, takeColour,
                        static_cast<long>(takeColour ? c++ : d++), at - 1, at + 1, false});
    }
    const long end = static_cast<long>(line.size());
    struct Candidate {
        double gap;
        long colour, depth;  // indices, for the order of ties
        long left, right;    // neighbours in the line
    };
    const auto later = [](const Candidate& a, const Candidate& b) {
        if (a.gap != b.gap) return a.gap > b.gap;
        return a.colour != b.colour ? a.colour > b.colour : a.depth > b.depth;
    };
    std::priority_queue<Candidate, std::vector<Candidate>, decltype(later)> candidates(later);
    const auto consider = [&](long left, long right) {
        if (left < 0 || right >= end || line[left].isColour == line[right].isColour) return;
        const double gap = fabs(line[right].t - line[left].t);
        if (!(gap < kPairingWindowSeconds)) return;
        const Stamp& c = line[left].isColour ? line[left] : line[right];
        const Stamp& d = line[left].isColour ? line[right] : line[left];
        candidates.push({gap, c.index, d.index, left, right});
    };
    for (long k = 0; k + 1 < end; ++k) consider(k, k + 1);
    std::vector<long> depthOf(colour.size(), -1);
    while (!candidates.empty()) {
        const Candidate best = candidates.top();
        candidates.pop();
        // Neighbours when pushed stay neighbours until one of them is taken.
        if (line[best.left].taken || line[best.right].taken) continue;
        line[best.left].taken = line[best.right].taken = true;
        depthOf[best.colour] = best.depth;
        const long before = line[best.left].before, after = line[best.right].after;
        if (before >= 0) line[before].after = after;
        if (after < end) line[after].before = before;
        consider(before, after);
    }
    for (size_t c = 0; c < colour.size(); ++c) {
        if (depthOf[c] < 0) continue;
        const Listed& d = depth[depthOf[c]];
        recording.pairs.push_back({colour[c].stamp, colour[c].line, d.line, colour[c].path, d.path});
    }
}

// A small JSON reader: every number in the text with the path that leads to
// it ("depth.fx", "rotation.1.2", "intrinsic_matrix.6").
struct JsonReader {
    const char* at;
    const char* end;
    std::vector<std::pair<std::string, double>> numbers;
    std::string twice;  // a key an object names twice (which of the two is meant cannot be told)

    void blanks() {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')) ++at;
    }
    bool text(std::string* out) {
        if (at >= end || *at != '"') return false;
        for (++at; at < end && *at != '"'; ++at) {
            if (*at == '\\' && ++at >= end) return false;
            if (out != nullptr) out->push_back(*at);
        }
        return at++ < end;
    }
    bool value(const std::string& path, int depth) {
        blanks();
        if (at >= end || depth > 16) return false;
        if (*at == '{' || *at == '[') {
            const bool object = *at++ == '{';
            blanks();
            if (at < end && *at == (object ? '}' : ']')) return ++at, true;
            std::set<std::string> keys;  // a set: an object of a million keys is checked in n log n
            for (int k = 0;; ++k) {
                std::string key = std::to_string(k);
                if (object) {
                    blanks();
                    key.clear();
                    if (!text(&key)) return false;
                    blanks();
                    if (at >= end || *at++ != ':') return false;
                }
                const std::string named = path.empty() ? key : path + "." + key;
                if (object && !keys.insert(key).second) return twice = named, false;
                if (!value(named, depth + 1)) return false;
                blanks();
                if (at < end && *at == ',') {
                    ++at;
                    continue;
                }
                return at < end && *at++ == (object ? '}' : ']');
            }
        }
        if (*at == '"') return text(nullptr);
        for (const char* word : {"true", "false", "null"}) {
            const size_t n = strlen(word);
            if (static_cast<size_t>(end - at) >= n && strncmp(at, word, n) == 0) return at += n, true;
        }
        std::string digits;
        while (at < end && strchr("+-.eE0123456789", *at) != nullptr) digits.push_back(*at++);
        double number;
        if (!parseNumber(digits, number)) return false;
        numbers.emplace_back(path, number);
        return true;
    }
    bool number(const char* path, double& out) const {
        for (const auto& entry : numbers) {
            if (entry.first == path) return out = entry.second, true;
        }
        return false;
    }
};

// Reads camera file `name` into `json`; false with a reason naming it
// unless it merely is not JSON (the caller says what it must hold).
bool readJson(const Recording& recording, const char* name, JsonReader& json, char* reason, size_t reasonSize) {
    std::string text;
    if (!readText(recording, name, "a camera file", text, reason, reasonSize)) return false;
    reason[0] = '\0';
    json.at = text.data();
    json.end = text.data() + text.size();
    const bool read = json.value("", 0);
    json.blanks();
    const bool whole = read && json.at == json.end;
    json.at = json.end = nullptr;  // the text goes with this call
    if (!json.twice.empty()) return say(reason, reasonSize, "%s names %s twice", name, json.twice.c_str());
    return whole;
}

bool cameraUsable(const double* camera) {
    for (int k = 0; k < 4; ++k) {
        if (!isfinite(camera[k])) return false;
    }
    return camera[0] != 0 && camera[1] != 0;
}

// Whether a column-major 3 x 3 matrix is a rotation as the helpers take
// one: orthonormal within kRotationTolerance (the Frobenius norm of
// R'R - I), determinant positive.
bool isRotation(const double* r) {
    double off = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double dot = 0;
            for (int k = 0; k < 3; ++k) dot += r[3 * i + k] * r[3 * j + k];
            off += (dot - (i == j)) * (dot - (i == j));
        }
    }
    const double det =
        r[0] * (r[4] * r[8] - r[7] * r[5]) - r[3] * (r[1] * r[8] - r[7] * r[2]) + r[6] * (r[1] * r[5] - r[4] * r[2]);
    return sqrt(off) <= kRotationTolerance && det > 0;
}

// The camera model of our own recordings: calibration.json as
// korvanel_record writes it (the rotation row by row).
bool readCalibration(Recording& recording, char* reason, size_t reasonSize) {
    JsonReader json{};
    if (!readJson(recording, "calibration.json", json, reason, reasonSize)) {
        if (reason[0] == '\0') say(reason, reasonSize, "calibration.json cannot be read as JSON");
        return false;
    }
    static const char* const kIntrinsics[4] = {"fx", "fy", "cx", "cy"};
    bool found = true;
    double* m = recording.model;
    for (int k = 0; k < 4; ++k) {
        found = found && json.number((std::string("depth.") + kIntrinsics[k]).c_str(), m[k]);
        found = found && json.number((std::string("colour.") + kIntrinsics[k]).c_str(), m[4 + k]);
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const std::string at = "rotation." + std::to_string(r) + "." + std::to_string(c);
            found = found && json.number(at.c_str(), m[8 + 3 * c + r]);
        }
        found = found && json.number(("translation." + std::to_string(r)).c_str(), m[17 + r]);
    }
    bool finite = true;
    for (int k = 0; k < kCameraModelValues; ++k) finite = finite && isfinite(m[k]);
    if (!found || !finite || !cameraUsable(m) || !cameraUsable(m + 4)) {
        return say(reason, reasonSize,
                   "calibration.json lacks a value (depth and colour fx, fy, cx, cy; rotation 3 x 3; "
                   "translation 3), or one is not a finite number");
    }
    if (!isRotation(m + 8)) {
        return say(reason, reasonSize, "calibration.json's rotation is not a rotation (orthonormal, determinant +1)");
    }
    // Recordings made before the rows' reading time was written down were
    // the sensor's own, read row by row.
    recording.rowsRead = kSensorRowsReadSeconds;
    if (json.number("rowsRead", recording.rowsRead) &&
        !(recording.rowsRead >= 0 && recording.rowsRead <= kFramePeriodSeconds)) {
        return say(reason, reasonSize, "calibration.json's rowsRead is not a number of seconds from 0 to 1/30");
    }
    return true;
}

// Other tools' recordings: camera_intrinsic.json (Open3D's form) for both
// cameras, else the layout's default; the cameras one and the same.
bool readIntrinsics(Recording& recording, char* reason, size_t reasonSize) {
    double camera[4] = {kTumDefaultCamera[0], kTumDefaultCamera[1], kTumDefaultCamera[2], kTumDefaultCamera[3]};
    const char* const name = "camera_intrinsic.json";
    if (pathKind((recording.folder + "/" + name).c_str()) != PathKind::missing) {
        JsonReader json{};
        double width = 0, height = 0;
        const bool parsed = readJson(recording, name, json, reason, reasonSize);
        if (!parsed && reason[0] != '\0') return false;
        const bool read = parsed && json.number("width", width) && json.number("height", height) &&
                          json.number("intrinsic_matrix.0", camera[0]) &&
                          json.number("intrinsic_matrix.4", camera[1]) &&
                          json.number("intrinsic_matrix.6", camera[2]) && json.number("intrinsic_matrix.7", camera[3]);
        if (!read || !cameraUsable(camera)) {
            return say(reason, reasonSize,
                       "camera_intrinsic.json cannot be read (width, height and a 9-value intrinsic_matrix)");
        }
        if (width != kFrameColumns || height != kFrameRows) {
            return say(reason, reasonSize, "camera_intrinsic.json is not for 640 x 480 images");
        }
    }
    double* m = recording.model;
    for (int k = 0; k < 4; ++k) m[k] = m[4 + k] = camera[k];
    for (int k = 0; k < 9; ++k) m[8 + k] = k % 4 == 0 ? 1 : 0;
    m[17] = m[18] = m[19] = 0;
    recording.rowsRead = kSensorRowsReadSeconds;  // other tools write down no such thing
    return true;
}

// The name of an image without its folder: our own recordings keep each
// pair's sensor-depth image under the depth image's name.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct ImageRead {
    const Recording* recording;
    const std::string* path;  // under the folder
    const PngShape* shape;
    uint8_t* rows;
    bool read;
    char reason[512];
};

void readImageTask(int index, void* context) {
    ImageRead& image = static_cast<ImageRead*>(context)[index];
    std::string why;
    FILE* file = openInFolder(*image.recording, *image.path, why);
    if (file == nullptr) {
        image.read = say(image.reason, sizeof image.reason, "%s", why.c_str());
        return;
    }
    image.read = readPng(file, *image.shape, image.rows, image.reason, sizeof image.reason);
    fclose(file);
}

bool badLine(char* reason, size_t reasonSize, const char* file, int line, const char* what) {
    char where[64];
    snprintf(where, sizeof where, "%s line %d", file, line);
    return say(reason, reasonSize, "%s: %s", where, what);
}

// accelerometer.txt: each pair takes the row nearest its timestamp (the
// earlier on a tie), turned into the depth camera's axes.
bool readAccelerometer(Recording& recording, char* reason, size_t reasonSize) {
    std::string text;
    std::vector<IndexLine> lines;
    if (!readText(recording, kAccelerometerFile, "an index file", text, reason, reasonSize) ||
        !indexLines(text, kAccelerometerFile, lines, reason, reasonSize)) {
        return false;
    }
    struct Row {
        double stamp, a[3];
    };
    std::vector<Row> rows;
    for (const IndexLine& line : lines) {
        Row row;
        if (line.fields.size() != 4) {
            return badLine(reason, reasonSize, kAccelerometerFile, line.number, "not \"timestamp ax ay az\"");
        }
        if (!parseStamp(line.fields[0], row.stamp)) {
            return badStamp(reason, reasonSize, kAccelerometerFile, line.number, line.fields[0]);
        }
        for (int k = 0; k < 3; ++k) {
            if (!parseNumber(line.fields[1 + k], row.a[k])) {
                return badLine(reason, reasonSize, kAccelerometerFile, line.number, "an acceleration is not a number");
            }
        }
        if (!rows.empty() && row.stamp < rows.back().stamp) {
            return badLine(reason, reasonSize, kAccelerometerFile, line.number,
                           "its timestamp is before the line before's");
        }
        rows.push_back(row);
    }
    if (rows.empty()) return true;
    size_t r = 0;
    for (RecordedPair& pair : recording.pairs) {  // both in time order
        while (r + 1 < rows.size() && rows[r + 1].stamp <= pair.stamp) ++r;
        const size_t nearest =
            r + 1 < rows.size() && rows[r + 1].stamp - pair.stamp < fabs(pair.stamp - rows[r].stamp) ? r + 1 : r;
        accelerometerAxesTurned(rows[nearest].a, pair.accelerometer);
    }
    return true;
}

bool parseFrameNumber(const std::string& field, uint32_t& number) {
    double value;
    if (field.find_first_not_of("0123456789") != std::string::npos || !parseNumber(field, value) ||
        value > 4294967295.0) {
        return false;
    }
    number = static_cast<uint32_t>(value);
    return true;
}

// frame_info.txt: a line for each pair it knows, by the pair's timestamp.
bool readFrameInfo(Recording& recording, char* reason, size_t reasonSize) {
    std::string text;
    std::vector<IndexLine> lines;
    if (!readText(recording, kFrameInfoFile, "an index file", text, reason, reasonSize) ||
        !indexLines(text, kFrameInfoFile, lines, reason, reasonSize)) {
        return false;
    }
    size_t p = 0;
    for (const IndexLine& line : lines) {
        double stamp, seconds[2], tilt;
        uint32_t numbers[2];
        if (line.fields.size() != 6) {
            return badLine(reason, reasonSize, kFrameInfoFile, line.number,
                           "not \"timestamp depth-seconds depth-frame colour-seconds colour-frame tilt\"");
        }
        if (!parseStamp(line.fields[0], stamp)) {
            return badStamp(reason, reasonSize, kFrameInfoFile, line.number, line.fields[0]);
        }
        const bool tiltRead = line.fields[5] == "nan" ? (tilt = std::numeric_limits<double>::quiet_NaN(), true)
                                                      : parseNumber(line.fields[5], tilt);
        if (!parseNumber(line.fields[1], seconds[0]) || !parseNumber(line.fields[3], seconds[1]) ||
            !parseFrameNumber(line.fields[2], numbers[0]) || !parseFrameNumber(line.fields[4], numbers[1]) ||
            !tiltRead) {
            return badLine(reason, reasonSize, kFrameInfoFile, line.number,
                           "a time, frame number or tilt is not a number of its kind");
        }
        while (p < recording.pairs.size() && recording.pairs[p].stamp < stamp) ++p;
        if (p == recording.pairs.size() || recording.pairs[p].stamp != stamp) {
            return badLine(reason, reasonSize, kFrameInfoFile, line.number,
                           "its timestamp is no pair's of the index, in order");
        }
        RecordedPair& pair = recording.pairs[p];
        pair.hasFrameInfo = true;
        for (int k = 0; k < 2; ++k) {
            pair.sensorSeconds[k] = seconds[k];
            pair.frameNumbers[k] = numbers[k];
        }
        pair.tilt = tilt;
    }
    return true;
}

}  // namespace

bool openRecording(const char* folder, double depthUnitsPerMetre, Recording& recording, char* reason,
                   size_t reasonSize) {
    recording = Recording();
    recording.folder = folder;
    recording.depthUnitsPerMetre = depthUnitsPerMetre;
    const PathKind kind = pathKind(folder);
    if (kind == PathKind::missing) return say(reason, reasonSize, "there is no such folder");
    if (kind != PathKind::folder) return say(reason, reasonSize, "it is not a folder");
    if (!resolvedPath(folder, recording.realFolder)) return say(reason, reasonSize, "its path cannot be resolved");
    const std::string base = recording.folder + "/";
    recording.ownRecording = pathKind((base + "sensor-depth").c_str()) == PathKind::folder;
    if (recording.ownRecording && pathKind((base + "calibration.json").c_str()) == PathKind::missing) {
        return say(reason, reasonSize, "it has sensor-depth/ but no calibration.json to go with it");
    }

    const char* index = "associations.txt";
    const char* depthIndex = index;
    if (pathKind((base + index).c_str()) != PathKind::missing) {
        std::string text;
        std::vector<IndexLine> lines;
        if (!readText(recording, index, "an index file", text, reason, reasonSize) ||
            !indexLines(text, index, lines, reason, reasonSize)) {
            return false;
        }
        for (const IndexLine& line : lines) {
            RecordedPair pair{0, line.number, line.number, {}, {}};
            double depthStamp;
            if (line.fields.size() != 4) {
                char where[64];
                snprintf(where, sizeof where, "associations.txt line %d", line.number);
                return say(reason, reasonSize, "%s: not \"timestamp colour-file timestamp depth-file\"", where);
            }
            for (int f : {0, 2}) {
                if (!parseStamp(line.fields[f], f == 0 ? pair.stamp : depthStamp)) {
                    return badStamp(reason, reasonSize, index, line.number, line.fields[f]);
                }
            }
            pair.colour = line.fields[1];
            pair.depth = line.fields[3];
            // Tools that associate depth with colour put depth first.
            if (pair.colour.compare(0, 6, "depth/") == 0 && pair.depth.compare(0, 4, "rgb/") == 0) {
                std::swap(pair.colour, pair.depth);
                pair.stamp = depthStamp;
            }
            recording.pairs.push_back(pair);
        }
    } else {
        const bool listed = pathKind((base + "rgb.txt").c_str()) != PathKind::missing &&
                            pathKind((base + "depth.txt").c_str()) != PathKind::missing;
        if (!listed) {
            return say(reason, reasonSize,
                       "it is not a recording in the TUM RGB-D layout (no associations.txt, nor rgb.txt and "
                       "depth.txt)");
        }
        std::vector<Listed> colour, depth;
        if (!readListing(recording, "rgb.txt", colour, reason, reasonSize) ||
            !readListing(recording, "depth.txt", depth, reason, reasonSize)) {
            return false;
        }
        for (size_t k = 1; k < colour.size(); ++k) {
            if (colour[k].stamp <= colour[k - 1].stamp) {
                char where[64];
                snprintf(where, sizeof where, "rgb.txt line %d", colour[k].line);
                return say(reason, reasonSize, "%s: its timestamp is not after the line before's", where);
            }
        }
        pairByTime(colour, depth, recording);
        index = "rgb.txt";
        depthIndex = "depth.txt";
    }
    if (recording.pairs.empty()) return say(reason, reasonSize, "%s lists no frame pairs", index);

    for (size_t k = 0; k < recording.pairs.size(); ++k) {
        RecordedPair& pair = recording.pairs[k];
        if (k > 0 && pair.stamp <= recording.pairs[k - 1].stamp) {
            char where[64];
            snprintf(where, sizeof where, "%s line %d", index, pair.line);
            return say(reason, reasonSize, "%s: its timestamp is not after the line before's", where);
        }
        if (recording.ownRecording) pair.depth = "sensor-depth/" + baseName(pair.depth);
        if (!checkImage(recording, index, pair.line, pair.colour, kColourShape, "colour", reason, reasonSize) ||
            !checkImage(recording, depthIndex, pair.depthLine, pair.depth, kDepthShape, "depth", reason,
                        reasonSize)) {
            return false;
        }
    }
    if (pathKind((base + kAccelerometerFile).c_str()) != PathKind::missing &&
        !readAccelerometer(recording, reason, reasonSize)) {
        return false;
    }
    if (pathKind((base + kFrameInfoFile).c_str()) != PathKind::missing && !readFrameInfo(recording, reason, reasonSize)) {
        return false;
    }
    return recording.ownRecording ? readCalibration(recording, reason, reasonSize)
                                  : readIntrinsics(recording, reason, reasonSize);
}

bool decodePair(const Recording& recording, size_t k, uint16_t* depth, uint8_t* colour, PairScratch& scratch,
                char* reason, size_t reasonSize) {
    const RecordedPair& pair = recording.pairs[k];
    scratch.colourRows.resize(kColourSamples);
    scratch.depthRows.resize(2 * kFramePixels);
    ImageRead images[2] = {{&recording, &pair.colour, &kColourShape, scratch.colourRows.data(), false, ""},
                           {&recording, &pair.depth, &kDepthShape, scratch.depthRows.data(), false, ""}};
    const bool ran = runTasks(2, readImageTask, images);
    for (int i = 0; i < 2; ++i) {
        if (ran && images[i].read) continue;
        const std::string& path = i == 0 ? pair.colour : pair.depth;
        return say(reason, reasonSize, "%s %s", path.c_str(),
                   ran ? images[i].reason : "cannot be read (out of memory)");
    }
    const uint8_t* rgb = scratch.colourRows.data();
    for (int p = 0; p < kFramePixels; ++p) {
        colour[kDecodedColourBytes * p + 0] = rgb[3 * p + 2];
        colour[kDecodedColourBytes * p + 1] = rgb[3 * p + 1];
        colour[kDecodedColourBytes * p + 2] = rgb[3 * p + 0];
        colour[kDecodedColourBytes * p + 3] = 0;
    }
    const uint8_t* units = scratch.depthRows.data();
    // Our own recordings hold the module's millimetres; others hold units
    // of depthUnitsPerMetre, rounded to the nearest millimetre.
    const double millimetresPerUnit = recording.ownRecording ? 1 : 1000 / recording.depthUnitsPerMetre;
    for (int p = 0; p < kFramePixels; ++p) {
        const int value = (units[2 * p] << 8) | units[2 * p + 1];
        const double mm = recording.ownRecording ? value : floor(value * millimetresPerUnit + 0.5);
        depth[p] = mm <= kDepthMaxMillimetres ? static_cast<uint16_t>(mm) : 0;
    }
    return true;
}
