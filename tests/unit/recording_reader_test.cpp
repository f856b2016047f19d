// Reading recordings back: both PNG readers against the writers and a real
// sensor's frame, damaged files refused; a folder paired by time, its
// depth units turned into the module's millimetres, its camera files.

#include "recording_reader.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "png_reader.h"
#include "png_reader_strict.h"
#include "png_writer.h"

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

std::vector<uint8_t> decoded(bool zlib, const std::string& path, const PngShape& shape) {
    std::vector<uint8_t> rows(static_cast<size_t>(shape.width) * shape.height * shape.channels * shape.bitDepth / 8);
    char reason[256];
    if (!(zlib ? readPngWithZlib : readPngWithLibpng)(path.c_str(), shape, rows.data(), reason, sizeof reason)) {
        return {};
    }
    return rows;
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
    char reason[256];
    EXPECT_FALSE(readPngShape((folder + "/none.png").c_str(), shape, reason, sizeof reason));
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(LibpngAndZlib, PngReaders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "zlib" : "libpng"; });

// rgb.txt and depth.txt paired by the nearest time within 20 ms; depth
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
