// Frame memory that ends exactly at a protected page: the capture reads a
// whole frame only from a texture that holds one, and never past its end.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "recording_sdk.h"
#include "sensor_streams.h"

namespace {

// `bytes` of readable memory followed by an inaccessible page.
class GuardedPixels {
  public:
    explicit GuardedPixels(size_t bytes) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        const size_t data = (bytes + page_ - 1) / page_ * page_;
        size_ = data + page_;
        base_ = static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(mprotect(base_ + data, page_, PROT_NONE), 0);
        pixels_ = base_ + data - bytes;
        for (size_t i = 0; i < bytes; ++i) pixels_[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    ~GuardedPixels() { munmap(base_, size_); }
    uint8_t* pixels() const { return pixels_; }

  private:
    size_t page_, size_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* pixels_ = nullptr;
};

struct Geometry {
    int width, height, bytesPerPixel;
    bool whole;  // a whole frame of the stream's format: converted
};

void captureFrom(bool depth, const Geometry& g) {
    SCOPED_TRACE(testing::Message() << (depth ? "depth " : "colour ") << g.width << " x " << g.height
                                    << " x " << g.bytesPerPixel);
    GuardedPixels memory(static_cast<size_t>(g.width) * g.height * g.bytesPerPixel);
    sdkReset();
    FrameScript answer{NUI_OK, true, false, false, g.width, g.height, g.bytesPerPixel, memory.pixels()};
    sdkScriptFrame(&answer);
    const size_t count = depth ? 480 * 640 : 480 * 640 * 3;
    std::vector<double> out(count, 0.0);
    if (depth) captureDepthFrame(out.data());
    else captureColourFrame(out.data());
    if (g.whole) {
        // The last pixel of a whole frame is the last thing before the guard.
        const uint8_t* last = memory.pixels() + static_cast<size_t>(g.width) * g.height * g.bytesPerPixel - g.bytesPerPixel;
        EXPECT_EQ(out.back(), depth ? ((last[0] | last[1] << 8) & 0x0FFF) : last[0]);  // blue is the last output
    } else {
        for (double v : out) ASSERT_EQ(v, 0.0);
    }
    EXPECT_EQ(sdkFramesHeld(), 0);
}

TEST(FrameGuard, CapturesNeverReadPastTheTexturesMemory) {
    initialiseSensor();
    const Geometry depthCases[] = {{640, 480, 2, true}, {320, 480, 2, false}, {640, 240, 2, false},
                                   {639, 480, 2, false}, {640, 479, 2, false}, {1, 1, 2, false},
                                   {640, 480, 1, false}};
    const Geometry colourCases[] = {{640, 480, 4, true}, {320, 480, 4, false}, {640, 240, 4, false},
                                    {639, 480, 4, false}, {1, 1, 4, false}, {640, 480, 3, false},
                                    {640, 480, 2, false}};
    for (const Geometry& g : depthCases) captureFrom(true, g);
    for (const Geometry& g : colourCases) captureFrom(false, g);
}

}  // namespace
