// Reading recordings back: both PNG readers against the writers and a real
// sensor's frame, damaged files and files beyond a frame's limits refused;
// a folder paired by time as the layout's tools pair it, its depth units
// turned into the module's millimetres, its camera files; timestamps that
// are not decimal seconds in range, and files that are not regular or lead
// outside the folder, refused with the line named.

#include "io/recording_reader.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "io/file_calls.h"
#include "io/png_reader.h"
#include "png_reader_strict.h"
#include "io/png_writer.h"

namespace {

const PngShape kRgb = {kFrameColumns, kFrameRows, 8, 3, false};
const PngShape kGrey16 = {kFrameColumns, kFrameRows, 16, 1, false};

std::string scratchFolder() {
    char name[] = "/tmp/korvanel-reader-XXXXXX";
    EXPECT_NE(mkdtemp(name), nullptr);
    return name;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

void writeText(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return bytes;
}

void writeImage(const std::string& path, int channels, int bitDepth, const std::vector<uint8_t>& rows,
                bool zlib = false) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(
        (zlib ? writePngWithZlib : writePngWithLibpng)(f, kFrameColumns, kFrameRows, channels, bitDepth, rows.data()));
    fclose(f);
}

// The PNG at `path` read by zlib's reader or libpng's.
bool readWith(bool zlib, const std::string& path, const PngShape& shape, uint8_t* rows, char* reason,
              size_t reasonSize) {
    FILE* file = openForReading(path.c_str());
    if (file == nullptr) return false;
    const bool read = (zlib ? readPngWithZlib : readPngWithLibpng)(file, shape, rows, reason, reasonSize);
    fclose(file);
    return read;
}

bool shapeOf(const std::string& path, PngShape& shape) {
    FILE* file = openForReading(path.c_str());
    if (file == nullptr) return false;
    char reason[256];
    const bool read = readPngShape(file, shape, reason, sizeof reason);
    fclose(file);
    return read;
}

std::vector<uint8_t> decoded(bool zlib, const std::string& path, const PngShape& shape) {
    std::vector<uint8_t> rows(static_cast<size_t>(shape.width) * shape.height * shape.channels * shape.bitDepth / 8);
    char reason[256];
    if (!readWith(zlib, path, shape, rows.data(), reason, sizeof reason)) return {};
    return rows;
}

// A PNG chunk: length, type, data, checksum.
std::vector<uint8_t> chunk(const char* type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(type), 4);
    // (crc32 of a null buffer starts again, as an empty vector's data may be.)
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(crc >> shift));
    return out;
}

// A file no writer makes: the signature, the header chunk `header`, the
// chunks `before`, the image data `filtered` compressed into one IDAT, the
// chunks `after`, the end.
std::vector<uint8_t> pngFile(const std::vector<uint8_t>& header, const std::vector<uint8_t>& before,
                             const std::vector<uint8_t>& filtered, const std::vector<uint8_t>& after) {
    std::vector<uint8_t> compressed(compressBound(filtered.size()));
    uLongf size = compressed.size();
    EXPECT_EQ(compress(compressed.data(), &size, filtered.data(), filtered.size()), Z_OK);
    compressed.resize(size);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const std::vector<uint8_t>& part :
         {chunk("IHDR", header), before, chunk("IDAT", compressed), after, chunk("IEND", {})}) {
        file.insert(file.end(), part.begin(), part.end());
    }
    return file;
}

// A file that goes on past its end chunk, to one byte over the longest a
// frame's PNG may be.
std::vector<uint8_t> pastItsEnd(std::vector<uint8_t> file) {
    file.resize(static_cast<size_t>(kLongestPngFile) + 1, 'j');
    return file;
}

}  // namespace

class PngReaders : public ::testing::TestWithParam<bool> {};

