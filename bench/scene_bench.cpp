// What the simulated sensor costs the caller's thread per frame pair (one
// depth and one colour frame): the renderers, which trace only around the
// ball, against tracing every pixel of both frames.  Frame numbers advance,
// so the ball moves as it does in a stream.

#include <benchmark/benchmark.h>

#include <vector>

#include "nui_api.h"
#include "room_scene.h"

namespace {

constexpr int kPixels = NUI_640X480_PIXELS;

template <void (*Depth)(uint32_t, uint16_t*), void (*Colour)(uint32_t, uint8_t*)>
void framePairs(benchmark::State& state) {
    std::vector<uint16_t> depth(kPixels);
    std::vector<uint8_t> colour(kPixels * NUI_COLOUR_BYTES_PER_PIXEL);
    uint32_t n = 0;
    Depth(n, depth.data());  // the still room is traced before timing starts
    Colour(n, colour.data());
    for (auto _ : state) {
        ++n;
        Depth(n, depth.data());
        Colour(n, colour.data());
        benchmark::ClobberMemory();
    }
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

BENCHMARK(framePairs<renderRoomDepth, renderRoomColour>)->Name("scene/render_around_ball")
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(framePairs<traceRoomDepth, traceRoomColour>)->Name("scene/trace_every_pixel")
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
