// The PNG readers playback decodes with, on the real frame pair
// (tests/data/tum-frame: another encoder's files, every row filter in
// use): libpng's, which the Linux builds use, and ours over zlib's inflate,
// which the Windows modules use, a pair (colour and depth) per iteration.
// Playback must serve more than the sensor's 30 pairs a second on one core.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "geometry/frame_grid.h"
#include "io/file_calls.h"
#include "io/png_reader.h"

namespace {

const PngShape kColour = {kFrameColumns, kFrameRows, 8, kColourPlanes, false};
const PngShape kDepth = {kFrameColumns, kFrameRows, 16, 1, false};

using Reader = bool (*)(FILE*, const PngShape&, uint8_t*, char*, size_t);

// One image read as playback reads it: opened, decoded, closed.
bool readImage(Reader reader, const std::string& path, const PngShape& shape, uint8_t* rows, char* reason) {
    FILE* file = openForReading(path.c_str());
    if (file == nullptr) return false;
    const bool read = reader(file, shape, rows, reason, 256);
    fclose(file);
    return read;
}

void readPair(benchmark::State& state, Reader reader) {
    const std::string folder = KORVANEL_TUM_FRAME_DIR;
    std::vector<uint8_t> colour(kColourSamples), depth(2 * kFramePixels);
    char reason[256] = "cannot be opened";
    for (auto _ : state) {
        const bool read = readImage(reader, folder + "/colour.png", kColour, colour.data(), reason) &&
                          readImage(reader, folder + "/depth.png", kDepth, depth.data(), reason);
        if (!read) state.SkipWithError(reason);
        benchmark::DoNotOptimize(colour.data());
        benchmark::DoNotOptimize(depth.data());
    }
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PairWithLibpng(benchmark::State& state) { readPair(state, readPngWithLibpng); }
void BM_PairWithZlib(benchmark::State& state) { readPair(state, readPngWithZlib); }

}  // namespace

BENCHMARK(BM_PairWithLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PairWithZlib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