TEST_P(PngReaders, ReadBothWritersAndARealSensorsFrameExactly) {
    const bool zlib = GetParam();
    const std::string folder = scratchFolder();
    std::vector<uint8_t> rgb(kColourSamples), grey(2 * kFramePixels);
    for (int i = 0; i < kColourSamples; ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 1920);
    for (int i = 0; i < 2 * kFramePixels; ++i) grey[i] = static_cast<uint8_t>(i * 13 + i / 1280);
    for (bool zlibWriter : {false, true}) {
        writeImage(folder + "/rgb.png", 3, 8, rgb, zlibWriter);
        writeImage(folder + "/grey.png", 1, 16, grey, zlibWriter);
        EXPECT_EQ(decoded(zlib, folder + "/rgb.png", kRgb), rgb);
        EXPECT_EQ(decoded(zlib, folder + "/grey.png", kGrey16), grey);
    }
    // Another encoder's files (every filter type in use): as libpng's
    // strict reading gives them.
    for (const char* name : {"colour.png", "depth.png"}) {
        const std::string path = std::string(KORVANEL_TUM_FRAME_DIR) + "/" + name;
        const bool colour = name[0] == 'c';
        const std::vector<uint8_t> reference = readPngStrictly(readFile(path), colour ? 3 : 1, colour ? 8 : 16);
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(decoded(zlib, path, colour ? kRgb : kGrey16), reference) << name;
    }
    std::filesystem::remove_all(folder);
}

TEST_P(PngReaders, RefuseADamagedFileOrAnotherShape) {
    const bool zlib = GetParam();
    const std::string folder = scratchFolder();
    const std::string path = folder + "/grey.png";
    std::vector<uint8_t> grey(2 * kFramePixels);
    for (int i = 0; i < 2 * kFramePixels; ++i) grey[i] = static_cast<uint8_t>(i * 13 + i / 1280);
    writeImage(path, 1, 16, grey);
    const std::vector<uint8_t> whole = readFile(path);
    EXPECT_TRUE(decoded(zlib, path, kRgb).empty()) << "another shape";
    for (size_t cut : {size_t{40}, whole.size() / 2, whole.size() - 13}) {
        writeFile(path, std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
        EXPECT_TRUE(decoded(zlib, path, kGrey16).empty()) << "cut at " << cut;
    }
    std::vector<uint8_t> flipped = whole;
    flipped[whole.size() / 2] ^= 0x10;  // inside the image data: its checksum no longer holds
    writeFile(path, flipped);
    EXPECT_TRUE(decoded(zlib, path, kGrey16).empty()) << "a flipped bit";
    PngShape shape;
    writeText(path, "not a PNG, though named one");
    EXPECT_FALSE(shapeOf(path, shape));
    std::filesystem::remove_all(folder);
}

// Limits fitting a 640 x 480 frame: image data inflating past the image
// (libpng would inflate any amount and only warn), a chunk or a file
// longer than a frame's PNG needs; each refused, where the file just as
// well formed within them reads.
TEST_P(PngReaders, RefuseAFileBeyondAFramesLimits) {
    const bool zlib = GetParam();
    const std::string folder = scratchFolder();
    const std::string path = folder + "/grey.png";
    std::vector<uint8_t> grey(2 * kFramePixels);
    for (int i = 0; i < 2 * kFramePixels; ++i) grey[i] = static_cast<uint8_t>(i * 13 + i / 1280);
    // Rows each with filter type 0 (none) before its samples.
    std::vector<uint8_t> filtered;
    for (int r = 0; r < kFrameRows; ++r) {
        filtered.push_back(0);
        const auto row = grey.begin() + r * 2 * kFrameColumns;
        filtered.insert(filtered.end(), row, row + 2 * kFrameColumns);
    }
    const std::vector<uint8_t> header = {0, 0, 2, 128, 0, 0, 1, 224, 16, 0, 0, 0, 0};  // 640 x 480, 16-bit grey
    // Past the image: 1 MB of zeros (a kilobyte compressed), and 64 KB that
    // do not compress, whose reading libpng must not go on with.
    std::vector<uint8_t> inflatingPast = filtered, goingOnPast = filtered;
    inflatingPast.resize(filtered.size() + (1 << 20), 0);
    for (uint32_t k = 0, x = 1; k < (1 << 16); ++k, x = x * 1103515245 + 12345) {
        goingOnPast.push_back(static_cast<uint8_t>(x >> 24));
    }
    const std::vector<uint8_t> longText = chunk("tEXt", std::vector<uint8_t>(kLongestPngChunk + 1, 'x'));
    std::vector<uint8_t> manyTexts;
    while (manyTexts.size() <= static_cast<size_t>(kLongestPngFile)) {
        const std::vector<uint8_t> text = chunk("tEXt", std::vector<uint8_t>(kLongestPngChunk, 'x'));
        manyTexts.insert(manyTexts.end(), text.begin(), text.end());
    }
    writeFile(path, pngFile(header, {}, filtered, chunk("tEXt", std::vector<uint8_t>(1000, 'x'))));
    EXPECT_EQ(decoded(zlib, path, kGrey16), grey) << "within the limits";
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* why;  // in the reason
    } beyond[] = {{"image data inflating 1 MB past the image", pngFile(header, {}, inflatingPast, {}), "damaged"},
                  {"image data going on 64 KB past the image", pngFile(header, {}, goingOnPast, {}), "past the image"},
                  {"a chunk longer than a frame's PNG needs", pngFile(header, longText, filtered, {}), "chunk"},
                  {"a file longer than a frame's PNG can be", pngFile(header, {}, filtered, manyTexts), "longer"},
                  {"a file past 8 MB by bytes after its end chunk", pastItsEnd(pngFile(header, {}, filtered, {})),
                   "longer"}};
    for (const auto& c : beyond) {
        writeFile(path, c.file);
        std::vector<uint8_t> rows(2 * kFramePixels);
        char reason[256] = "";
        EXPECT_FALSE(readWith(zlib, path, kGrey16, rows.data(), reason, sizeof reason)) << c.name;
        EXPECT_NE(std::string(reason).find(c.why), std::string::npos) << c.name << ": " << reason;
    }
    std::filesystem::remove_all(folder);
}

