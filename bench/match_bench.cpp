// Speed of the signature matcher on the sizes the scanner uses: 4 KB file
// windows, the full scan of a file in 4 KB blocks, and memory in 32 KB blocks.
//
// Every benchmark also times, in the same run, a plain loop that reads each
// byte of the same buffers once, and reports
//   plain_B/s      that loop's speed,
//   x_plain_loop   how many times longer the matcher takes than that loop.
//
// Tables (argument "tables"):
//   0 synthetic: a database of the full built-in size (988 fixed, 132 masked
//     records of 10 to 16 bytes with up to 7 wildcards) of random patterns;
//   1 built-in: the program's own tables, only when they are of the full
//     size (built with a scan-string list);
//   2 synthetic + list: the synthetic tables with a signature list of 7,000
//     random Name=hex strings (10 to 100 bytes) added as --signatures adds it;
//   3 built-in + shared list: the built-in tables (whatever their size) with
//     the shared public list (../shared/signatures/viruses.db) added, as
//     --signatures adds it, when the list is there.
// Data: 1 MiB of different 4 KB blocks of random bytes, or of real x86 code
// (bench_data.h), on which the word filter lets more windows through.
//
// BM_MatchAgainstReference times the matcher against the reference matcher
// (tests/reference/reference.h) and a 64-bit read loop, all in the same run
// and in this thread's CPU time,
// over 256 different 4 KB blocks (1 MiB) or over one 4 KB block of zeros.
//
// BM_IndexList times what a list costs at start-up: reading it, choosing its
// records against the tables, appending them and indexing the whole database.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_data.h"
#include "scanner/engine/match.h"
#include "scanner/engine/sigdb.h"
#include "scanner/engine/siglist.h"
#include "tests/reference/reference.h"

namespace {

// CPU time of this thread: the machine may be busy with other work, and
// wall-clock time would count the time other processes had the processor.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

using qmx::scan::SignatureDatabase;

// The synthetic tables in stored order, not yet indexed.
SignatureDatabase SyntheticTables() {
  std::mt19937 rng(42);
  std::vector<qmx::scan::SignatureRecord> fixed;
  std::set<uint16_t> hashes;
  while (fixed.size() < 988) {
    std::array<uint8_t, 16> p;
    for (auto& b : p)
      b = static_cast<uint8_t>(rng());
    if (!hashes.insert(qmx::scan::PatternHash(p)).second) continue;
    fixed.push_back(qmx::scan::MakeSignatureRecord("Synthetic", 6, p));
  }
  std::vector<qmx::scan::MaskedSignatureRecord> masked;
  while (masked.size() < 132) {
    std::vector<uint8_t> p(10 + rng() % 7);
    for (auto& b : p)
      b = static_cast<uint8_t>(rng());
    uint16_t mask = 0;
    for (unsigned w = rng() % 8; w > 0; --w)
      mask |= static_cast<uint16_t>(1u << (1 + rng() % (p.size() - 1)));
    masked.push_back(qmx::scan::MakeMaskedSignatureRecord("Synthetic", 6, p, mask));
  }
  return SignatureDatabase(std::move(fixed), std::move(masked));
}

bool BuiltInIsFull() {
  return SignatureDatabase::BuiltIn().FixedCount() == 988;
}

// 7,000 Name=hex strings of random bytes, of the lengths public lists have:
// a few of 10 to 15 bytes, a fifth of 16, the rest 17 to 100.
const std::string& SyntheticListText() {
  static const std::string text = [] {
    std::mt19937 rng(4242);
    std::string out;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 7000; ++i) {
      const unsigned kind = rng() % 100;
      const size_t length = kind < 5 ? 10 + rng() % 6 : kind < 25 ? 16 : 17 + rng() % 84;
      out += "Listed-" + std::to_string(i) + "=";
      for (size_t k = 0; k < length; ++k) {
        const uint8_t b = static_cast<uint8_t>(rng());
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
      }
      out += "\n";
    }
    return out;
  }();
  return text;
}

