// The optimised matcher and detectors against their reference versions
// (tests/reference/reference.h): on a generated corpus of programs, on every
// built-in record (and every record of the shared list, when it is there)
// planted in a buffer, the two must give the same answer and the same name.
//
// The corpus has QMX_REFERENCE_PROGRAMS programs: 5,000 by default, to keep
// the suite quick; QMX_REFERENCE_PROGRAMS=20000 runs the full corpus (about
// four times as long). It is generated from a fixed seed, so a failure names
// a program that can be made again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "scanner/engine/detect.h"
#include "scanner/engine/match.h"
#include "scanner/engine/match_detail.h"
#include "scanner/engine/sigdb.h"
#include "scanner/engine/siglist.h"
#include "support/shared_list.h"
#include "tests/reference/reference.h"

namespace qmx::scan {
namespace {

using Bytes = std::vector<uint8_t>;
using Detector = int (*)(std::span<const uint8_t>);

struct DetectorPair {
  const char* name;
  Detector optimised;
  Detector reference;
};

const DetectorPair kDetectorPairs[] = {
    {"Flip", DetectFlip, reference::DetectFlip},
    {"Maltese-Amoeba", DetectMalteseAmoeba, reference::DetectMalteseAmoeba},
    {"Ontario-3", DetectOntario3, reference::DetectOntario3},
    {"Necro", DetectNecro, reference::DetectNecro},
    {"Tequila", DetectTequila, reference::DetectTequila},
    {"Involuntary", DetectInvoluntary, reference::DetectInvoluntary},
    {"Starship", DetectStarship, reference::DetectStarship},
    {"Phoenix", DetectPhoenix, reference::DetectPhoenix},
    {"Haifa", DetectHaifa, reference::DetectHaifa},
    {"VxPx-like", DetectVxPx, reference::DetectVxPx},
    {"MtE-based", DetectMte, reference::DetectMte},
    {"Tremor", DetectTremor, reference::DetectTremor},
    {"SatanBug", DetectSatanBug, reference::DetectSatanBug},
    {"DSME-based", DetectDsme, reference::DetectDsme},
};

// "found:name" or "none": the whole observable answer of one call.
std::string Outcome(int found, const std::string& name) {
  return found ? "found:" + name : "none";
}

// How a buffer is matched: as an entry window (or a boot sector, or memory,
// by its kind), or as a block of the full pass, masked records anywhere.
enum class Reach { Window, Anywhere };

std::string Optimised(const SignatureDatabase& db, std::span<const uint8_t> b, ScanKind kind,
                      Reach reach) {
  std::string name;
  const int found = kind == ScanKind::Memory   ? MatchMemorySignatures(db, b, name, kind)
                    : reach == Reach::Anywhere ? MatchSignaturesAnywhere(db, b, name, kind)
                                               : MatchSignatures(db, b, name, kind);
  return Outcome(found, name);
}

std::string Reference(const SignatureDatabase& db, std::span<const uint8_t> b, ScanKind kind,
                      Reach reach) {
  std::string name;
  const int found = kind == ScanKind::Memory ? reference::MatchMemorySignatures(db, b, name, kind)
                    : reach == Reach::Anywhere
                        ? reference::MatchSignaturesAnywhere(db, b, name, kind)
                        : reference::MatchSignatures(db, b, name, kind);
  return Outcome(found, name);
}

constexpr ScanKind kFileKinds[] = {ScanKind::Com, ScanKind::Exe, ScanKind::Any, ScanKind::Boot};

// ---- Databases ------------------------------------------------------------

Bytes Plain(const std::array<uint8_t, 16>& stored, size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = Scramble(stored[i]);
  return out;
}

// Records made to stress the paths the optimisation changed: fixed patterns
// of code-like and low-entropy bytes (runs of zeros, short periods) whose
// words are common, groups of patterns with one hash (the search lands on one
// of them), masked records sharing first and fourth bytes, wildcards in the
// fourth byte, and external signatures for the memory search.
SignatureDatabase Stress() {
  SignatureDatabase db = SignatureDatabase::BuiltIn();
  std::mt19937 rng(2024);
  std::vector<SignatureRecord> fixed;
  static constexpr uint8_t kCommon[] = {0x00, 0x00, 0x00, 0xFF, 0x90, 0x75, 0xE2, 0xEB,
                                        0x0E, 0x2E, 0x80, 0x31, 0x33, 0x46, 0xCD, 0x21};
  for (int i = 0; i < 400; ++i) {
    std::array<uint8_t, 16> p;
    const unsigned shape = rng() % 4;
    for (size_t k = 0; k < 16; ++k) {
      if (shape == 0)
        p[k] = kCommon[rng() % 16];
      else if (shape == 1)
        p[k] = static_cast<uint8_t>(k % (1 + i % 4) == 0 ? 0 : i);
      else if (shape == 2)
        p[k] = static_cast<uint8_t>(rng() % 4);
      else
        p[k] = static_cast<uint8_t>(rng());
    }
    fixed.push_back(
        MakeSignatureRecord("Fixed-" + std::to_string(i), static_cast<uint16_t>(1 + rng() % 7), p));
  }
  // Pairs of patterns with one hash: the last three bytes of a copy changed
  // until the hash agrees.
  for (int i = 0; i < 40; ++i) {
    std::array<uint8_t, 16> a;
    for (auto& b : a)
      b = kCommon[rng() % 16];
    const uint16_t h = PatternHash(a);
    for (int tries = 0; tries < 200000; ++tries) {
      std::array<uint8_t, 16> b = a;
      b[13] = static_cast<uint8_t>(rng());
      b[14] = static_cast<uint8_t>(rng());
      b[15] = static_cast<uint8_t>(rng());
      if (b != a && PatternHash(b) == h) {
        fixed.push_back(MakeSignatureRecord("SameHashA-" + std::to_string(i), 6, a));
        fixed.push_back(MakeSignatureRecord("SameHashB-" + std::to_string(i), 6, b));
        break;
      }
    }
  }
  std::vector<MaskedSignatureRecord> masked;
  for (int i = 0; i < 300; ++i) {
    Bytes p(5 + rng() % 12);
    for (auto& b : p)
      b = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : kCommon[rng() % 16];
    uint16_t mask = 0;
    for (unsigned w = rng() % 6; w > 0; --w)
      mask |= static_cast<uint16_t>(1u << (1 + rng() % (p.size() - 1)));
    masked.push_back(MakeMaskedSignatureRecord("Masked-" + std::to_string(i),
                                               static_cast<uint16_t>(1 + rng() % 7), p, mask));
  }
  EXPECT_EQ(db.AppendList(fixed, masked), 0);
  for (int i = 0; i < 8; ++i) {
    Bytes p(10 + rng() % 6);
    for (auto& b : p)
      b = kCommon[rng() % 16];
    EXPECT_EQ(db.AppendExternal(MakeMaskedSignatureRecord("External-" + std::to_string(i), 6, p,
                                                          i % 2 ? 0x0008 : 0)),
              0);
  }
  db.Init();
  return db;
}

struct NamedDb {
  std::string label;
  SignatureDatabase db;
};

// The largest user list the scanner takes: 25,000 random scan strings of 10
// to 32 bytes named Gen.N, one in ten a .ndb line with a wildcard, chosen on
// top of the built-in tables as --signatures would; and the strings, to plant.
struct LargeList {
  NamedDb tables;
  std::vector<Bytes> strings;
};

const LargeList& LargeGeneratedList() {
  static const LargeList list = [] {
    std::mt19937 rng(4242);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    std::vector<Bytes> strings;
    for (int i = 0; i < 25000; ++i) {
      const bool wild = i % 10 == 0;
      Bytes string(10 + rng() % 23);
      std::string hex;
      for (size_t k = 0; k < string.size(); ++k) {
        string[k] = static_cast<uint8_t>(rng());
        hex += k == 5 && wild ? std::string("??")
                              : std::string{kDigits[string[k] >> 4], kDigits[string[k] & 15]};
      }
      text += "Gen." + std::to_string(i) + (wild ? ":0:*:" : "=") + hex + "\n";
      strings.push_back(std::move(string));
    }
    SignatureDatabase db = SignatureDatabase::BuiltIn();
    const SignatureListChoice choice = ChooseSignatureListRecords({{"generated.db", text}}, db);
    EXPECT_GT(choice.files[0].Loaded(), 20000) << SignatureListSummary(choice.files[0]);
    EXPECT_GT(choice.masked.size(), 2000u);
    EXPECT_EQ(db.AppendList(choice.fixed, choice.masked), 0);
    db.Init();
    return LargeList{{"built-in + large generated list", std::move(db)}, std::move(strings)};
  }();
  return list;
}

const std::vector<NamedDb>& Databases() {
  static const std::vector<NamedDb> dbs = [] {
    std::vector<NamedDb> out;
    SignatureDatabase builtIn = SignatureDatabase::BuiltIn();
    builtIn.Init();
    out.push_back({"built-in", std::move(builtIn)});
    out.push_back({"stress", Stress()});
    if (const auto text = test::ReadSharedList()) {
      SignatureDatabase db = SignatureDatabase::BuiltIn();
      const SignatureListChoice choice = ChooseSignatureListRecords({{"viruses.db", *text}}, db);
      EXPECT_EQ(db.AppendList(choice.fixed, choice.masked), 0);
      db.Init();
      out.push_back({"built-in + shared list", std::move(db)});
    }
    return out;
  }();
  return dbs;
}

// ---- The generated corpus --------------------------------------------------

// Bytes that the detectors and the signatures care about, so that generated
// code reaches their anchors and near misses often.
constexpr uint8_t kVocabulary[] = {
    0x75, 0xE2, 0xEB, 0x0E, 0x95, 0xF8, 0x2E, 0x80, 0x31, 0x33, 0x30, 0x29, 0x46, 0x47, 0x43,
    0x48, 0x49, 0x4B, 0x4D, 0x90, 0xAD, 0xAB, 0x35, 0x91, 0xE3, 0x8A, 0x88, 0x32, 0xC3, 0xC6,
    0x79, 0x7D, 0xB8, 0xB9, 0xBA, 0xBB, 0xB0, 0xB2, 0x1F, 0x81, 0xC1, 0x50, 0x20, 0x01, 0x52,
    0x58, 0x8B, 0xC2, 0x55, 0x08, 0x07, 0x28, 0x27, 0xE0, 0x84, 0x1C, 0x14, 0x1D, 0xFE, 0xFF,
    0xF0, 0xF6, 0x3E, 0x26, 0x77, 0x83, 0xEE, 0xE9, 0x89, 0x87, 0x2B, 0x04, 0x00, 0x60, 0x09};

// Short decryptor shapes, each of which fires one detector; the generator
// plants them whole or with a few bytes changed.
const std::vector<Bytes>& Shapes() {
  static const std::vector<Bytes> shapes = {
      {0x0E, 0xBB, 0x1F, 0xB9, 0, 0, 0, 0, 0, 0, 0x81, 0xC1, 0, 0, 0xEB, 0, 0xB2},
      {0x91, 0x91, 0, 0, 0xAB, 0xAD, 0x35, 0x34, 0x12, 0xE2, 0xF9},
      {0xB0, 0, 0, 0xB9, 0, 0, 0x80, 0, 0, 0xB0, 0, 0, 0, 0x34, 0, 0, 0x46, 0xE0, 0xF8},
      {0xB8, 0, 0, 0, 0xBB, 0, 0, 0, 0, 0x8B, 0x31, 0x1C, 0x4B, 0, 0, 0, 0, 0x75, 0xF0},
      {0xB9, 0x60, 0x09, 0x8A, 0x14, 0x46, 0x43, 0x81, 0xFE, 0x00, 0x10},
      {0xAD, 0x33, 0xC2, 0xAB, 0xE2, 0xFA, 0xE9},
      {0xE3, 0x0A, 0x8A, 0x00, 0x32, 0xC3, 0x33, 0xC6, 0x88, 0x00, 0xEB, 0xF4},
      {0x33, 0xC0, 0, 0x31, 0xC8, 0, 0x33, 0xD0, 0, 0, 0x95, 0, 0x79, 0xF5, 0x7D, 0xF3},
      {0x2E, 0x80, 0x07, 0x55, 0x49, 0x4B, 0x75, 0xF8},
      {0x50, 0x00, 0x20, 0x01, 0x43, 0xBA, 0x55, 0x52, 0x58, 0xB9, 0x20, 0x08,
       0xE2, 0x05, 0x2E, 0x30, 0x07, 0x2E, 0x28, 0x27, 0,    0,    0},
      {0x31, 0x04, 0x46, 0x48, 0xE2, 0xFA},
      {0xB8, 0x34, 0x12, 0x31, 0x84, 0x00, 0x01, 0x46, 0x75, 0xF6},
      {0x31, 0x1C, 0x46, 0x46, 0x49, 0x75, 0xF9},
      {0x2E, 0x90, 0x2E, 0x90, 0x2E, 0x90, 0x2E, 0x90, 0x2E, 0x90,
       0x2E, 0x90, 0x2E, 0x90, 0x2E, 0x90, 0x2E, 0x90, 0x2E, 0x90},
      {0x30, 0x84, 0x34, 0x12, 0x46, 0x81, 0xFE, 0x00, 0x10, 0x75, 0xF5},
  };
  return shapes;
}

// A pattern of some record of the databases, wildcards filled at random.
Bytes RecordPattern(std::mt19937& rng) {
  const auto& dbs = Databases();
  const SignatureDatabase& db = dbs[rng() % dbs.size()].db;
  const bool fixed = db.MaskedCount() == 0 || (rng() % 2 == 0 && db.FixedCount() > 0);
  if (fixed)
    return db.FixedCount() > 0 ? Plain(db.Fixed(rng() % db.FixedCount()).pattern, 16) : Bytes{0x90};
  const MaskedSignatureRecord& r = db.Masked(rng() % db.MaskedCount());
  Bytes p = Plain(r.pattern, r.length);
  for (size_t k = 0; k < p.size(); ++k)
    if ((r.wildcardMask >> k) & 1) p[k] = static_cast<uint8_t>(rng());
  return p;
}

void Plant(Bytes& program, const Bytes& piece, std::mt19937& rng) {
  if (piece.size() > program.size()) return;
  // Often at the very start or end, where the bounds rules bite.
  const unsigned where = rng() % 4;
  const size_t room = program.size() - piece.size();
  const size_t at = where == 0 ? 0 : where == 1 ? room : rng() % (room + 1);
  std::copy(piece.begin(), piece.end(), program.begin() + static_cast<std::ptrdiff_t>(at));
}

// Program number i: 10 bytes to 8 KB (the file scanner's largest window) of
// random bytes, code-like bytes or filler runs, with decryptor shapes and
// record patterns planted in some, changed slightly in some of those.
Bytes Program(uint32_t i) {
  std::mt19937 rng(0x5EED0000u + i);
  const unsigned sizeClass = rng() % 8;
  const size_t size = sizeClass == 0  ? 10 + rng() % 100
                      : sizeClass < 3 ? 512
                      : sizeClass < 6 ? 4096 + rng() % 4097
                                      : 100 + rng() % 4000;
  Bytes p(size);
  const unsigned body = rng() % 4;
  const uint8_t period = static_cast<uint8_t>(1 + rng() % 4);
  for (size_t k = 0; k < size; ++k) {
    switch (body) {
      case 0:
        p[k] = static_cast<uint8_t>(rng());
        break;
      case 1:
        p[k] = kVocabulary[rng() % sizeof kVocabulary];
        break;
      case 2:
        p[k] = rng() % 64 == 0 ? static_cast<uint8_t>(rng()) : 0;
        break;
      default:
        p[k] = static_cast<uint8_t>(k % period == 0 ? 0xFF : period);
        break;
    }
  }
  for (unsigned n = rng() % 4; n > 0; --n) {
    Bytes piece = rng() % 2 ? Shapes()[rng() % Shapes().size()] : RecordPattern(rng);
    if (rng() % 3 == 0) piece[rng() % piece.size()] = static_cast<uint8_t>(rng());
    Plant(p, piece, rng);
  }
  return p;
}

size_t CorpusSize() {
  const char* value = std::getenv("QMX_REFERENCE_PROGRAMS");
  return value != nullptr ? std::strtoul(value, nullptr, 10) : 5000;
}

// Every comparison of one buffer; failures name the buffer.
void CompareDetectors(std::span<const uint8_t> window, const std::string& what) {
  for (const DetectorPair& d : kDetectorPairs) {
    ASSERT_EQ(d.optimised(window), d.reference(window)) << d.name << " on " << what;
  }
  for (bool exe : {false, true}) {
    std::string optimisedName, referenceName;
    const int a = DetectSpecial(window, exe, optimisedName);
    const int b = reference::DetectSpecial(window, exe, referenceName);
    ASSERT_EQ(Outcome(a, optimisedName), Outcome(b, referenceName))
        << what << (exe ? " as EXE" : "");
  }
}

const char* PathName(MatcherPath path) {
  switch (path) {
    case MatcherPath::Scalar:
      return "scalar";
    case MatcherPath::Sse2:
      return "SSE2";
    case MatcherPath::Avx2:
      return "AVX2";
  }
  return "?";
}

// The matcher on the path in use against the reference matcher.
void CompareMatchers(const NamedDb& d, std::span<const uint8_t> buffer, ScanKind kind,
                     const std::string& what, Reach reach = Reach::Window) {
  ASSERT_EQ(Optimised(d.db, buffer, kind, reach), Reference(d.db, buffer, kind, reach))
      << what << ", tables " << d.label << ", kind " << static_cast<int>(kind)
      << (reach == Reach::Anywhere ? " as a full-pass block" : "") << ", matcher path "
      << PathName(CurrentMatcherPath());
}

// The matcher's tests run once for each path (scalar, SSE2, AVX2), which is
// forced for the whole test, whichever the matcher would choose by itself.
// The test asks which path it got: a processor that lacks the path skips the
// test and says so, rather than compare the path below it a second time.
class ReferenceMatcherTest : public ::testing::TestWithParam<MatcherPath> {
 protected:
  void SetUp() override {
    before_ = SetMatcherPath(GetParam());
    if (CurrentMatcherPath() != GetParam()) {
      GTEST_SKIP() << "this processor has no " << PathName(GetParam())
                   << ": that matcher path is not compared (the " << PathName(CurrentMatcherPath())
                   << " path is used instead and compared in its own test)";
    }
  }
  void TearDown() override { SetMatcherPath(before_); }