// libpng's reader takes the rows pass by pass: an interlaced image (which
// no writer here makes) comes out whole.
TEST(LibpngReader, ReadsAnInterlacedImageExactly) {
    const std::string folder = scratchFolder();
    const std::string path = folder + "/interlaced.png";
    std::vector<uint8_t> rgb(kColourSamples);
    for (int i = 0; i < kColourSamples; ++i) rgb[i] = static_cast<uint8_t>(i * 7 + i / 1920);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) FAIL() << "libpng could not write the image";
    png_init_io(png, f);
    png_set_IHDR(png, info, kFrameColumns, kFrameRows, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(kFrameRows);
    for (int r = 0; r < kFrameRows; ++r) rows[r] = rgb.data() + r * kFrameColumns * 3;
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    PngShape shape;
    ASSERT_TRUE(shapeOf(path, shape));
    EXPECT_TRUE(shape.interlaced);
    EXPECT_EQ(decoded(false, path, kRgb), rgb);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(LibpngAndZlib, PngReaders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "zlib" : "libpng"; });

// rgb.txt and depth.txt paired by time within 20 ms; depth
// units of 1000 a metre read as millimetres, what the module's 12 bits do
// not hold as none; camera_intrinsic.json for both cameras.
TEST(RecordingReader, PairsByTimeAndGivesTheModulesMillimetres) {
    const std::string folder = scratchFolder();
    mkdir((folder + "/rgb").c_str(), 0777);
    mkdir((folder + "/depth").c_str(), 0777);
    std::vector<uint8_t> rgb(kColourSamples, 7), depth(2 * kFramePixels, 0);
    const uint16_t units[3] = {1234, 4095, 4096};  // the last past 4095 mm
    for (int k = 0; k < 3; ++k) {
        depth[2 * k] = static_cast<uint8_t>(units[k] >> 8);
        depth[2 * k + 1] = static_cast<uint8_t>(units[k]);
    }
    rgb[0] = 200;  // red of pixel 0
    for (const char* name : {"rgb/1.png", "rgb/2.png", "rgb/3.png"}) writeImage(folder + "/" + name, 3, 8, rgb);
    for (const char* name : {"depth/1.png", "depth/2.png", "depth/3.png"})
        writeImage(folder + "/" + name, 1, 16, depth);
    writeText(folder + "/rgb.txt", "# colour\n10.000 rgb/1.png\n10.100 rgb/2.png\r\n10.200 rgb/3.png\n");
    // 19 ms off pairs; 21 ms off does not (the third colour image has none).
    writeText(folder + "/depth.txt", "# depth\n9.981 depth/1.png\n10.119 depth/2.png\n10.221 depth/3.png\n");
    writeText(
        folder + "/camera_intrinsic.json",
        "{\"width\": 640, \"height\": 480,\n \"intrinsic_matrix\": [520.5, 0, 0, 0, 521.5, 0, 320.25, 240.75, 1]}");
    Recording recording;
    char reason[512] = "";
    ASSERT_TRUE(openRecording(folder.c_str(), 1000, recording, reason, sizeof reason)) << reason;
    ASSERT_EQ(recording.pairs.size(), 2u);
    EXPECT_FALSE(recording.ownRecording);
    EXPECT_EQ(recording.pairs[1].depth, "depth/2.png");
    const double camera[4] = {520.5, 521.5, 320.25, 240.75};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(recording.model[k], camera[k]);
        EXPECT_EQ(recording.model[4 + k], camera[k]);
    }
    EXPECT_EQ(recording.model[8] + recording.model[12] + recording.model[16], 3);
    std::vector<uint16_t> millimetres(kFramePixels);
    std::vector<uint8_t> bgrx(kFramePixels * kDecodedColourBytes);
    PairScratch scratch;
    ASSERT_TRUE(decodePair(recording, 0, millimetres.data(), bgrx.data(), scratch, reason, sizeof reason));
    EXPECT_EQ(millimetres[0], 1234);
    EXPECT_EQ(millimetres[1], 4095);
    EXPECT_EQ(millimetres[2], 0);
    EXPECT_EQ(bgrx[2], 200);  // red is the third byte of the sensor's pixel
    EXPECT_EQ(bgrx[0], 7);
    // Nothing in the folder changed, and an index line leaving it is refused.
    writeText(folder + "/associations.txt", "10.000 ../rgb/1.png 10.000 depth/1.png\n");
    EXPECT_FALSE(openRecording(folder.c_str(), 1000, recording, reason, sizeof reason));
    EXPECT_NE(std::string(reason).find("associations.txt line 1"), std::string::npos) << reason;
    std::filesystem::remove_all(folder);
}

