// The matcher against libyara and against plain read loops, in one run on
// the same buffers: 1 MiB of 256 different 4 KB blocks (bench_data.h) of
// random bytes (data=0) or x86 code (data=1), each block handed over on its
// own as the file scanner hands over its 4 KB windows.
//
//   torvain_MB/s   MatchSignatures on the built-in tables (with whatever
//                  signature list the build has built in);
//   yara_MB/s      yr_rules_scan_mem on each block, the same records
//                  compiled as one hex-string rule each (fast mode: a rule
//                  stops at its first match);
//   yara1M_MB/s    yr_rules_scan_mem once over the whole MiB;
//   read64_MB/s    a scalar loop summing the buffers as 64-bit words;
//   byte_MB/s      a scalar loop summing them byte by byte;
//   x_yara         torvain speed / yara speed (per-block calls);
//   x_read64       torvain speed / 64-bit loop speed;
//   records        records in the tables and in the rules (they must agree).
// Times are this thread's CPU time, each measure over the same number of
// passes, so a busy machine slows all of them alike.
#include <benchmark/benchmark.h>
#include <yara.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "bench_data.h"
#include "scanner/engine/match.h"
#include "scanner/engine/sigdb.h"

namespace {

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The listing of the built-in records, one "fixed|masked KIND "NAME" HEX..."
// line each ("??" a wildcard byte), as YARA rules; `count` the records.
std::string RulesFromListing(size_t& count) {
  std::ifstream in(QMX_BUILTIN_LISTING);
  std::string line;
  std::ostringstream rules;
  count = 0;
  while (std::getline(in, line)) {
    if (line.rfind("fixed ", 0) != 0 && line.rfind("masked ", 0) != 0) continue;
    const size_t open = line.find('"');
    const size_t close = line.find('"', open + 1);
    std::string hex = line.substr(close + 1);
    hex = hex.substr(0, hex.find('#'));
    rules << "rule r" << count++ << " { strings: $a = { " << hex << " } condition: $a }\n";
  }
  return rules.str();
}

struct Yara {
  YR_RULES* rules = nullptr;
  size_t records = 0;
  std::string error;

  Yara() {
    const std::string text = RulesFromListing(records);
    YR_COMPILER* compiler = nullptr;
    if (yr_initialize() != ERROR_SUCCESS || yr_compiler_create(&compiler) != ERROR_SUCCESS) {
      error = "libyara did not start";
      return;
    }
    yr_compiler_set_callback(
        compiler,
        [](int level, const char*, int line, const YR_RULE*, const char* message, void* user) {
          if (level == YARA_ERROR_LEVEL_ERROR)
            *static_cast<std::string*>(user) = "rule line " + std::to_string(line) + ": " + message;
        },
        &error);
    if (records == 0)
      error = "no records in " QMX_BUILTIN_LISTING;
    else if (yr_compiler_add_string(compiler, text.c_str(), nullptr) == 0)
      yr_compiler_get_rules(compiler, &rules);
    yr_compiler_destroy(compiler);
    if (rules == nullptr && error.empty()) error = "the rules did not compile";
  }
};

const Yara& TheYara() {
  static const Yara yara;
  return yara;
}

int CountMatches(YR_SCAN_CONTEXT*, int message, void*, void* user) {
  if (message == CALLBACK_MSG_RULE_MATCHING) ++*static_cast<int*>(user);
  return CALLBACK_CONTINUE;
}

// The read loops take one 64-bit word (one byte) a step: the empty asm keeps
// the sum in a register each step, so the compiler cannot turn the loop into
// vector code that would measure the cache, not a scanner's loop.
uint64_t Read64(const uint8_t* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    sum += word;
    asm volatile("" : "+r"(sum));
  }
  return sum;
}

uint64_t ReadBytes(const uint8_t* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum += p[i];
    asm volatile("" : "+r"(sum));
  }
  return sum;
}

void BM_MatcherVersusYara(benchmark::State& state) {
  const std::vector<uint8_t>& data = qmx::bench::BenchData(static_cast<int>(state.range(0)));
  const Yara& yara = TheYara();
  const qmx::scan::SignatureDatabase& db = []() -> const qmx::scan::SignatureDatabase& {
    static const qmx::scan::SignatureDatabase built = [] {
      qmx::scan::SignatureDatabase d = qmx::scan::SignatureDatabase::BuiltIn();
      d.Init();
      return d;
    }();
    return built;
  }();
  const size_t records = db.FixedCount() + db.MaskedCount();
  if (data.empty()) return state.SkipWithError(qmx::bench::kNoCodeMessage);
  if (!yara.error.empty()) return state.SkipWithError(yara.error.c_str());
  if (yara.records != records)
    return state.SkipWithError("the listing and the built-in tables differ");

  const size_t blocks = data.size() / qmx::bench::kBlockBytes;
  const auto block = [&](size_t i) {
    return std::span<const uint8_t>(data.data() + i * qmx::bench::kBlockBytes,
                                    qmx::bench::kBlockBytes);
  };
  std::string name;
  int found = 0;
  const double t0 = ThreadSeconds();
  for (auto _ : state) {
    for (size_t i = 0; i < blocks; ++i)
      found += qmx::scan::MatchSignatures(db, block(i), name, qmx::scan::ScanKind::Any);
    benchmark::DoNotOptimize(found);
  }
  const double t1 = ThreadSeconds();
  const auto rounds = state.iterations();
  int yaraFound = 0;
  for (benchmark::IterationCount r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < blocks; ++i)
      yr_rules_scan_mem(yara.rules, block(i).data(), block(i).size(), SCAN_FLAGS_FAST_MODE,
                        CountMatches, &yaraFound, 0);
  }
  const double t2 = ThreadSeconds();
  int wholeFound = 0;
  for (benchmark::IterationCount r = 0; r < rounds; ++r)
    yr_rules_scan_mem(yara.rules, data.data(), data.size(), SCAN_FLAGS_FAST_MODE, CountMatches,
                      &wholeFound, 0);
  const double t3 = ThreadSeconds();
  for (benchmark::IterationCount r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < blocks; ++i) {
      uint64_t sum = Read64(block(i).data(), block(i).size());
      benchmark::DoNotOptimize(sum);
    }
  }
  const double t4 = ThreadSeconds();
  for (benchmark::IterationCount r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < blocks; ++i) {
      uint64_t sum = ReadBytes(block(i).data(), block(i).size());
      benchmark::DoNotOptimize(sum);
    }
  }
  const double t5 = ThreadSeconds();

  const double megabytes = static_cast<double>(data.size()) * static_cast<double>(rounds) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(data.size()) * rounds);
  state.counters["torvain_MB/s"] = megabytes / (t1 - t0);
  state.counters["yara_MB/s"] = megabytes / (t2 - t1);
  state.counters["yara1M_MB/s"] = megabytes / (t3 - t2);
  state.counters["read64_MB/s"] = megabytes / (t4 - t3);
  state.counters["byte_MB/s"] = megabytes / (t5 - t4);
  state.counters["x_yara"] = (t2 - t1) / (t1 - t0);
  state.counters["x_read64"] = (t4 - t3) / (t1 - t0);
  state.counters["records"] = static_cast<double>(records);
  state.counters["matches"] = static_cast<double>(found) / static_cast<double>(rounds);
  state.counters["yara_matches"] = static_cast<double>(yaraFound) / static_cast<double>(rounds);
}
BENCHMARK(BM_MatcherVersusYara)->ArgName("x86code")->Arg(0)->Arg(1);

}  // namespace