const std::string* SharedListText() {
  static const std::string text = [] {
    std::ifstream in(QMX_SHARED_DIR "/signatures/viruses.db", std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }();
  return text.empty() ? nullptr : &text;
}

// The tables with a list added and everything indexed, as at start-up.
SignatureDatabase WithList(SignatureDatabase db, const std::string& label,
                           const std::string& text) {
  const qmx::scan::SignatureListChoice choice =
      qmx::scan::ChooseSignatureListRecords({{label, text}}, db);
  (void)db.AppendList(choice.fixed, choice.masked);  // not indexed yet: the list is taken
  db.Init();
  return db;
}

SignatureDatabase Indexed(SignatureDatabase db) {
  db.Init();
  return db;
}

const SignatureDatabase* Db(int which) {
  static const SignatureDatabase synthetic = Indexed(SyntheticTables());
  static const SignatureDatabase builtIn = Indexed(SignatureDatabase::BuiltIn());
  static const SignatureDatabase syntheticList =
      WithList(SyntheticTables(), "synthetic", SyntheticListText());
  static const SignatureDatabase sharedList =
      SharedListText() ? WithList(SignatureDatabase::BuiltIn(), "viruses.db", *SharedListText())
                       : SignatureDatabase();
  switch (which) {
    case 0:
      return &synthetic;
    case 1:
      return BuiltInIsFull() ? &builtIn : nullptr;
    case 2:
      return &syntheticList;
    default:
      return SharedListText() ? &sharedList : nullptr;
  }
}

// 1 MiB of different 4 KB blocks: random bytes, or x86 code (bench_data.h).
const std::vector<uint8_t>* Data(int which) {
  const std::vector<uint8_t>& d = qmx::bench::BenchData(which);
  return d.empty() ? nullptr : &d;
}

// The buffers one pass hands to the matcher.
struct Block {
  size_t start;
  size_t length;
};

std::vector<Block> Blocks(size_t total, size_t size, size_t step) {
  std::vector<Block> out;
  for (size_t start = 0; start < total; start += step) {
    out.push_back({start, std::min(size, total - start)});
    if (start + size >= total) break;
  }
  return out;
}

uint64_t PlainRead(const uint8_t* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i)
    sum += p[i];
  return sum;
}

// state.range(0): tables (0 synthetic, 1 built-in); range(1): data (0 random,
// 1 x86 code).
using Matcher = int (*)(const SignatureDatabase&, std::span<const uint8_t>, std::string&,
                        qmx::scan::ScanKind);

template <Matcher kMatch>
void RunPass(benchmark::State& state, const std::vector<Block>& blocks,
             qmx::scan::ScanKind scanKind) {
  const SignatureDatabase* db = Db(static_cast<int>(state.range(0)));
  const std::vector<uint8_t>* data = Data(static_cast<int>(state.range(1)));
  if (db == nullptr || data == nullptr) {
    state.SkipWithError(db == nullptr ? "built-in tables not of the full size, or no shared list"
                                      : qmx::bench::kNoCodeMessage);
    return;
  }
  size_t bytes = 0;
  for (const Block& b : blocks)
    bytes += b.length;
  std::string name;
  int found = 0;
  const double t0 = ThreadSeconds();
  for (auto _ : state) {
    for (const Block& b : blocks) {
      const std::span<const uint8_t> buffer(data->data() + b.start, b.length);
      found += kMatch(*db, buffer, name, scanKind);
    }
    benchmark::DoNotOptimize(found);
  }
  const double t1 = ThreadSeconds();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    for (const Block& b : blocks) {
      uint64_t sum = PlainRead(data->data() + b.start, b.length);
      benchmark::DoNotOptimize(sum);
    }
  }
  const double t2 = ThreadSeconds();
  const double matchSeconds = t1 - t0;
  const double plainSeconds = t2 - t1;
  const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["plain_B/s"] = total / plainSeconds;
  state.counters["x_plain_loop"] = matchSeconds / plainSeconds;
  state.counters["matches"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(db->FixedCount() + db->MaskedCount());
}

// The file scanner's window at a file's entry point.
void BM_Match4KWindow(benchmark::State& state) {
  RunPass<qmx::scan::MatchSignatures>(state, {{4096, 4096}}, qmx::scan::ScanKind::Any);
}

// The full scan: a 1 MiB file in 4096-byte blocks that overlap by 32 bytes,
// masked records looked for at every offset.
void BM_MatchFullPass1MiB(benchmark::State& state) {
  RunPass<qmx::scan::MatchSignaturesAnywhere>(state, Blocks(1 << 20, 4096, 4096 - 32),
                                              qmx::scan::ScanKind::Any);
}

// The largest buffer the matcher takes (a 16-bit length), once.
void BM_Match64KBuffer(benchmark::State& state) {
  RunPass<qmx::scan::MatchSignatures>(state, {{0, 65535}}, qmx::scan::ScanKind::Any);
}

// The memory scan of 640 KB of base memory: 32 KB blocks, 16 bytes overlap.
void BM_MatchMemory640K(benchmark::State& state) {
  RunPass<qmx::scan::MatchMemorySignatures>(state, Blocks(640 * 1024, 32768, 32752),
                                            qmx::scan::ScanKind::Memory);
}