namespace {

// A folder whose index lines all name one colour and one depth image
// (rgb/c.png, depth/d.png), for the tables of timestamps below.
std::string folderOfOnePair() {
    const std::string folder = scratchFolder();
    mkdir((folder + "/rgb").c_str(), 0777);
    mkdir((folder + "/depth").c_str(), 0777);
    writeImage(folder + "/rgb/c.png", 3, 8, std::vector<uint8_t>(kColourSamples, 7));
    writeImage(folder + "/depth/d.png", 1, 16, std::vector<uint8_t>(2 * kFramePixels, 1));
    return folder;
}

std::string listing(const std::vector<const char*>& stamps, const char* image) {
    std::string text;
    for (const char* stamp : stamps) text += std::string(stamp) + " " + image + "\n";
    return text;
}

}  // namespace

// Without associations.txt, pairs as the layout's own tools make them: of
// every colour and depth timestamp less than 20 ms apart, the closest
// first, each timestamp once, a tie to the earlier colour timestamp.  A
// pair is (colour line, depth line).
TEST(RecordingReader, PairsByTimeClosestFirst) {
    const struct {
        const char* name;
        std::vector<const char*> colour, depth;
        std::vector<std::pair<int, int>> pairs;
    } cases[] = {
        {"the closer colour image takes the depth image", {"10.000", "10.010"}, {"10.008"}, {{2, 1}}},
        // Gaps of exactly 1/256 s either side.
        {"a tie goes to the earlier colour image", {"10", "10.0078125"}, {"10.00390625"}, {{1, 1}}},
        {"the closest pair first, then the next closest left", {"10.000", "10.010"}, {"10.009", "10.019"},
         {{1, 2}, {2, 1}}},
        {"depth listed out of order", {"10.000", "10.100"}, {"10.108", "10.001"}, {{1, 2}, {2, 1}}},
        {"under 20 ms pairs, 20 ms and more does not", {"0.02", "1", "2"}, {"0", "1.019", "2.021"}, {{2, 2}}},
    };
    const std::string folder = folderOfOnePair();
    for (const auto& c : cases) {
        writeText(folder + "/rgb.txt", listing(c.colour, "rgb/c.png"));
        writeText(folder + "/depth.txt", listing(c.depth, "depth/d.png"));
        Recording recording;
        char reason[512] = "";
        ASSERT_TRUE(openRecording(folder.c_str(), kTumDepthUnitsPerMetre, recording, reason, sizeof reason))
            << c.name << ": " << reason;
        std::vector<std::pair<int, int>> pairs;
        for (const RecordedPair& pair : recording.pairs) pairs.emplace_back(pair.line, pair.depthLine);
        EXPECT_EQ(pairs, c.pairs) << c.name;
    }
    std::filesystem::remove_all(folder);
}

