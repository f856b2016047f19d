// The conversions against the store-bandwidth floor: memset of the same
// output.  Prints each figure's time, frames per second and MB/s written,
// then the ratios side by side.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "frame_conversion.h"
#include "frame_geometry.h"

namespace {

// Times each conversion and a plain memset of an equally large output, so that dividing the two
// shows what the conversion costs beyond storing its result. The four benchmark functions share
// one shape: buffers made before the loop, one whole frame per iteration, counters set after it.
// RatioReporter keeps the median times as the library reports them, and main prints the ratios
// once every run has finished.
constexpr size_t kDepthOutBytes = sizeof(double) * kFramePixels;
constexpr size_t kColourOutBytes = sizeof(double) * kColourSamples;

std::vector<uint16_t> depthFrame() {
    std::vector<uint16_t> f(kFramePixels);
    // The unsigned factor makes the product wrap rather than overflow, and the cast keeps its low
    // 16 bits: k = 2 gives 81006 - 65536 = 15470. As the factor is odd, 65536 successive pixels
    // take every 16-bit value once.
    for (int k = 0; k < kFramePixels; ++k) f[k] = static_cast<uint16_t>(k * 40503u);
    return f;
}

std::vector<uint8_t> colourFrame() {
    std::vector<uint8_t> f(kFramePixels * kColourBytesPerPixel);
    for (size_t b = 0; b < f.size(); ++b) f[b] = static_cast<uint8_t>(b * 7u);
    return f;
}

// Call after the timing loop, when iterations() is the full count; the library divides both
// figures by the elapsed time.
void setCounters(benchmark::State& state, size_t bytesWritten) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesWritten));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_DepthMemset(benchmark::State& state) {
    std::vector<double> out(kFramePixels);
    for (auto _ : state) {
        memset(out.data(), 0, kDepthOutBytes);
        benchmark::ClobberMemory();
    }
    setCounters(state, kDepthOutBytes);
}

void BM_ConvertDepthPixels(benchmark::State& state) {
    const std::vector<uint16_t> frame = depthFrame();
    // Constructing the vector already writes every element, so the cost of first touching its
    // pages stays outside the timed loop.
    std::vector<double> out(kFramePixels);
    for (auto _ : state) {
        convertDepthPixels(frame.data(), out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, kDepthOutBytes);
}

void BM_ColourMemset(benchmark::State& state) {
    std::vector<double> out(kColourSamples);
    for (auto _ : state) {
        memset(out.data(), 0, kColourOutBytes);
        benchmark::ClobberMemory();
    }
    setCounters(state, kColourOutBytes);
}

void BM_ConvertColourPixels(benchmark::State& state) {
    const std::vector<uint8_t> frame = colourFrame();
    std::vector<double> out(kColourSamples);
    for (auto _ : state) {
        convertColourPixels(frame.data(), out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, kColourOutBytes);
}

BENCHMARK(BM_DepthMemset)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConvertDepthPixels)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_ColourMemset)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConvertColourPixels)->Repetitions(15)->ReportAggregatesOnly(true);

// Collects the medians to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Keyed by the bare function name, without the repetition suffix of the printed name,
            // so that printRatios can look it up by that name.
            if (run.aggregate_name == "median") medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        printRatio("1. convertDepthPixels / memset of its output", "BM_ConvertDepthPixels", "BM_DepthMemset");
        printRatio("2. convertColourPixels / memset of its output", "BM_ConvertColourPixels", "BM_ColourMemset");
    }

  private:
    void printRatio(const char* label, const std::string& a, const std::string& b) const {
        // A benchmark left out by a command-line filter has no median, and its ratio is then
        // skipped. Times are in nanoseconds, the default unit: 120000 against 100000 prints 1.20,
        // 120.0 us and 100.0 us.
        auto x = medians_.find(a), y = medians_.find(b);
        if (x != medians_.end() && y != medians_.end()) {
            printf("%-48s %6.2f  (goal <= 1.20; median %.1f us vs %.1f us)\n", label, x->second / y->second,
                   x->second / 1e3, y->second / 1e3);
        }
    }
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    // Interleave the repetitions of all four at random, so that a ratio's two
    // sides meet the same machine state, unless told otherwise.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Placed ahead of the caller's own arguments, so that the same flag given on the command line
    // is parsed later and wins.
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
