/* Recordings in the TUM RGB-D layout read back for playback: this
 * project's own (korvanel_record: sensor-depth/ holds the module's own
 * depth frames, calibration.json the camera model) and other tools' or
 * public sequences (depth/ aligned to colour, camera_intrinsic.json or the
 * layout's default camera for both cameras).  Nothing here writes. */
#ifndef KORVANEL_FRAMES_RECORDING_READER_H
#define KORVANEL_FRAMES_RECORDING_READER_H

#include <stddef.h>
#include <stdint.h>

#include <limits>
#include <string>
#include <vector>

#include "geometry/frame_grid.h"
#include "io/png_reader.h"
#include "geometry/point_cloud.h"

/* The layout's own depth units: 5000 per metre. */
constexpr double kTumDepthUnitsPerMetre = 5000;
/* Without associations.txt, colour and depth images pair as the layout's
 * own tools pair them: of all colour and depth timestamps less than this
 * many seconds apart, the closest first (on a tie the earlier colour
 * timestamp), each timestamp in one pair at most. */
constexpr double kPairingWindowSeconds = 0.02;
/* Timestamps playback takes: seconds from 0 up to (not including) this,
 * the year 2286 in seconds since 1970. */
constexpr double kStampLimitSeconds = 1e10;
/* The layout's documented camera where a folder names none: fx = fy = 525,
 * centred at (319.5, 239.5). */
constexpr double kTumDefaultCamera[4] = {525, 525, 319.5, 239.5};

/* The longest index or camera file a recording may have: 64 MB, some
 * million lines. */
constexpr long kLongestIndexFile = 64L << 20;

/* How far from orthonormal a recording's rotation may be, as the helpers
 * take a calibration: the Frobenius norm of R'R - I. */
constexpr double kRotationTolerance = 1e-3;

/* Beside the index files, where the recording has them: the sensor's
 * accelerometer in the layout's own form ("timestamp ax ay az", m/s^2 in
 * the sensor's accelerometer axes, as public sequences ship it), and
 * korvanel_record's frame info of each pair ("timestamp depth-seconds
 * depth-frame colour-seconds colour-frame tilt": the sensor's own
 * timestamps and frame numbers, the tilt in degrees or nan). */
extern const char* const kAccelerometerFile; /* "accelerometer.txt" */
extern const char* const kFrameInfoFile;     /* "frame_info.txt" */

/* The frame pixels a decoded pair gives: depth one 16-bit millimetre
 * reading per pixel (0: none), colour kDecodedColourBytes per pixel, blue,
 * green, red and 0, the sensor's pixels row by row. */
constexpr int kDecodedColourBytes = 4;

struct RecordedPair {
    double stamp;       /* the colour image's timestamp, seconds */
    int line;           /* its line in the index file, for messages */
    int depthLine;      /* its depth image's (depth.txt's where there are two) */
    std::string colour; /* path under the folder */
    std::string depth;  /* sensor-depth/ image of our own recordings, else depth/ */
    /* The nearest row of accelerometer.txt to the pair's timestamp, turned
     * into the depth camera's axes (accelerometerAxesTurned); NaN without
     * one. */
    double accelerometer[3] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::quiet_NaN()};
    /* Its line of frame_info.txt: depth then colour. */
    bool hasFrameInfo = false;
    double sensorSeconds[2] = {0, 0};
    uint32_t frameNumbers[2] = {0, 0};
    double tilt = std::numeric_limits<double>::quiet_NaN();
};

/* The layout's accelerometer axes (the sensor's own: x left, y up, z
 * ahead) and the depth camera's (x right, y down, z ahead) are half a turn
 * apart about the optical axis; the same turn maps either way. */
void accelerometerAxesTurned(const double in[3], double out[3]);

struct Recording {
    std::string folder;               /* UTF-8, as chosen */
    std::string realFolder;           /* its resolved path, which every file read is inside */
    bool ownRecording;                /* depth from sensor-depth/, in millimetres */
    double depthUnitsPerMetre;        /* of depth/ images (not our own recordings') */
    std::vector<RecordedPair> pairs;  /* timestamps increasing */
    double model[kCameraModelValues]; /* the camera model while it plays */
    double rowsRead;                  /* seconds its frames' rows took to read, top to bottom: calibration.json's
                                         rowsRead, else kSensorRowsReadSeconds */
};

/* Reads and checks the recording in `folder`: its index files line by line
 * (up to kLongestIndexFile bytes each, a UTF-8 byte-order mark skipped),
 * accelerometer.txt and frame_info.txt where it has them
 * and each image's header (never its pixels) and its camera files, each
 * file as it is opened inside the folder (openInsideFolder).  Blocks while
 * it reads.  False with a reason that names the first bad file or line
 * ("associations.txt line 4: rgb/1.png cannot be opened (...)"). */
bool openRecording(const char* folder, double depthUnitsPerMetre, Recording& recording, char* reason,
                   size_t reasonSize);

/* The buffers decodePair works in; kept by the caller between pairs. */
struct PairScratch {
    std::vector<uint8_t> colourRows;
    std::vector<uint8_t> depthRows;
};

/* Decodes pair `k` of an opened recording into kFramePixels depth readings
 * and kFramePixels * kDecodedColourBytes colour bytes, lent by the caller:
 * readings past kDepthMaxMillimetres become 0 (no reading).  Blocks while
 * it reads both images (at once, on two threads), each checked inside the
 * folder as it is opened.  False with a reason naming the image when either
 * cannot be read or decoded, or now leads outside the folder (changed on
 * disk since it was chosen); the outputs then hold anything. */
bool decodePair(const Recording& recording, size_t k, uint16_t* depth, uint8_t* colour, PairScratch& scratch,
                char* reason, size_t reasonSize);

#endif
