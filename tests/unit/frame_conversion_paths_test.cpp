// Every conversion path against a plain reference loop, on whole frames of
// varied values, at every output alignment a host array can have.

#include <gtest/gtest.h>

#include <vector>

#include "frame_conversion.h"
#include "frame_conversion_paths.h"
#include "frame_geometry.h"

namespace {

using DepthPath = void (*)(const uint16_t*, double*);
using ColourPath = void (*)(const uint8_t*, double*);

struct Path {
    const char* name;
    DepthPath depth;
    ColourPath colour;
    bool available;
};

std::vector<Path> paths() {
    std::vector<Path> all = {{"dispatch", convertDepthPixels, convertColourPixels, true},
                             {"plain", convertDepthPixelsPlain, convertColourPixelsPlain, true}};
#ifdef KORVANEL_HAVE_X86_PATHS
    all.push_back({"sse2", convertDepthPixelsSse2, convertColourPixelsSse2, true});
    // Listed on every x86 build but run only if the processor has AVX2, as its instructions would
    // otherwise trap.
    all.push_back({"avx2", convertDepthPixelsAvx2, convertColourPixelsAvx2, processorHasAvx2()});
#endif
    return all;
}

// Every 16-bit value appears (307200 pixels > 65536), neighbours differ.
std::vector<uint16_t> variedDepthFrame() {
    std::vector<uint16_t> frame(kFramePixels);
    // 3 shares no factor with 65536, so k * 3 visits every 16-bit value before repeating. The
    // second term shifts each later round: k = 0 gives 0, k = 65536 gives 1.
    for (int k = 0; k < kFramePixels; ++k) frame[k] = static_cast<uint16_t>(k * 3 + k / 65536);
    return frame;
}

// Every byte value appears in each of the four positions, each differently.
std::vector<uint8_t> variedColourFrame() {
    std::vector<uint8_t> frame(kFramePixels * kColourBytesPerPixel);
    for (int p = 0; p < kFramePixels; ++p) {
        for (int b = 0; b < kColourBytesPerPixel; ++b) {
            // Each position has its own odd step and offset, so a swapped channel shows. Pixel 1
            // holds 1, 67, 133 and 199.
            frame[p * kColourBytesPerPixel + b] = static_cast<uint8_t>(p * (2 * b + 1) + b * 64 + p / 256);
        }
    }
    return frame;
}

// Negative, so no converted sample can equal it and hide a stray write.
constexpr double kGuard = -3.0;
constexpr int kMaxShift = 4;  // output offsets of 0..3 doubles from a 32-byte boundary

// A 32-byte boundary inside the buffer with at least one guard before it.
double* alignedWithin(std::vector<double>& buffer) {
    // Skipping one double first keeps out[-1] inside the buffer even at shift 0. A buffer at
    // 0x1000 gives start 0x1008, rounded up to 0x1020, four doubles in.
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer.data() + 1);
    return reinterpret_cast<double*>((start + 31) & ~uintptr_t{31});
}

TEST(ConversionPaths, DepthMatchesTheReferenceAtEveryAlignment) {
    const std::vector<uint16_t> frame = variedDepthFrame();
    std::vector<double> expected(kFramePixels);
    for (int k = 0; k < kFramePixels; ++k) expected[k] = frame[k] & 0x0FFF;
    for (const Path& path : paths()) {
        if (!path.available) continue;
        for (int shift = 0; shift < kMaxShift; ++shift) {
            // Alignment and shift use at most 7 of the 16 spare doubles, so the guard after the
            // output is still inside. A fresh buffer each round keeps one path's output from
            // passing as the next one's.
            std::vector<double> buffer(kFramePixels + 2 * kMaxShift + 8, kGuard);
            double* out = alignedWithin(buffer) + shift;
            path.depth(frame.data(), out);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out)) << path.name << " shift " << shift;
            EXPECT_EQ(out[-1], kGuard) << path.name;
            EXPECT_EQ(out[kFramePixels], kGuard) << path.name;
        }
    }
}

TEST(ConversionPaths, ColourMatchesTheReferenceAtEveryAlignment) {
    const std::vector<uint8_t> frame = variedColourFrame();
    std::vector<double> expected(kColourSamples);
    for (int p = 0; p < kFramePixels; ++p) {
        // The sensor stores blue, green, red and an unused byte; the output wants red first, so
        // the source offsets run 2, 1, 0.
        expected[3 * p + 0] = frame[4 * p + 2];
        expected[3 * p + 1] = frame[4 * p + 1];
        expected[3 * p + 2] = frame[4 * p + 0];
    }
    for (const Path& path : paths()) {
        if (!path.available) continue;
        for (int shift = 0; shift < kMaxShift; ++shift) {
            std::vector<double> buffer(kColourSamples + 2 * kMaxShift + 8, kGuard);
            double* out = alignedWithin(buffer) + shift;
            path.colour(frame.data(), out);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out)) << path.name << " shift " << shift;
            EXPECT_EQ(out[-1], kGuard) << path.name;
            EXPECT_EQ(out[kColourSamples], kGuard) << path.name;
        }
    }
}

}  // namespace
