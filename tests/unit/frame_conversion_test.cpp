// The conversions' values and where they land in the host's storage.

#include <gtest/gtest.h>

#include <vector>

#include "frame_conversion.h"
#include "frame_geometry.h"

namespace {

// Guard values around the output show any write outside it.
constexpr double kGuard = -7.0;
// Guard elements on each side of the output, so overruns of up to 16 doubles are seen in both
// directions.
constexpr int kPad = 16;

struct DepthCase {
    int pixel;
    uint16_t raw;
    double expected;
};

TEST(ConvertDepthPixels, KeepsTheLow12BitsAtTheSamePosition) {
    // The top four bits must vanish: 4096 is 0x1000 and becomes 0, while 0x8001 becomes 1. The
    // first and last pixels are included to cover both ends of the frame.
    const DepthCase cases[] = {
        {0, 0, 0.0},       {1, 4095, 4095.0},   {2, 4096, 0.0},      {3, 65535, 4095.0},
        {4, 0x8001, 1.0},  {kFramePixels - 1, 0xF123, 0x123},  {480, 3000, 3000.0},
    };
    std::vector<uint16_t> frame(kFramePixels, 0);
    for (const DepthCase& c : cases) frame[c.pixel] = c.raw;
    std::vector<double> out(kFramePixels + 2 * kPad, kGuard);
    convertDepthPixels(frame.data(), out.data() + kPad);
    for (const DepthCase& c : cases) EXPECT_EQ(out[kPad + c.pixel], c.expected) << "pixel " << c.pixel;
    for (int i = 0; i < kPad; ++i) {
        EXPECT_EQ(out[i], kGuard);
        EXPECT_EQ(out[kPad + kFramePixels + i], kGuard);
    }
}

TEST(ConvertDepthPixels, HostElementRow0Column1IsSensorRow0Column480) {
    // The host reads the 480 x 640 array column-major: element (0, 1) is
    // storage index 480, which is sensor pixel (0, 480); nothing is transposed.
    std::vector<uint16_t> frame(kFramePixels);
    // Below 4096 each pixel's value is its own index, so the value read back names the pixel it
    // came from.
    for (int k = 0; k < kFramePixels; ++k) frame[k] = static_cast<uint16_t>(k % 4096);
    std::vector<double> out(kFramePixels);
    convertDepthPixels(frame.data(), out.data());
    const int hostRow = 0, hostColumn = 1;
    // Index 1 * 480 + 0 must hold 480. A transposing conversion would put sensor pixel (0, 1)
    // there and give 1.
    EXPECT_EQ(out[hostColumn * kFrameRows + hostRow], 480.0);
}

TEST(ConvertColourPixels, WritesRedGreenBlueTripletsAndSkipsByte3) {
    std::vector<uint8_t> frame(kFramePixels * kColourBytesPerPixel, 0);
    auto setPixel = [&](int row, int column, uint8_t b, uint8_t g, uint8_t r, uint8_t x) {
        uint8_t* p = &frame[row * kColourRowStride + column * kColourBytesPerPixel];
        p[0] = b; p[1] = g; p[2] = r; p[3] = x;
    };
    setPixel(0, 0, 10, 20, 30, 255);
    // This pixel and the next are neighbours in memory across a row boundary, so a wrong stride or
    // a gap between rows would show.
    setPixel(0, 639, 1, 2, 3, 4);        // last pixel of row 0
    setPixel(1, 0, 5, 6, 7, 8);          // first pixel of row 1
    setPixel(479, 639, 255, 128, 0, 9);  // last pixel of the frame
    std::vector<double> out(kColourSamples + 2 * kPad, kGuard);
    convertColourPixels(frame.data(), out.data() + kPad);
    const double* o = out.data() + kPad;

    // An index is three times the pixel number: the last pixel of row 0 starts at 1917 and row 1
    // at 1920. Index 1923 belongs to a pixel left at zero, which shows that nothing spills into
    // the following triplet.
    struct { int index; double r, g, b; } expected[] = {
        {0, 30, 20, 10}, {3 * 639, 3, 2, 1}, {3 * 640, 7, 6, 5}, {3 * 640 + 3, 0, 0, 0},
        {kColourSamples - 3, 0, 128, 255},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(o[e.index], e.r) << "index " << e.index;
        EXPECT_EQ(o[e.index + 1], e.g) << "index " << e.index;
        EXPECT_EQ(o[e.index + 2], e.b) << "index " << e.index;
    }
    for (int i = 0; i < kPad; ++i) {
        EXPECT_EQ(out[i], kGuard);
        EXPECT_EQ(out[kPad + kColourSamples + i], kGuard);
    }
}

}  // namespace