// Timestamps are decimal seconds from 0 up to 1e10, in either index; any
// other is refused at the choice, naming its line.
TEST(RecordingReader, RefusesATimestampThatIsNotDecimalSecondsInRange) {
    const std::string folder = folderOfOnePair();
    Recording recording;
    char reason[512] = "";
    for (const char* stamp : {"0", "7.", "1305031102.175304", "9999999999.999999"}) {
        writeText(folder + "/associations.txt", std::string(stamp) + " rgb/c.png " + stamp + " depth/d.png\n");
        EXPECT_TRUE(openRecording(folder.c_str(), kTumDepthUnitsPerMetre, recording, reason, sizeof reason))
            << stamp << ": " << reason;
    }
    for (const char* stamp : {"0x10", "1e3", "-1", "+1", "10000000000", "1.2.3", "inf", "nan", "12s", "."}) {
        writeText(folder + "/associations.txt", std::string("1 rgb/c.png ") + stamp + " depth/d.png\n");
        EXPECT_FALSE(openRecording(folder.c_str(), kTumDepthUnitsPerMetre, recording, reason, sizeof reason))
            << stamp;
        EXPECT_NE(std::string(reason).find(std::string("associations.txt line 1: ") + stamp), std::string::npos)
            << reason;
    }
    std::filesystem::remove(folder + "/associations.txt");
    writeText(folder + "/rgb.txt", listing({"1"}, "rgb/c.png"));
    writeText(folder + "/depth.txt", "# depth\n" + listing({"1", "0x10"}, "depth/d.png"));
    EXPECT_FALSE(openRecording(folder.c_str(), kTumDepthUnitsPerMetre, recording, reason, sizeof reason));
    EXPECT_NE(std::string(reason).find("depth.txt line 3"), std::string::npos) << reason;
    std::filesystem::remove_all(folder);
}