// The buffers are read a 64-bit word at a time and summed: what reading the
// data costs at all.
uint64_t Read64(const uint8_t* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    sum += word;
  }
  return sum;
}

// range(0): tables as above; range(1): 0 random, 1 x86 code, 2 zeros (one
// 4 KB block). Counters: opt_MB/s, ref_MB/s, read64_MB/s, speedup (reference
// time / matcher time) and x_read64 (matcher time / read loop time).
void BM_MatchAgainstReference(benchmark::State& state) {
  const SignatureDatabase* db = Db(static_cast<int>(state.range(0)));
  static const std::vector<uint8_t> zeros(4096, 0);
  const std::vector<uint8_t>* data =
      state.range(1) == 2 ? &zeros : Data(static_cast<int>(state.range(1)));
  if (db == nullptr || data == nullptr) {
    state.SkipWithError(db == nullptr ? "built-in tables not of the full size, or no shared list"
                                      : qmx::bench::kNoCodeMessage);
    return;
  }
  const std::vector<Block> blocks = Blocks(data->size(), 4096, 4096);
  std::string name;
  int found = 0;
  const auto pass = [&](Matcher m) {
    for (const Block& b : blocks)
      found += m(*db, std::span<const uint8_t>(data->data() + b.start, b.length), name,
                 qmx::scan::ScanKind::Any);
    benchmark::DoNotOptimize(found);
  };
  const double t0 = ThreadSeconds();
  for (auto _ : state)
    pass(qmx::scan::MatchSignatures);
  const double t1 = ThreadSeconds();
  const int optimisedFound = found;
  found = 0;
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i)
    pass(qmx::scan::reference::MatchSignatures);
  const double t2 = ThreadSeconds();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
    for (const Block& b : blocks) {
      uint64_t sum = Read64(data->data() + b.start, b.length);
      benchmark::DoNotOptimize(sum);
    }
  }
  const double t3 = ThreadSeconds();
  const double opt = t1 - t0;
  const double ref = t2 - t1;
  const double read = t3 - t2;
  const double total = static_cast<double>(data->size()) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(total));
  state.counters["opt_MB/s"] = total / opt / 1e6;
  state.counters["ref_MB/s"] = total / ref / 1e6;
  state.counters["read64_MB/s"] = total / read / 1e6;
  state.counters["speedup"] = ref / opt;
  state.counters["x_read64"] = opt / read;
  state.counters["us_per_block"] =
      opt * 1e6 / (static_cast<double>(blocks.size()) * static_cast<double>(state.iterations()));
  if (found != optimisedFound) state.SkipWithError("the reference matcher disagrees");
}
BENCHMARK(BM_MatchAgainstReference)
    ->ArgNames({"tables", "data"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}});

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tables", "x86code"});
  for (int tables : {0, 1, 2, 3}) {
    for (int data : {0, 1})
      b->Args({tables, data});
  }
}

// Start-up cost of a list (range(0): 0 the 7,000 synthetic strings on the
// synthetic tables, 1 the shared list on the built-in tables): read, choose,
// append, index.
void BM_IndexList(benchmark::State& state) {
  const bool shared = state.range(0) == 1;
  const std::string* text = shared ? SharedListText() : &SyntheticListText();
  if (text == nullptr || (shared && !BuiltInIsFull())) {
    state.SkipWithError("built-in tables not of the full size, or no shared list");
    return;
  }
  size_t records = 0;
  size_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SignatureDatabase db = shared ? SignatureDatabase::BuiltIn() : SyntheticTables();
    state.ResumeTiming();
    const qmx::scan::SignatureListChoice choice =
        qmx::scan::ChooseSignatureListRecords({{"list", *text}}, db);
    (void)db.AppendList(choice.fixed, choice.masked);  // not indexed yet: the list is taken
    db.Init();
    records = choice.fixed.size() + choice.masked.size();
    lines = static_cast<size_t>(std::count(text->begin(), text->end(), '\n'));
    benchmark::DoNotOptimize(db);
  }
  state.counters["list_lines"] = static_cast<double>(lines);
  state.counters["records_added"] = static_cast<double>(records);
}
BENCHMARK(BM_IndexList)->ArgName("shared")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Match4KWindow)->Apply(Args);
BENCHMARK(BM_MatchFullPass1MiB)->Apply(Args);
BENCHMARK(BM_Match64KBuffer)->Apply(Args);
BENCHMARK(BM_MatchMemory640K)->Apply(Args);

}  // namespace
