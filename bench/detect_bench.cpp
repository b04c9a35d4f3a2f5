// Speed of the special detectors against their reference versions
// (tests/reference/reference.h: the same bodies with a byte-by-byte anchor
// search, or for the detectors that share one walk over the window, their
// earlier searches each on its own), in the same run, on the file scanner's
// 4 KB head windows: 256 different windows cut from 1 MiB of random bytes
// or of real x86 code (bench/bench_data.h).
//
// Argument "detector": 0..14 one detector in dispatch order, 15 the whole
// dispatcher (DetectSpecial, for a non-EXE file). Counters:
//   ns_per_window      the optimised detector,
//   ref_ns_per_window  the reference detector on the same windows,
//   speedup            reference time / optimised time.
// PC Flu, Tremor and SatanBug search for no anchor byte and have no
// reference version: only their own time is given.
// Times are this thread's CPU time; the machine may be shared, so compare
// the two within one line rather than across runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench_data.h"
#include "scanner/engine/detect.h"
#include "tests/reference/reference.h"

namespace {

// CPU time of this thread: the machine may be busy with other work, and
// wall-clock time would count the time other processes had the processor.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

using Detector = int (*)(std::span<const uint8_t>);

struct Pair {
  const char* name;
  Detector optimised;
  Detector reference;
};

const Pair kPairs[] = {
    {"Flip", qmx::scan::DetectFlip, qmx::scan::reference::DetectFlip},
    {"Maltese-Amoeba", qmx::scan::DetectMalteseAmoeba, qmx::scan::reference::DetectMalteseAmoeba},
    {"Ontario-3", qmx::scan::DetectOntario3, qmx::scan::reference::DetectOntario3},
    {"Necro", qmx::scan::DetectNecro, qmx::scan::reference::DetectNecro},
    {"Tequila", qmx::scan::DetectTequila, qmx::scan::reference::DetectTequila},
    {"Involuntary", qmx::scan::DetectInvoluntary, qmx::scan::reference::DetectInvoluntary},
    {"Starship", qmx::scan::DetectStarship, qmx::scan::reference::DetectStarship},
    {"Phoenix", qmx::scan::DetectPhoenix, qmx::scan::reference::DetectPhoenix},
    {"Haifa", qmx::scan::DetectHaifa, qmx::scan::reference::DetectHaifa},
    {"PC Flu", qmx::scan::DetectPcFlu, nullptr},
    {"VxPx-like", qmx::scan::DetectVxPx, qmx::scan::reference::DetectVxPx},
    {"MtE-based", qmx::scan::DetectMte, qmx::scan::reference::DetectMte},
    {"Tremor", qmx::scan::DetectTremor, nullptr},
    {"SatanBug", qmx::scan::DetectSatanBug, nullptr},
    {"DSME-based", qmx::scan::DetectDsme, qmx::scan::reference::DetectDsme},
};

int OptimisedSpecial(std::span<const uint8_t> w) {
  std::string name;
  return qmx::scan::DetectSpecial(w, false, name);
}
int ReferenceSpecial(std::span<const uint8_t> w) {
  std::string name;
  return qmx::scan::reference::DetectSpecial(w, false, name);
}

// 1 MiB of different 4 KB blocks: random bytes, or x86 code (bench_data.h);
// empty when missing.
const std::vector<uint8_t>& Data(int which) {
  return qmx::bench::BenchData(which);
}

constexpr size_t kWindow = 4096;

double SecondsFor(Detector d, const std::vector<uint8_t>& data, benchmark::IterationCount rounds,
                  int& fired) {
  const double t0 = ThreadSeconds();
  for (benchmark::IterationCount i = 0; i < rounds; ++i) {
    for (size_t at = 0; at + kWindow <= data.size(); at += kWindow)
      fired += d(std::span<const uint8_t>(data.data() + at, kWindow));
    benchmark::DoNotOptimize(fired);
  }
  return ThreadSeconds() - t0;
}

void BM_Detector(benchmark::State& state) {
  const auto index = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t>& data = Data(static_cast<int>(state.range(1)));
  if (data.empty()) {
    state.SkipWithError(qmx::bench::kNoCodeMessage);
    return;
  }
  const Detector optimised = index < 15 ? kPairs[index].optimised : OptimisedSpecial;
  const Detector reference = index < 15 ? kPairs[index].reference : ReferenceSpecial;
  state.SetLabel(index < 15 ? kPairs[index].name : "DetectSpecial");
  int fired = 0;
  const double t0 = ThreadSeconds();
  for (auto _ : state) {
    for (size_t at = 0; at + kWindow <= data.size(); at += kWindow)
      fired += optimised(std::span<const uint8_t>(data.data() + at, kWindow));
    benchmark::DoNotOptimize(fired);
  }
  const double optimisedSeconds = ThreadSeconds() - t0;
  const double windows =
      static_cast<double>(state.iterations()) * static_cast<double>(data.size() / kWindow);
  state.SetBytesProcessed(static_cast<int64_t>(windows * kWindow));
  state.counters["ns_per_window"] = optimisedSeconds * 1e9 / windows;
  if (reference == nullptr) return;
  int referenceFired = 0;
  const double referenceSeconds = SecondsFor(reference, data, state.iterations(), referenceFired);
  state.counters["ref_ns_per_window"] = referenceSeconds * 1e9 / windows;
  state.counters["speedup"] = referenceSeconds / optimisedSeconds;
  if (fired != referenceFired) state.SkipWithError("the reference detector disagrees");
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"detector", "x86code"});
  for (int data : {0, 1}) {
    for (int d = 0; d <= 15; ++d)
      b->Args({d, data});
  }
}
BENCHMARK(BM_Detector)->Apply(Args);

}  // namespace