// Folders made to mislead, each taken or refused with a reason that says
// precisely what is wrong (the index's line where there is one).  Each case
// writes into a fresh folder whose images are rgb/c.png and depth/d.png.
TEST(RecordingReader, TakesOrRefusesHostileFoldersSayingWhy) {
    const std::string pair = "1 rgb/c.png 1 depth/d.png\n";
    const std::string camera = "\"intrinsic_matrix\": [520, 0, 0, 0, 520, 0, 320, 240, 1]";
    const std::string calibration =
        "{\"depth\": {\"fx\": 571, \"fy\": 571, \"cx\": 320, \"cy\": 240, \"fx\": 1},\n"
        " \"colour\": {\"fx\": 531, \"fy\": 531, \"cx\": 320, \"cy\": 240},\n"
        " \"rotation\": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], \"translation\": [-0.025, 0, 0]}\n";
    // A palette image, which no colour image of a recording is.
    std::vector<uint8_t> indices;
    for (int r = 0; r < kFrameRows; ++r) indices.resize(indices.size() + 1 + kFrameColumns, 0);
    const std::vector<uint8_t> palette = pngFile({0, 0, 2, 128, 0, 0, 1, 224, 8, 3, 0, 0, 0},
                                                 chunk("PLTE", std::vector<uint8_t>(3 * 256, 9)), indices, {});
    const struct {
        const char* name;
        std::function<void(const std::string& folder)> make;
        const char* refusal;  // in the reason; null where the folder is taken
    } cases[] = {
        {"a byte-order mark before the index's first line",
         [&](const std::string& f) { writeText(f + "/associations.txt", "\xEF\xBB\xBF# pairs\n" + pair); }, nullptr},
        {"a byte-order mark before camera_intrinsic.json",
         [&](const std::string& f) {
             writeText(f + "/associations.txt", pair);
             writeText(f + "/camera_intrinsic.json", "\xEF\xBB\xBF{\"width\": 640, \"height\": 480, " + camera + "}");
         },
         nullptr},
        {"an index past 64 MB",
         [&](const std::string& f) {
             writeText(f + "/associations.txt", pair);
             ASSERT_EQ(truncate((f + "/associations.txt").c_str(), 72L << 20), 0);
         },
         "associations.txt is longer than the 64 MB an index file may be"},
        {"a NUL inside an index path",
         [&](const std::string& f) {
             const char line[] = "1 rgb/c.png\0.x 1 depth/d.png\n";
             writeText(f + "/associations.txt", std::string(line, sizeof line - 1));
         },
         "associations.txt line 1: it holds a NUL byte"},
        {"a palette colour image",
         [&](const std::string& f) {
             writeFile(f + "/rgb/p.png", palette);
             writeText(f + "/associations.txt", "1 rgb/p.png 1 depth/d.png\n");
         },
         "associations.txt line 1: rgb/p.png is a palette image"},
        {"a colon in a name, which the file systems here take",
         [&](const std::string& f) {
             std::filesystem::copy_file(f + "/rgb/c.png", f + "/rgb/a:b.png");
             writeText(f + "/associations.txt", "1 rgb/a:b.png 1 depth/d.png\n");
         },
         nullptr},
        {"an absolute path",
         [&](const std::string& f) { writeText(f + "/associations.txt", "1 " + f + "/rgb/c.png 1 depth/d.png\n"); },
         "is an absolute path (an index names its images relative to the recording's folder)"},
        {"a path up out of the folder",
         [&](const std::string& f) { writeText(f + "/associations.txt", "1 rgb/../../c.png 1 depth/d.png\n"); },
         "associations.txt line 1: rgb/../../c.png goes up a folder"},
        {"a key twice in camera_intrinsic.json",
         [&](const std::string& f) {
             writeText(f + "/associations.txt", pair);
             writeText(f + "/camera_intrinsic.json", "{\"width\": 640, \"height\": 480, \"width\": 320, " + camera + "}");
         },
         "camera_intrinsic.json names width twice"},
        {"a key twice in calibration.json",
         [&](const std::string& f) {
             std::filesystem::create_directory(f + "/sensor-depth");
             std::filesystem::copy_file(f + "/depth/d.png", f + "/sensor-depth/d.png");
             writeText(f + "/associations.txt", pair);
             writeText(f + "/calibration.json", calibration);
         },
         "calibration.json names depth.fx twice"},
    };
    for (const auto& c : cases) {
        const std::string folder = folderOfOnePair();
        c.make(folder);
        Recording recording;
        char reason[512] = "";
        const bool opened = openRecording(folder.c_str(), kTumDepthUnitsPerMetre, recording, reason, sizeof reason);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(opened && recording.pairs.size() == 1) << c.name << ": " << reason;
        } else {
            EXPECT_FALSE(opened) << c.name;
            EXPECT_NE(std::string(reason).find(c.refusal), std::string::npos) << c.name << ": " << reason;
        }
        std::filesystem::remove_all(folder);
    }
}