 private:
  MatcherPath before_ = MatcherPath::Scalar;
};

INSTANTIATE_TEST_SUITE_P(Paths, ReferenceMatcherTest,
                         ::testing::Values(MatcherPath::Scalar, MatcherPath::Sse2,
                                           MatcherPath::Avx2),
                         [](const ::testing::TestParamInfo<MatcherPath>& info) {
                           return std::string(PathName(info.param));
                         });

// A forced path is used until the next change and never goes past what the
// processor runs; the path before is given back.
TEST(ReferenceEquivalenceTest, MatcherPathCanBeForcedAndRestored) {
  const MatcherPath before = SetMatcherPath(MatcherPath::Scalar);
  EXPECT_EQ(CurrentMatcherPath(), MatcherPath::Scalar);
  EXPECT_EQ(SetMatcherPath(MatcherPath::Avx2), MatcherPath::Scalar);
  EXPECT_EQ(CurrentMatcherPath(), BestMatcherPath());
#if defined(__x86_64__)
  EXPECT_GE(BestMatcherPath(), MatcherPath::Sse2);
#endif
  SetMatcherPath(before);
}

// With the shared list there, its records are compared too.
TEST(ReferenceEquivalenceTest, TheSharedListIsAmongTheTables) {
  QMX_NEED_SHARED_LIST(test::ReadSharedList());
  EXPECT_EQ(Databases().back().label, "built-in + shared list");
  EXPECT_GT(Databases().back().db.FixedCount(), Databases().front().db.FixedCount());
}

// The lookup tables the matcher uses in place of searches give the searches'
// answers for every key, and the table of words in some pattern holds
// exactly the words whose filter entry has a clear bit.
TEST(ReferenceEquivalenceTest, LookupTablesAgreeWithTheSearches) {
  for (const NamedDb& d : Databases()) {
    for (uint32_t h = 0; h < 65536; ++h) {
      ASSERT_EQ(d.db.LookupHash(static_cast<uint16_t>(h)), d.db.FindHash(static_cast<uint16_t>(h)))
          << d.label << " hash " << h;
    }
    for (uint32_t w = 0; w < 65536; ++w) {
      ASSERT_EQ(d.db.InSomePattern(static_cast<uint16_t>(w)), d.db.WordFilter()[w] != 0xFF)
          << d.label << " word " << w;
    }
    for (uint32_t b0 = 0; b0 < 256; ++b0) {
      for (uint32_t b3 = 0; b3 < 256; ++b3) {
        const uint8_t keyed3 =
            d.db.FourthByteFlag(static_cast<uint8_t>(b3)) ? static_cast<uint8_t>(b3) : 0;
        const bool candidate =
            d.db.FirstByteFlag(static_cast<uint8_t>(b0)) &&
            d.db.FindAnchorKey(static_cast<uint16_t>(Scramble(static_cast<uint8_t>(b0)) |
                                                     (Scramble(keyed3) << 8))) >= 0;
        ASSERT_EQ(d.db.AnchorPair(static_cast<uint8_t>(b0), static_cast<uint8_t>(b3)), candidate)
            << d.label << " bytes " << b0 << ", " << b3;
      }
    }
  }
}

// The whole program and a window starting a few bytes in, as an entry point
// puts it; `rng` is the program's own, so each test draws the same window.
std::span<const uint8_t> EntryWindow(const Bytes& p, std::mt19937& rng) {
  return std::span<const uint8_t>(p).subspan(std::min<size_t>(p.size(), rng() % 8));
}

std::string ProgramName(uint32_t i, const Bytes& p) {
  return "program " + std::to_string(i) + " (" + std::to_string(p.size()) + " bytes)";
}

TEST_P(ReferenceMatcherTest, GeneratedProgramsGetTheSameVerdictsAndNames) {
  const size_t programs = CorpusSize();
  size_t found = 0;
  for (uint32_t i = 0; i < programs; ++i) {
    const Bytes p = Program(i);
    const std::string what = ProgramName(i, p);
    std::mt19937 rng(i);
    const std::span<const uint8_t> whole(p);
    const std::span<const uint8_t> entry = EntryWindow(p, rng);
    for (const NamedDb& d : Databases()) {
      const ScanKind kind = kFileKinds[rng() % 4];
      ASSERT_NO_FATAL_FAILURE(CompareMatchers(d, whole, kind, what));
      ASSERT_NO_FATAL_FAILURE(CompareMatchers(d, entry, kind, what + " from its entry"));
      ASSERT_NO_FATAL_FAILURE(CompareMatchers(d, whole, ScanKind::Memory, what));
      ASSERT_NO_FATAL_FAILURE(CompareMatchers(d, whole, kind, what, Reach::Anywhere));
      std::string name;
      found += MatchSignatures(d.db, whole, name, kind);
    }
  }
  // The corpus must find records often, or it would compare little.
  if (programs >= 2000) {
    EXPECT_GT(found, programs / 20);
  }
  std::printf("%zu programs: %zu signature finds\n", programs, found);
}

// A list at the size limit: strings of it planted in random programs (and
// the programs without them) give the reference matcher's answers.
TEST_P(ReferenceMatcherTest, ALargeListFindsWhatTheReferenceFinds) {
  const LargeList& list = LargeGeneratedList();
  std::mt19937 rng(77);
  size_t found = 0;
  for (size_t i = 0; i < list.strings.size(); i += 997) {
    Bytes program(4096);
    for (auto& b : program)
      b = static_cast<uint8_t>(rng());
    const std::string what = "Gen." + std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(CompareMatchers(list.tables, program, ScanKind::Com, what + " absent"));
    const Bytes& string = list.strings[i];
    std::copy(string.begin(), string.end(), program.begin() + static_cast<long>(rng() % 4000));
    for (ScanKind kind : {ScanKind::Com, ScanKind::Exe, ScanKind::Memory})
      ASSERT_NO_FATAL_FAILURE(CompareMatchers(list.tables, program, kind, what));
    ASSERT_NO_FATAL_FAILURE(
        CompareMatchers(list.tables, program, ScanKind::Any, what, Reach::Anywhere));
    std::string name;
    found += MatchSignatures(list.tables.db, program, name, ScanKind::Com);
  }
  // Of the 26 strings planted, more than half are found in a COM window (a
  // masked record is searched from the window's start only, a wildcard line
  // may have lost its record to a hash or an overlap): the comparison above
  // is not one of programs that only ever come out clean.
  EXPECT_GT(found, 13u);
}

TEST(ReferenceEquivalenceTest, GeneratedProgramsGetTheSameDetectorAnswers) {
  const size_t programs = CorpusSize();
  size_t fired = 0;
  for (uint32_t i = 0; i < programs; ++i) {
    const Bytes p = Program(i);
    const std::string what = ProgramName(i, p);
    std::mt19937 rng(i);
    const std::span<const uint8_t> whole(p);
    ASSERT_NO_FATAL_FAILURE(CompareDetectors(whole, what));
    ASSERT_NO_FATAL_FAILURE(CompareDetectors(EntryWindow(p, rng), what + " from its entry"));
    std::string name;
    fired += DetectSpecial(whole, false, name);
  }
  // The corpus must make the detectors fire often, or it would compare little.
  if (programs >= 2000) {
    EXPECT_GT(fired, programs / 50);
  }
  std::printf("%zu programs: %zu detector finds\n", programs, fired);
}

// Each record of each set of tables, planted at a buffer's start, in the
// middle, past the 1024 bytes the masked records of an entry window are
// anchored in, at the very end and cut off by the end, on zeros and on
// random bytes; matched as a window and as a full-pass block.
TEST_P(ReferenceMatcherTest, EveryRecordPlantedGivesTheSameAnswer) {
  std::mt19937 rng(99);
  Bytes random(1100);
  for (auto& b : random)
    b = static_cast<uint8_t>(rng());
  for (const NamedDb& d : Databases()) {
    const auto check = [&](const Bytes& pattern, const std::string& what) {
      const Bytes zeros(random.size(), 0);
      const Bytes* grounds[] = {&random, &zeros};
      for (const Bytes* ground : grounds) {
        const Bytes& b = *ground;
        for (size_t at : {size_t{0}, size_t{777}, size_t{1050}, b.size() - pattern.size(),
                          b.size() - pattern.size() + 1}) {
          Bytes copy = b;
          for (size_t k = 0; k < pattern.size() && at + k < copy.size(); ++k)
            copy[at + k] = pattern[k];
          const std::string where = what + " at " + std::to_string(at);
          for (ScanKind kind : {ScanKind::Com, ScanKind::Exe, ScanKind::Any, ScanKind::Memory}) {
            ASSERT_NO_FATAL_FAILURE(CompareMatchers(d, copy, kind, where));
          }
          // The kinds steer the fixed search, which is the window's; one is enough here.
          ASSERT_NO_FATAL_FAILURE(CompareMatchers(d, copy, ScanKind::Any, where, Reach::Anywhere));
          const std::span<const uint8_t> sector = std::span<const uint8_t>(copy).first(512);
          ASSERT_NO_FATAL_FAILURE(
              CompareMatchers(d, sector, ScanKind::Boot, what + " in a sector"));
          ASSERT_NO_FATAL_FAILURE(
              CompareMatchers(d, sector, ScanKind::Boot, what + " in a sector", Reach::Anywhere));
        }
      }
    };
    for (size_t i = 0; i < d.db.FixedCount(); ++i) {
      ASSERT_NO_FATAL_FAILURE(
          check(Plain(d.db.Fixed(i).pattern, 16), "fixed record " + std::to_string(i)));
    }
    for (size_t i = 0; i < d.db.MaskedCount(); ++i) {
      const MaskedSignatureRecord& r = d.db.Masked(i);
      Bytes p = Plain(r.pattern, r.length);
      for (size_t k = 0; k < p.size(); ++k)
        if ((r.wildcardMask >> k) & 1) p[k] = static_cast<uint8_t>(rng());
      ASSERT_NO_FATAL_FAILURE(check(p, "masked record " + std::to_string(i)));
    }
  }
}

// ---- The masked search against its earlier version ------------------------

// The masked search on the path in use and its earlier version
// (reference::SearchMaskedBefore) over the three areas the matcher asks for:
// an entry window's first 1024 bytes, a full-pass block, and memory (list
// records only). Gives how many of the three found a record.
size_t CompareMaskedSearches(const NamedDb& d, std::span<const uint8_t> buffer,
                             const std::string& what) {
  struct Area {
    size_t limit;
    size_t tail;
    bool listOnly;
  };
  const Area areas[] = {{1024, 10, false}, {SIZE_MAX, 0, false}, {buffer.size(), 10, true}};
  size_t found = 0;
  for (const Area& a : areas) {
    size_t at = SIZE_MAX;
    size_t atBefore = SIZE_MAX;
    const MaskedSignatureRecord* r =
        detail::SearchMasked(CurrentMatcherPath(), d.db, buffer, a.limit, a.tail, a.listOnly, at);
    const MaskedSignatureRecord* before = reference::SearchMaskedBefore(
        CurrentMatcherPath(), d.db, buffer, a.limit, a.tail, a.listOnly, atBefore);
    EXPECT_EQ(r, before) << what << ", tables " << d.label << ", area " << a.limit << "/" << a.tail
                         << (a.listOnly ? " (lists)" : "") << ", path "
                         << PathName(CurrentMatcherPath());
    EXPECT_EQ(at, atBefore) << what << ", tables " << d.label << ", area " << a.limit;
    found += r != nullptr;
  }
  return found;
}

// Random bytes at every length up to 300 and a few around 1 and 4 KB (the
// 16-, 32- and 64-byte steps of the searches end inside them), this test's
// own machine code, and buffers made only of the masked records' first and
// fourth bytes, with a record's first bytes at the buffer's first and last
// positions and a whole record in some: there nearly every position is an
// anchor and the byte at it comes back soon after, so the records are tried
// at almost every one.
TEST_P(ReferenceMatcherTest, MaskedSearchAgreesWithItsEarlierVersion) {
  std::vector<const NamedDb*> tables;
  for (const NamedDb& d : Databases())
    tables.push_back(&d);
  tables.push_back(&LargeGeneratedList().tables);
  std::ifstream in("/proc/self/exe", std::ios::binary);
  const Bytes code((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(code.size(), 65536u);
  std::mt19937 rng(31);
  for (const NamedDb* d : tables) {
    Bytes firsts;
    Bytes fourths;
    for (size_t i = 0; i < d->db.MaskedCount(); ++i) {
      firsts.push_back(Plain(d->db.Masked(i).pattern, 16)[0]);
      fourths.push_back(Plain(d->db.Masked(i).pattern, 16)[3]);
    }
    size_t denseFound = 0;
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 300; ++n)
      lengths.push_back(n);
    for (size_t n : {1023, 1024, 1025, 1039, 4095, 4096, 4097, 5000})
      lengths.push_back(n);
    for (size_t n : lengths) {
      Bytes random(n);
      for (auto& b : random)
        b = static_cast<uint8_t>(rng());
      CompareMaskedSearches(*d, random, "random bytes of " + std::to_string(n));
      if (firsts.empty()) continue;
      // Records' first and fourth bytes, from a short alphabet so that they
      // repeat and pair.
      Bytes dense(n);
      const size_t pick = rng() % firsts.size();
      for (size_t k = 0; k < n; ++k) {
        const size_t i = (pick + rng() % 4) % firsts.size();
        dense[k] = rng() % 2 ? firsts[i] : fourths[i];
      }
      for (size_t k : {size_t{0}, n - 1, n - std::min<size_t>(n, 4)})
        dense.at(k) = firsts[pick];
      // One record whole in every other buffer, anywhere, its end cut off
      // by the buffer's in some.
      if (n % 2 == 0) {
        const Bytes record = Plain(d->db.Masked(pick).pattern, d->db.Masked(pick).length);
        const size_t at = rng() % n;
        for (size_t k = 0; k < record.size() && at + k < n; ++k)
          dense[at + k] = record[k];
      }
      denseFound += CompareMaskedSearches(*d, dense, "dense anchors, " + std::to_string(n));
      if (::testing::Test::HasFailure()) return;
    }
    for (size_t at = 0; at + 4096 <= code.size(); at += 13 * 1024) {
      CompareMaskedSearches(*d, std::span<const uint8_t>(code).subspan(at, 4096),
                            "code at " + std::to_string(at));
    }
    // A record that starts past an entry window's 1024 anchor bytes, found
    // only from an anchor before that end whose byte comes back at the
    // record's start; the same at the end of a buffer.
    size_t edgeFound = 0;
    for (size_t round = 0; round < 300 && !firsts.empty(); ++round) {
      const MaskedSignatureRecord& r = d->db.Masked(rng() % d->db.MaskedCount());
      const Bytes record = Plain(r.pattern, r.length);
      if (record.size() < 8) continue;
      for (const size_t end : {size_t{1024}, size_t{1100}}) {
        Bytes b(1100);
        for (auto& x : b)
          x = static_cast<uint8_t>(rng());
        // An anchor 12 to 14 bytes before the end: the walk ends within 10.
        const size_t q = end - 12 - rng() % 3;
        if (q + record.size() - 2 < end) continue;
        const size_t start = end + rng() % (q + record.size() - 1 - end);
        b[q] = record[0];
        b[q + 3] = record[3];
        for (size_t k = 0; k < record.size() && start + k < b.size(); ++k)
          b[start + k] = record[k];
        edgeFound += CompareMaskedSearches(
            *d, b, "a record from " + std::to_string(start) + ", anchor at " + std::to_string(q));
      }
    }
    if (!firsts.empty()) {
      EXPECT_GT(edgeFound, 0u) << d->label;
    }
    // Records do turn up among the dense buffers: the comparison is not only
    // of searches that find nothing.
    if (!firsts.empty()) {
      EXPECT_GT(denseFound, 0u) << d->label;
    }
  }
}

// The decryptor shapes whole, and every one-byte change of them, on their own
// and inside filler.
TEST(ReferenceEquivalenceTest, DecryptorShapesAndTheirNearMisses) {
  for (size_t s = 0; s < Shapes().size(); ++s) {
    const Bytes& shape = Shapes()[s];
    for (size_t k = 0; k <= shape.size(); ++k) {
      for (uint8_t v : {uint8_t{0x00}, uint8_t{0x75}, uint8_t{0xE2}, uint8_t{0xFF}}) {
        Bytes changed = shape;
        if (k < shape.size()) changed[k] = v;
        Bytes padded(64, 0x90);
        padded.insert(padded.begin() + 20, changed.begin(), changed.end());
        const Bytes* both[] = {&changed, &padded};
        for (const Bytes* b : both) {
          ASSERT_NO_FATAL_FAILURE(CompareDetectors(
              *b, "shape " + std::to_string(s) + " changed at " + std::to_string(k)));
        }
      }
    }
  }
}

// Windows made of filler bytes at every density around the point where a
// padding count can first reach its threshold: the engine's quick count of
// filler bytes must never turn away a window the full count would take.
TEST(ReferenceEquivalenceTest, PaddingAtEveryDensityGetsTheSameAnswer) {
  const uint8_t fillers[] = {0x90, 0xF9, 0xF8, 0xF5, 0xFC, 0xFB, 0x2E, 0x3E,
                             0x26, 0x42, 0x43, 0x45, 0x4A, 0x4B, 0x4D};
  std::mt19937 rng(7);
  size_t fired = 0;
  for (int count = 24; count <= 80; ++count) {
    for (int round = 0; round < 200; ++round) {
      Bytes w(300);
      for (uint8_t& b : w)
        b = static_cast<uint8_t>(0x00 + rng() % 0x20);  // none of them a filler
      if (round % 2 == 0) {
        // Scattered, prefixes likelier.
        for (int k = 0; k < count; ++k)
          w[rng() % 257] = rng() % 2 ? fillers[6 + rng() % 3] : fillers[rng() % 15];
      } else {
        // Runs of prefixes closed by another filler: the densest count a
        // number of filler bytes can give.
        for (int placed = 0, at = 0; placed < count && at < 257;) {
          const int run = 1 + static_cast<int>(rng() % 6);
          for (int k = 0; k < run && placed < count && at < 257; ++k, ++placed)
            w[at++] = fillers[6 + rng() % 3];
          if (placed < count && at < 257) w[at++] = fillers[rng() % 6], ++placed;
          at += static_cast<int>(rng() % 3);
        }
      }
      ASSERT_NO_FATAL_FAILURE(CompareDetectors(w, "padding with " + std::to_string(count)));
      fired += DetectSatanBug(w);
    }
  }
  EXPECT_GT(fired, 0u);
}

// ---- The anchored detectors' shared walk -------------------------------------

// The engine finds the anchors of Flip, Ontario-3, Necro, Starship, Phoenix
// and Haifa in one walk of sixteen bytes at a time, the bytes near the
// window's ends one by one; the reference searches each anchor on its own.
// The windows below are cut at lengths on both sides of the block edges.
constexpr size_t kCutLengths[] = {10, 14, 18, 19, 25, 26, 27, 33, 41, 42, 43, 64, 100, 511, 4096};

// The walk uses the matcher's instruction set (scalar, SSE2, AVX2): each
// window is compared on every path this processor has.
void CompareOnEveryPath(std::span<const uint8_t> window, const std::string& what) {
  const MatcherPath before = CurrentMatcherPath();
  for (MatcherPath path : {MatcherPath::Scalar, MatcherPath::Sse2, MatcherPath::Avx2}) {
    SetMatcherPath(path);
    if (CurrentMatcherPath() != path) continue;  // not on this processor
    CompareDetectors(window, what + " (" + PathName(path) + ")");
    if (::testing::Test::HasFatalFailure()) break;
  }
  SetMatcherPath(before);
}

// Random 4 KB windows, and every cut of them.
TEST(ReferenceEquivalenceTest, AnchoredDetectorsOnRandomWindows) {
  std::mt19937 rng(31);
  for (int round = 0; round < 300; ++round) {
    Bytes w(4096);
    for (auto& b : w)
      b = static_cast<uint8_t>(rng());
    for (size_t n : kCutLengths) {
      ASSERT_NO_FATAL_FAILURE(CompareOnEveryPath(
          std::span<const uint8_t>(w).first(n),
          "random window " + std::to_string(round) + " cut to " + std::to_string(n)));
    }
  }
}

// Real machine code: this test program's own file, in 4 KB windows every
// 9 KB. It is x86-64 code, not 16-bit, but branch, push and xor opcodes are
// as frequent in it as in any compiled program.
TEST(ReferenceEquivalenceTest, AnchoredDetectorsOnMachineCode) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  const Bytes code((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(code.size(), 65536u);
  for (size_t at = 0; at + 4096 <= code.size(); at += 9 * 1024) {
    ASSERT_NO_FATAL_FAILURE(CompareOnEveryPath(std::span<const uint8_t>(code).subspan(at, 4096),
                                               "code at " + std::to_string(at)));
  }
}

// Windows made only of one detector's anchor and the bytes its rule looks
// for, so that nearly every position is a candidate and many come close, the
// anchor also put in the first and last bytes; and each decryptor shape at
// every offset of a window, its ends included.
TEST(ReferenceEquivalenceTest, AnchoredDetectorsOnDenseAnchorsAndAtTheEdges) {
  const std::vector<Bytes> alphabets = {
      {0x0E, 0x81, 0xC1, 0xEB, 0xBB, 0x1F, 0xB9, 0xB2},              // Flip
      {0xF8, 0xE0, 0xE2, 0x43, 0x46, 0x47, 0xB9, 0xB0, 0x80, 0x04},  // Ontario-3
      {0x75, 0x31, 0x1C, 0x4B, 0x03, 0xB8, 0x80},                    // Necro
      {0xEB, 0xE3, 0x8A, 0x88, 0x00, 0x32, 0xC3, 0x33, 0xC6, 0x0A},  // Starship
      {0x95, 0x79, 0x7D, 0x33, 0x31, 0xC0, 0xF5, 0xFE, 0x90},        // Phoenix
      {0x75, 0x2E, 0x80, 0x07, 0x55, 0x49, 0x4B, 0xF8, 0xF0},        // Haifa
  };
  std::mt19937 rng(57);
  size_t denseFired = 0;
  for (size_t a = 0; a < alphabets.size(); ++a) {
    const Bytes& letters = alphabets[a];
    for (int round = 0; round < 400; ++round) {
      Bytes w(kCutLengths[rng() % std::size(kCutLengths)]);
      for (auto& b : w)
        b = letters[rng() % letters.size()];
      w.front() = letters[0];
      if (round % 2 == 0) w.back() = letters[0];
      ASSERT_NO_FATAL_FAILURE(CompareOnEveryPath(
          w, "alphabet " + std::to_string(a) + " round " + std::to_string(round)));
      std::string name;
      denseFired += DetectSpecial(w, false, name);
    }
  }
  // Only a few of the dense windows fire (the rules ask for many bytes at
  // once); some must, or the near misses were never near.
  EXPECT_GT(denseFired, 0u);
  for (size_t s = 0; s < Shapes().size(); ++s) {
    const Bytes& shape = Shapes()[s];
    size_t shapeFired = 0;
    for (size_t size : {shape.size(), shape.size() + 1, size_t{42}, size_t{70}}) {
      for (size_t at = 0; at + shape.size() <= size; ++at) {
        for (uint8_t ground : {uint8_t{0x00}, uint8_t{0x90}}) {
          Bytes w(size, ground);
          std::copy(shape.begin(), shape.end(), w.begin() + static_cast<std::ptrdiff_t>(at));
          ASSERT_NO_FATAL_FAILURE(CompareOnEveryPath(w, "shape " + std::to_string(s) + " at " +
                                                            std::to_string(at) + " of " +
                                                            std::to_string(size)));
          std::string name;
          shapeFired += DetectSpecial(w, false, name) + DetectSpecial(w, true, name);
        }
      }
    }
    EXPECT_GT(shapeFired, 0u) << "shape " << s << " never fires";
  }
}

// Starship's and Haifa's loops at every length up to the longest a short
// branch reaches, the telling instruction at the loop's start, far from the
// closing branch; and one byte too long.
TEST(ReferenceEquivalenceTest, AnchoredDetectorsOnLongestLoops) {
  size_t fired = 0;
  for (size_t length = 8; length <= 260; ++length) {
    for (size_t start : {size_t{1}, size_t{37}}) {
      Bytes starship(start + length + 40, 0x90);
      // jcxz past the jmp; xor ax,si first; the loads and xor bl last.
      const size_t q = start + length;
      std::copy_n(
          std::begin({uint8_t{0xE3}, static_cast<uint8_t>(length), uint8_t{0x33}, uint8_t{0xC6}}),
          4, starship.begin() + static_cast<std::ptrdiff_t>(start));
      std::copy_n(std::begin({uint8_t{0x8A}, uint8_t{0x00}, uint8_t{0x32}, uint8_t{0xC3},
                              uint8_t{0x88}, uint8_t{0x00}}),
                  6, starship.begin() + static_cast<std::ptrdiff_t>(q - 6));
      starship[q] = 0xEB;
      starship[q + 1] = static_cast<uint8_t>(256 - (q + 2 - start));
      ASSERT_NO_FATAL_FAILURE(
          CompareOnEveryPath(starship, "Starship loop of " + std::to_string(length)));
      fired += DetectStarship(starship);

      Bytes haifa(start + length + 40, 0x90);
      std::copy_n(std::begin({uint8_t{0x2E}, uint8_t{0x80}, uint8_t{0x07}, uint8_t{0x55},
                              uint8_t{0x49}, uint8_t{0x4B}}),
                  6, haifa.begin() + static_cast<std::ptrdiff_t>(start));
      haifa[q] = 0x75;
      haifa[q + 1] = static_cast<uint8_t>(256 - (q + 2 - start));
      ASSERT_NO_FATAL_FAILURE(CompareOnEveryPath(haifa, "Haifa loop of " + std::to_string(length)));
      fired += DetectHaifa(haifa);
    }
  }
  EXPECT_GT(fired, 400u);
}

}  // namespace
}  // namespace qmx::scan