// The seconds a recording's rows took to read: calibration.json's rowsRead
// where it says, the sensor's own where it does not (a recording made
// before it was written down, or another tool's), refused out of a
// frame's period.
TEST(RecordingReader, GivesTheRowsReadingTimeTheRecordingSays) {
    const std::string model =
        "{\"depth\": {\"fx\": 571, \"fy\": 571, \"cx\": 320, \"cy\": 240},\n"
        " \"colour\": {\"fx\": 531, \"fy\": 531, \"cx\": 320, \"cy\": 240},\n"
        " \"rotation\": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], \"translation\": [-0.025, 0, 0]";
    const struct {
        const char* rowsRead;  // calibration.json's field; null: none; "public": no calibration.json
        double taken;          // seconds; negative where refused
    } cases[] = {
        {"0", 0}, {"0.030", 0.030}, {"0.0125", 0.0125}, {nullptr, kSensorRowsReadSeconds},
        {"public", kSensorRowsReadSeconds}, {"0.05", -1}, {"-0.001", -1},
    };
    for (const auto& c : cases) {
        const std::string folder = folderOfOnePair();
        writeText(folder + "/associations.txt", "1 rgb/c.png 1 depth/d.png\n");
        const bool own = c.rowsRead == nullptr || std::string(c.rowsRead) != "public";
        if (own) {
            std::filesystem::create_directory(folder + "/sensor-depth");
            std::filesystem::copy_file(folder + "/depth/d.png", folder + "/sensor-depth/d.png");
            writeText(folder + "/calibration.json",
                      model + (c.rowsRead != nullptr ? std::string(", \"rowsRead\": ") + c.rowsRead : "") + "}\n");
        }
        Recording recording;
        char reason[512] = "";
        const bool opened = openRecording(folder.c_str(), kTumDepthUnitsPerMetre, recording, reason, sizeof reason);
        const char* name = c.rowsRead == nullptr ? "(none)" : c.rowsRead;
        if (c.taken < 0) {
            EXPECT_FALSE(opened) << name;
            EXPECT_NE(std::string(reason).find("rowsRead is not a number of seconds from 0 to 1/30"),
                      std::string::npos)
                << name << ": " << reason;
        } else {
            ASSERT_TRUE(opened) << name << ": " << reason;
            EXPECT_EQ(recording.ownRecording, own) << name;
            EXPECT_EQ(recording.rowsRead, c.taken) << name;
        }
        std::filesystem::remove_all(folder);
    }
}

// Only regular files are read, so that a FIFO (which would hold every
// read) or a device is refused, at the choice or when its pair comes; and
// an image path is inside the folder once every link is followed.
TEST(RecordingReader, ReadsOnlyRegularFilesThatStayInsideTheFolder) {
    const std::string folder = folderOfOnePair();
    const std::string outside = scratchFolder();
    Recording recording;
    char reason[512] = "";
    const auto refusedNaming = [&](const char* text) {
        const bool opened = openRecording(folder.c_str(), kTumDepthUnitsPerMetre, recording, reason, sizeof reason);
        return !opened && std::string(reason).find(text) != std::string::npos;
    };
    writeText(folder + "/associations.txt", "1 rgb/c.png 1 depth/d.png\n2 rgb/fifo.png 2 depth/d.png\n");
    ASSERT_EQ(mkfifo((folder + "/rgb/fifo.png").c_str(), 0666), 0);
    EXPECT_TRUE(refusedNaming("associations.txt line 2: rgb/fifo.png is not a regular file")) << reason;
    std::filesystem::remove(folder + "/associations.txt");
    ASSERT_EQ(mkfifo((folder + "/associations.txt").c_str(), 0666), 0);
    EXPECT_TRUE(refusedNaming("associations.txt is not a regular file")) << reason;
    std::filesystem::remove(folder + "/associations.txt");

    // A FIFO in place of an image after the choice: that pair gives no frame.
    writeText(folder + "/associations.txt", "1 rgb/c.png 1 depth/d.png\n");
    ASSERT_TRUE(openRecording(folder.c_str(), kTumDepthUnitsPerMetre, recording, reason, sizeof reason)) << reason;
    std::filesystem::rename(folder + "/rgb/fifo.png", folder + "/rgb/c.png");
    std::vector<uint16_t> millimetres(kFramePixels);
    std::vector<uint8_t> bgrx(kFramePixels * kDecodedColourBytes);
    PairScratch scratch;
    EXPECT_FALSE(decodePair(recording, 0, millimetres.data(), bgrx.data(), scratch, reason, sizeof reason));
    EXPECT_NE(std::string(reason).find("rgb/c.png"), std::string::npos) << reason;

    // A link out of the folder in place of an image after the choice: the
    // file opened is checked, not the path once looked at.
    writeImage(outside + "/c.png", 3, 8, std::vector<uint8_t>(kColourSamples, 7));
    std::filesystem::remove(folder + "/rgb/c.png");
    std::filesystem::copy_file(outside + "/c.png", folder + "/rgb/c.png");
    ASSERT_TRUE(openRecording(folder.c_str(), kTumDepthUnitsPerMetre, recording, reason, sizeof reason)) << reason;
    ASSERT_TRUE(decodePair(recording, 0, millimetres.data(), bgrx.data(), scratch, reason, sizeof reason)) << reason;
    std::filesystem::remove(folder + "/rgb/c.png");
    std::filesystem::create_symlink(outside + "/c.png", folder + "/rgb/c.png");
    EXPECT_FALSE(decodePair(recording, 0, millimetres.data(), bgrx.data(), scratch, reason, sizeof reason));
    EXPECT_NE(std::string(reason).find("rgb/c.png leads outside the recording's folder"), std::string::npos)
        << reason;

    // Links: one to an image outside, rgb/ itself outside, and one that
    // stays inside (taken).
    std::filesystem::remove(folder + "/rgb/c.png");
    std::filesystem::create_symlink(outside + "/c.png", folder + "/rgb/c.png");
    EXPECT_TRUE(refusedNaming("associations.txt line 1: rgb/c.png leads outside")) << reason;
    std::filesystem::remove_all(folder + "/rgb");
    std::filesystem::create_directory_symlink(outside, folder + "/rgb");
    EXPECT_TRUE(refusedNaming("associations.txt line 1: rgb/c.png leads outside")) << reason;
    std::filesystem::remove(folder + "/rgb");
    std::filesystem::create_directory(folder + "/images");
    std::filesystem::copy_file(outside + "/c.png", folder + "/images/c.png");
    std::filesystem::create_directory_symlink("images", folder + "/rgb");
    EXPECT_TRUE(openRecording(folder.c_str(), kTumDepthUnitsPerMetre, recording, reason, sizeof reason)) << reason;
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(outside);
}
