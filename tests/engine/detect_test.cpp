// Special detectors: each is fed a hand-assembled decryptor loop that must
// fire, and the near misses its rules reject.
#include "scanner/engine/detect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "tests/reference/reference.h"

namespace qmx::scan {
namespace {

// Every call of a detector that searches for an anchor byte runs the engine's
// detector and its reference version (the same body with a plain byte loop
// for the search, or, for the detectors that share one walk over the window,
// their earlier search each on its own), checks that they agree and gives
// the common answer: the names below hide the engine's own inside this
// file. PC Flu, Tremor and SatanBug search for no anchor and have one
// version only.
using DetectorFn = int (*)(std::span<const uint8_t>);

// Taking both detectors as template arguments makes each instantiation its own stateless function,
// so its address converts to DetectorFn and can be stored in the constants below or passed to
// ExpectCases like an engine detector.
template <DetectorFn kOptimised, DetectorFn kReference>
int Both(std::span<const uint8_t> w) {
  // The engine's answer is what the caller gets, so a disagreement fails on its own line while the
  // test's expectation is still checked against the engine.
  const int answer = kOptimised(w);
  EXPECT_EQ(answer, kReference(w)) << "the reference detector disagrees";
  return answer;
}

// Each wrapper runs both versions on every call, so every ExpectCases row for these detectors also
// checks that they agree; DetectPcFlu, DetectTremor and DetectSatanBug have no wrapper and resolve
// by ordinary lookup to the functions in qmx::scan.
constexpr DetectorFn DetectFlip = Both<scan::DetectFlip, reference::DetectFlip>;
constexpr DetectorFn DetectMalteseAmoeba =
    Both<scan::DetectMalteseAmoeba, reference::DetectMalteseAmoeba>;
constexpr DetectorFn DetectOntario3 = Both<scan::DetectOntario3, reference::DetectOntario3>;
constexpr DetectorFn DetectNecro = Both<scan::DetectNecro, reference::DetectNecro>;
constexpr DetectorFn DetectTequila = Both<scan::DetectTequila, reference::DetectTequila>;
constexpr DetectorFn DetectInvoluntary =
    Both<scan::DetectInvoluntary, reference::DetectInvoluntary>;
constexpr DetectorFn DetectStarship = Both<scan::DetectStarship, reference::DetectStarship>;
constexpr DetectorFn DetectPhoenix = Both<scan::DetectPhoenix, reference::DetectPhoenix>;
constexpr DetectorFn DetectHaifa = Both<scan::DetectHaifa, reference::DetectHaifa>;
constexpr DetectorFn DetectVxPx = Both<scan::DetectVxPx, reference::DetectVxPx>;
constexpr DetectorFn DetectMte = Both<scan::DetectMte, reference::DetectMte>;
constexpr DetectorFn DetectDsme = Both<scan::DetectDsme, reference::DetectDsme>;

// Checks the dispatcher's verdict and the name it writes against the reference dispatcher, then
// returns the engine's verdict, with name as the engine left it.
int DetectSpecial(std::span<const uint8_t> window, bool exeFile, std::string& name) {
  // The copy is taken before either call so both start from the caller's name; when nothing fires
  // and neither writes it, the two still match, which PlainCodeFiresNothing relies on with
  // "unchanged".
  std::string referenceName = name;
  const int answer = scan::DetectSpecial(window, exeFile, name);
  EXPECT_EQ(answer, reference::DetectSpecial(window, exeFile, referenceName));
  EXPECT_EQ(name, referenceName) << "the reference dispatcher names another detector";
  return answer;
}

// A window built byte by byte: a filled buffer with code placed at offsets.
struct Win {
  std::vector<uint8_t> bytes;
  // Win(0) is the empty start that Head, DropFirst and the SatanBug padding fill or grow from.
  explicit Win(size_t size, uint8_t fill = 0x00) : bytes(size, fill) {}
  // Overwrites in place and never grows the window; returning *this lets a near-miss case change
  // one byte of a firing fixture in a single expression.
  Win& Put(size_t at, std::initializer_list<uint8_t> code) {
    for (uint8_t b : code)
      bytes.at(at++) = b;  // at() so a fixture past the end fails loudly
    return *this;
  }
  Win& Fill(size_t at, size_t count, uint8_t b) {
    for (size_t i = 0; i < count; ++i)
      bytes.at(at + i) = b;
    return *this;
  }
  // Unlike Put and Fill, this lengthens the window, which the ten-byte minimum test needs.
  Win& Append(std::initializer_list<uint8_t> code) {
    bytes.insert(bytes.end(), code);
    return *this;
  }
  // Keeps the first size bytes; used to cut a window so that a mark ends up at or past its end.
  Win Head(size_t size) const {
    Win w(0);
    w.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    return w;
  }
  // Moves every byte one offset lower, so a layout built around offset p is tested at p - 1 with
  // the same distances between its marks.
  Win DropFirst() const {
    Win w(0);
    w.bytes.assign(bytes.begin() + 1, bytes.end());
    return w;
  }
  std::span<const uint8_t> span() const { return bytes; }
};

// Displacement byte of a short branch at `at` that jumps back to `target`.
uint8_t Back(size_t at, size_t target) {
  // A short branch's displacement counts from the byte after its two-byte instruction, so the
  // signed value is target - (at + 2), kept as its low byte: Back(9, 4) = 256 - 7 = 0xF9, that is
  // -7.
  return static_cast<uint8_t>(256 - (at + 2 - target));
}

struct Case {
  const char* what;
  Win window;
  int expected;
};

// Accepts any DetectorFn, so one table runner drives the checked wrappers and the single-version
// engine detectors alike.
void ExpectCases(DetectorFn detector, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(detector(c.window.span()), c.expected) << c.what;
  }
}

// ---- Fixtures: one firing window per detector ----------------------------

// push cs at 2; mov bx / pop ds / mov cx just after, add cx at +10, jmp at +14, mov dl at +16.
Win FlipLoop() {
  // Every byte not placed stays 0x00, so the marks listed are the only ones the detector can find.
  return Win(32)
      .Put(2, {0x0E, 0xBB, 0x1F, 0xB9})
      .Put(12, {0x81, 0xC1})
      .Put(16, {0xEB})
      .Put(18, {0xB2});
}

// xchg ax,cx twice; loop at 9 back to 4 over stosw, lodsw, xor ax,1234h.
Win MalteseLoop() {
  // The loop opcode sits at 9 and its displacement 0xF9 at 10, so the body from 4 to 8 is exactly
  // stosw, lodsw and the three-byte xor.
  return Win(64).Put(0, {0x91, 0x91}).Put(4, {0xAB, 0xAD, 0x35, 0x34, 0x12, 0xE2, Back(9, 4)});
}

// loop -8 (E2 F8) with the F8 at p; the rest at fixed distances before it.
Win OntarioAt(size_t p, uint8_t pointerInc = 0x46, uint8_t modrm = 0x34) {
  // p must be at least 18, or the first Put would reach below offset 0 and at() would throw. With
  // p = 20 the marks land at 2, 5, 8, 11, 15 and 18 and the loop at 19 and 20, in a 28-byte
  // window.
  return Win(p + 8)
      .Put(p - 18, {0xB0})
      .Put(p - 15, {0xB9})
      .Put(p - 12, {0x80})
      .Put(p - 9, {0xB0})
      .Put(p - 5, {modrm})
      .Put(p - 2, {pointerInc, 0xE2, 0xF8});
}

// mov ax,imm at 0; key register bx (reg 3) in the bytes at q-13 and q-8;
// xor [si],bx; dec bx; jnz at 17.
Win NecroLoop() {
  // The jnz opcode sits at 17 with its displacement at 18, which is why Head(18) keeps the opcode
  // as the last byte and DropFirst moves the branch to 16.
  return Win(24)
      .Put(0, {0xB8})
      .Put(4, {0xBB})
      .Put(9, {0x8B, 0x31, 0x1C, 0x4B})
      .Put(17, {0x75, 0xF0});
}

// mov cx,0960h; mov dl,[si]; inc si; inc bx; cmp si,1000h.
Win TequilaCode() {
  return Win(32)
      .Put(2, {0xB9, 0x60, 0x09})
      .Put(5, {0x8A, 0x14})
      .Put(7, {0x46, 0x43})
      .Put(9, {0x81, 0xFE, 0x00, 0x10});
}

// lodsw; xor ax,dx; stosw; loop back to 4; jmp near.
Win InvoluntaryLoop() {
  // The loop opcode is at 8 with displacement 0xFA at 9, back to the lodsw at 4, and the E9
  // follows at 10, right after it.
  return Win(32).Put(4, {0xAD, 0x33, 0xC2, 0xAB, 0xE2, Back(8, 4), 0xE9});
}

// jcxz out at 4; the four moves and xors; jmp short back to 4 at 14.
Win StarshipLoop() {
  // The jcxz displacement 0x0A lands at 4 + 2 + 10 = 16, the byte just after the jmp short at 14
  // and 15, whose displacement 0xF4 goes back 12 bytes to the jcxz.
  return Win(32).Put(
      4, {0xE3, 0x0A, 0x8A, 0x00, 0x32, 0xC3, 0x33, 0xC6, 0x88, 0x00, 0xEB, Back(14, 4)});
}

// Xor instructions at 2 (reg 0), 5 (reg 1) and 8 (reg 2); xchg ax,bp at 12.
const size_t kXorReg0 = 2, kXorReg1 = 5, kXorReg2 = 8, kPhoenixXchg = 12;
// Each xor's ModRM reg field carries the register number the branches pair by; 31 C8 at 5 puts cx
// (1) in the reg field with ax as the other operand.
Win PhoenixBase() {
  return Win(96)
      .Put(kXorReg0, {0x33, 0xC0})
      .Put(kXorReg1, {0x31, 0xC8})
      .Put(kXorReg2, {0x33, 0xD0})
      .Put(kPhoenixXchg, {0x95});
}
// Writes the opcode at `at` and the displacement at `at` + 1; the target is a xor offset from
// PhoenixBase or a byte near one.
Win& Branch(Win& w, size_t at, uint8_t op, size_t target) {
  return w.Put(at, {op, Back(at, target)});
}
// jns at 14 and jge at 16 both reach back to the xor at 5, so the two branches form a pair on
// register 1.
Win PhoenixLoop() {
  Win w = PhoenixBase();
  Branch(w, 14, 0x79, kXorReg1);
  Branch(w, 16, 0x7D, kXorReg1);
  return w;
}

// cs: add byte [bx],55h; inc di; dec bx; jnz back to 4.
Win HaifaLoop() {
  // The displacement 0xF8 at 11 goes back 8 bytes from 12 to the cs: prefix at 4, so the loop
  // covers 4 to 11.
  return Win(32).Put(4, {0x2E, 0x80, 0x07, 0x55, 0x49, 0x4B, 0x75, Back(10, 4)});
}

// Every mark of the decryptor after a 50 xx 20 01 start.
Win PcFluCode(size_t size = 32) {
  // The 20 marks fill offsets 0 to 19; WalkEndsAtTheAreaEnd shows that Head(20) still fires and
  // Head(19) does not.
  return Win(size).Put(0, {0x50, 0x00, 0x20, 0x01, 0x43, 0xBA, 0x55, 0x52, 0x58, 0xB9,
                           0x20, 0x08, 0xE2, 0x05, 0x2E, 0x30, 0x07, 0x2E, 0x28, 0x27});
}

// xor [si],ax; inc si; dec ax; loop back to 4.
Win VxPxLoop() {
  // The loop opcode is at 8, and 0xFA takes it back from 10 to the xor at 4.
  return Win(32).Put(4, {0x31, 0x04, 0x46, 0x48, 0xE2, 0xFA});
}

// mov ax,1234h; xor [si+100h],ax; inc si; jnz back to 4 (10 bytes).
Win MteLoop() {
  // Back(12, 4) = 0xF6, so the jnz at 12 closes a ten-byte loop from 4 to 13.
  return Win(32).Put(4, {0xB8, 0x34, 0x12, 0x31, 0x84, 0x00, 0x01, 0x46, 0x75, Back(12, 4)});
}

// xor [si],bx; inc si; inc si; dec cx; jnz back to 4.
Win TremorLoop() {
  return Win(32).Put(4, {0x31, 0x1C, 0x46, 0x46, 0x49, 0x75, Back(9, 4)});
}

// Ten cs: nop pairs, then 44 nops: 64 fillers, 10 prefixed pairs.
Win SatanBugPadding() {
  // Offsets 0 to 63 hold the padding; 64 to 127 stay zero.
  Win w(128);
  for (size_t i = 0; i < 10; ++i)
    w.Put(2 * i, {0x2E, 0x90});
  return w.Fill(20, 44, 0x90);
}

// xor [si+1234h],al; inc si; cmp si,1000h; jnz back to 4.
Win DsmeLoop() {
  // Back(13, 4) = 0xF5 closes the loop at the jnz at 13, with the compare at 9 to 12 inside it.
  return Win(32).Put(4, {0x30, 0x84, 0x34, 0x12, 0x46, 0x81, 0xFE, 0x00, 0x10, 0x75, Back(13, 4)});
}

// exe is the flag handed to DetectSpecial; GatesByFileTypeAndLength shows Tequila and Involuntary
// are dispatched only when it is true, which is why those two entries set it.
struct Named {
  const char* name;
  Win window;
  bool exe;
  DetectorFn detector;
};

// EarlierDetectorInTheOrderWins treats neighbours in this vector as neighbours in DetectSpecial's
// order, so entries must stay in the dispatcher's order, and each name must equal what the
// dispatcher writes.
std::vector<Named> AllFixtures() {
  return {
      {"Flip", FlipLoop(), false, DetectFlip},
      {"Maltese-Amoeba", MalteseLoop(), false, DetectMalteseAmoeba},
      // loopnz, so that Maltese-Amoeba behind it does not stop at this loop
      {"Ontario-3", OntarioAt(20).Put(19, {0xE0}), false, DetectOntario3},
      {"Necro", NecroLoop(), false, DetectNecro},
      {"Tequila", TequilaCode(), true, DetectTequila},
      {"Involuntary", InvoluntaryLoop(), true, DetectInvoluntary},
      {"Starship", StarshipLoop(), false, DetectStarship},
      {"Phoenix", PhoenixLoop(), false, DetectPhoenix},
      {"Haifa", HaifaLoop(), false, DetectHaifa},
      {"PC Flu", PcFluCode(), false, DetectPcFlu},
      {"VxPx-like", VxPxLoop(), false, DetectVxPx},
      {"MtE-based", MteLoop(), false, DetectMte},
      {"Tremor", TremorLoop(), false, DetectTremor},
      {"SatanBug", SatanBugPadding(), false, DetectSatanBug},
      {"DSME-based", DsmeLoop(), false, DetectDsme},
  };
}

// ---- Dispatcher -----------------------------------------------------------

TEST(DetectSpecialTest, EachFixtureFiresItsOwnDetectorAndIsReportedByName) {
  // Each fixture must fire its own detector when called directly and also through the dispatcher,
  // which must then write exactly the fixture's name over the sentinel.
  for (const Named& f : AllFixtures()) {
    EXPECT_EQ(f.detector(f.window.span()), 1) << f.name;
    std::string name = "unchanged";
    EXPECT_EQ(DetectSpecial(f.window.span(), f.exe, name), 1) << f.name;
    EXPECT_EQ(name, f.name);
  }
}

// 4096 zero bytes and 4096 nops hold none of the detectors' marks, for either file type, and a
// window that fires nothing leaves the name untouched.
TEST(DetectSpecialTest, PlainCodeFiresNothing) {
  std::string name = "unchanged";
  Win zeros(4096), nops(4096, 0x90);
  for (bool exe : {false, true}) {
    EXPECT_EQ(DetectSpecial(zeros.span(), exe, name), 0);
    EXPECT_EQ(DetectSpecial(nops.span(), exe, name), 0);
  }
  EXPECT_EQ(name, "unchanged");
}

// nine holds the loop at 1 to 8; Back(7, 1) = 0xF8 takes the jnz at 7 back to 1.
TEST(DetectSpecialTest, WindowsUnderTenBytesAreNotExamined) {
  // A complete Haifa loop fits in nine bytes.
  Win nine = Win(9).Put(1, {0x2E, 0x80, 0x07, 0x55, 0x49, 0x4B, 0x75, Back(7, 1)});
  std::string name;
  // The detector itself accepts nine bytes, so the zero on the next line comes from the
  // dispatcher's length gate.
  ASSERT_EQ(DetectHaifa(nine.span()), 1);
  EXPECT_EQ(DetectSpecial(nine.span(), false, name), 0);
  // Append makes the window ten bytes long and lets the same loop through.
  EXPECT_EQ(DetectSpecial(nine.Append({0x00}).span(), false, name), 1);
  EXPECT_EQ(name, "Haifa");
}

// The 16 bytes at 0 to 15 form the stub; the Haifa loop at 30 to 37, with Back(36, 30) = 0xF8,
// would fire on its own.
TEST(DetectSpecialTest, ExcludedEntryStubHidesAnyLoop) {
  Win w = Win(64)
              .Put(0, {0x50, 0x53, 0x51, 0x52, 0x1E, 0x06, 0x0E, 0x1F, 0x8B, 0x1E, 0x24, 0x00, 0x8E,
                       0x06, 0x22, 0x00})
              .Put(30, {0x2E, 0x80, 0x07, 0x55, 0x49, 0x4B, 0x75, Back(36, 30)});
  std::string name;
  EXPECT_EQ(DetectSpecial(w.span(), false, name), 0);
  EXPECT_EQ(DetectSpecial(w.span(), true, name), 0);
  // Changing only the stub's last byte releases the loop, so the whole 16-byte sequence must match
  // for the exclusion.
  w.Put(15, {0x01});  // last byte of the stub differs
  EXPECT_EQ(DetectSpecial(w.span(), false, name), 1);
  EXPECT_EQ(name, "Haifa");
}

TEST(DetectSpecialTest, GatesByFileTypeAndLength) {
  std::string name;
  EXPECT_EQ(DetectSpecial(TequilaCode().span(), false, name), 0);
  EXPECT_EQ(DetectSpecial(InvoluntaryLoop().span(), false, name), 0);
  EXPECT_EQ(DetectSpecial(VxPxLoop().span(), true, name), 0);

  // Necro can fire on 18 bytes (jnz as the last byte) but is dispatched from 19.
  Win necro18 = NecroLoop().Head(18);
  // The direct call fires on 18 bytes, so the zero on the next line is the dispatcher's own
  // minimum of 19 for Necro.
  EXPECT_EQ(DetectNecro(necro18.span()), 1);
  EXPECT_EQ(DetectSpecial(necro18.span(), false, name), 0);
  EXPECT_EQ(DetectSpecial(NecroLoop().Head(19).span(), false, name), 1);
  EXPECT_EQ(name, "Necro");
}

TEST(DetectSpecialTest, EarlierDetectorInTheOrderWins) {
  // For each two neighbours in the order, one window holds the later
  // detector's loop first and the earlier one's behind it, so the position in
  // the window cannot be what decides.
  auto fixtures = AllFixtures();
  // Pairs run 0 and 1, 1 and 2, and so on, so each neighbouring pair in the order is tested once.
  for (size_t i = 0; i + 1 < fixtures.size(); ++i) {
    const Named& earlier = fixtures[i];
    const Named& later = fixtures[i + 1];
    // Concatenating keeps each fixture's internal offsets, with the earlier detector's loop
    // shifted behind the later one's.
    Win both = later.window;
    both.bytes.insert(both.bytes.end(), earlier.window.bytes.begin(), earlier.window.bytes.end());
    // Assertions rather than expectations: if either detector stopped firing on the combined
    // window, the name check would no longer test the order.
    ASSERT_EQ(later.detector(both.span()), 1) << later.name;
    ASSERT_EQ(earlier.detector(both.span()), 1) << earlier.name;
    std::string name;
    // The flag is true if either fixture needs an EXE, so neither detector is gated out by file
    // type.
    EXPECT_EQ(DetectSpecial(both.span(), earlier.exe || later.exe, name), 1);
    EXPECT_EQ(name, earlier.name) << "before " << later.name;
  }
}

// ---- Loop detectors -------------------------------------------------------

TEST(InvoluntaryTest, RejectsNearMisses) {
  // 0x06 at 9 turns the loop displacement positive, 0xEB at 10 replaces the near jmp, and Head(10)
  // ends the window right after the displacement.
  ExpectCases(DetectInvoluntary,
              {
                  {"forward displacement", InvoluntaryLoop().Put(9, {0x06}), 0},
                  {"no near jump after the loop", InvoluntaryLoop().Put(10, {0xEB}), 0},
                  {"no lodsw", InvoluntaryLoop().Put(4, {0x90}), 0},
                  {"no stosw", InvoluntaryLoop().Put(7, {0x90}), 0},
                  {"xor ax,bx instead of ax,dx", InvoluntaryLoop().Put(6, {0xC3}), 0},
                  {"near jump at the window end missing", InvoluntaryLoop().Head(10), 0},
              });
}

// In later the loop at 24 goes back to 20 (0xFA at 25); the other two windows add an earlier loop
// at 2 whose displacement at 3 targets 0 or -1.
TEST(InvoluntaryTest, LoopBackToWindowStartEndsTheSearch) {
  Win later = Win(64).Put(20, {0xAD, 0x33, 0xC2, 0xAB, 0xE2, Back(24, 20), 0xE9});
  Win atStart = later;
  // Back(2, 0) = 0xFC targets offset 0; meeting that loop first makes the detector give up before
  // the valid loop at 20.
  atStart.Put(0, {0x90, 0x90, 0xE2, Back(2, 0), 0xE9});
  Win beforeStart = later;
  // 0xFB from 4 targets -1; a target before the window is passed over and the later loop is still
  // found.
  beforeStart.Put(0, {0x90, 0x90, 0xE2, 0xFB, 0xE9});  // target -1
  ExpectCases(DetectInvoluntary, {
                                     {"later loop alone", later, 1},
                                     {"earlier loop to offset 0", atStart, 0},
                                     {"earlier loop to before the window", beforeStart, 1},
                                 });
}

// The E2 at 82 with displacement 0xAD targets 84 - 83 = 1, so the loop spans 1 to 83 and its 0xAD
// sits at 83.
TEST(InvoluntaryTest, CountedXorPairShortensTheLoopByOneByte) {
  // The loop's displacement byte AD is its only lodsw; the xor ax,dx pair
  // takes it out of the walk.
  Win w = Win(100).Put(1, {0x33, 0xC2, 0xAB}).Put(82, {0xE2, 0xAD, 0xE9});
  EXPECT_EQ(DetectInvoluntary(w.span()), 0);
  EXPECT_EQ(DetectInvoluntary(w.Put(10, {0xAD}).span()), 1);
}

// Single-byte edits of MalteseLoop; the last row shows that a double xchg later in the window does
// not stand in for a broken one at the start.
TEST(MalteseAmoebaTest, RejectsNearMisses) {
  ExpectCases(DetectMalteseAmoeba, {
                                       {"no stosw", MalteseLoop().Put(4, {0x90}), 0},
                                       {"no lodsw", MalteseLoop().Put(5, {0x90}), 0},
                                       {"no xor ax,imm", MalteseLoop().Put(6, {0x90}), 0},
                                       {"single xchg ax,cx", MalteseLoop().Put(1, {0x90}), 0},
                                       {"first xchg single, a double one later",
                                        MalteseLoop().Put(1, {0x90}).Put(40, {0x91, 0x91}), 0},
                                   });
}

// The good loop is the E2 at 15 whose 0xF9 goes back to 10; each row writes bytes at 2 and 3 in
// front of it.
TEST(MalteseAmoebaTest, OnlyTheFirstUsableLoopCounts) {
  // An E2 at 3 looping over one byte; after BE it is a mov si operand.
  Win w = Win(64).Put(0, {0x91, 0x91}).Put(10, {0xAB, 0xAD, 0x35, 0x34, 0x12, 0xE2, Back(15, 10)});
  // After 0xBE or 0xBC the E2 is skipped as an operand; after 0xBB the detector reads E2 FF at 3
  // as a loop to 4, the first loop it meets, whose body holds no marks.
  ExpectCases(
      DetectMalteseAmoeba,
      {
          {"mov si,E2FF is passed over", Win(w).Put(2, {0xBE, 0xE2, 0xFF}), 1},
          {"mov sp,E2FF is passed over", Win(w).Put(2, {0xBC, 0xE2, 0xFF}), 1},
          {"a real one-byte loop is the only one examined", Win(w).Put(2, {0xBB, 0xE2, 0xFF}), 0},
          {"a loop to offset 0 gives up", Win(w).Put(2, {0xE2, Back(2, 0)}), 0},
          {"a loop to before the window is passed over", Win(w).Put(2, {0xE2, 0xFB}), 1},
      });
}

TEST(MalteseAmoebaTest, LoopMustLieInTheScannedRange) {
  // The body fills q - 5 to q - 1 and the loop opcode at q goes back to q - 5; the xchg pair may
  // lie before or after the loop.
  auto loopAt = [](size_t size, size_t xchg, size_t q) {
    return Win(size)
        .Put(xchg, {0x91, 0x91})
        .Put(q - 5, {0xAB, 0xAD, 0x35, 0x34, 0x12})
        .Put(q, {0xE2, Back(q, q - 5)});
  };
  // The loop opcode must lie below 128 in a 200-byte window with the xchg at 0, and below 39 in a
  // 100-byte window with the xchg at 60.
  ExpectCases(
      DetectMalteseAmoeba,
      {
          {"E2 at 127", loopAt(200, 0, 127), 1},
          {"E2 at 128", loopAt(200, 0, 128), 0},
          // The range starts at the window start, its length shrinks with the xchg position.
          {"xchg at 60 of 100, E2 at 38", loopAt(100, 60, 38), 1},
          {"xchg at 60 of 100, E2 at 39", loopAt(100, 60, 39), 0},
      });
}

TEST(StarshipTest, RejectsNearMisses) {
  // 0x0B at 5 makes the jcxz land at 17, one byte past the jmp short; the last row puts the whole
  // loop at 0 so its jmp targets the window start.
  ExpectCases(DetectStarship, {
                                  {"no mov al,[bx+si]", StarshipLoop().Put(6, {0x90}), 0},
                                  {"no xor al,bl", StarshipLoop().Put(8, {0x90}), 0},
                                  {"no xor ax,si", StarshipLoop().Put(10, {0x90}), 0},
                                  {"no mov [bx+si],al", StarshipLoop().Put(12, {0x90}), 0},
                                  {"jcxz lands one byte late", StarshipLoop().Put(5, {0x0B}), 0},
                                  {"no jcxz at the target", StarshipLoop().Put(4, {0xE2}), 0},
                                  {"target at the window start",
                                   Win(32).Put(0, {0xE3, 0x0A, 0x8A, 0x00, 0x32, 0xC3, 0x33, 0xC6,
                                                   0x88, 0x00, 0xEB, Back(10, 0)}),
                                   0},
                              });
}

// From the byte after the jump, 256 - 0x10 = 240 back gives 244 - 240 = 4, and E3 EE at 4 lands at
// 4 + 2 + 238 = 244, just past the jump.
TEST(StarshipTest, ForwardDisplacementReadsAsBackward) {
  // EB 10 at 242 is taken as a jump back 240 bytes to 4.
  Win w = Win(300)
              .Put(4, {0xE3, 0xEE, 0x8A, 0x00, 0x32, 0xC3, 0x33, 0xC6, 0x88, 0x00})
              .Put(242, {0xEB, 0x10});
  EXPECT_EQ(DetectStarship(w.span()), 1);
}

// EB 33 at 207 goes back 256 - 0x33 = 205 from 209 to 4, and E3 CB lands at 209; the xor al,bl at
// 8 and store at 10 are inside, so only xor ax,si is missing.
TEST(StarshipTest, XorAxSiMustLieWithinTheLoop) {
  // Displacement 33 (a 205-byte loop from 4) followed by C6: the pair's 33 is
  // the loop's last byte and does not count.
  Win w = Win(260)
              .Put(4, {0xE3, 0xCB, 0x8A, 0x00, 0x32, 0xC3, 0x88, 0x00})
              .Put(207, {0xEB, 0x33, 0xC6});
  EXPECT_EQ(DetectStarship(w.span()), 0);
  // A xor ax,si wholly inside the loop, at 20 and 21, makes it fire.
  EXPECT_EQ(DetectStarship(w.Put(20, {0x33, 0xC6}).span()), 1);
}

// E3 74 at 4 lands at 4 + 2 + 116 = 122, just past the jmp at 120, and 256 - 0x8A = 118 takes that
// jmp back from 122 to 4.
TEST(StarshipTest, CountedXorAxSiShortensTheLoopByOneByte) {
  // Displacement 8A followed by 00 (a 118-byte loop from 4) would be the only
  // mov al,[bx+si]; the counted xor ax,si takes the displacement out of the walk.
  Win w = Win(130)
              .Put(4, {0xE3, 0x74, 0x32, 0xC3, 0x33, 0xC6, 0x88, 0x00})
              .Put(120, {0xEB, 0x8A, 0x00});
  EXPECT_EQ(DetectStarship(w.span()), 0);
  // A mov al,[bx+si] at 20, well inside the walk, makes it fire.
  EXPECT_EQ(DetectStarship(w.Put(20, {0x8A, 0x00}).span()), 1);
}

TEST(PhoenixTest, BranchesPairUpByRegister) {
  // Branches go at 14, 16, 18 and 20 with alternating opcodes (jns where at % 4 == 2, jge
  // otherwise), each reaching back to the given xor.
  auto branches = [](std::initializer_list<size_t> targets) {
    Win w = PhoenixBase();
    size_t at = 14;
    for (size_t t : targets) {
      Branch(w, at, at % 4 == 2 ? 0x79 : 0x7D, t);
      at += 2;
    }
    return w;
  };
  // Pairs are taken in order and never overlap: in A, B, B the first two differ and the third is
  // left without a partner.
  ExpectCases(
      DetectPhoenix,
      {
          {"same register twice", branches({kXorReg2, kXorReg2}), 1},
          {"two different registers", branches({kXorReg0, kXorReg1}), 0},
          {"A, B, B: the third starts a new pair", branches({kXorReg0, kXorReg1, kXorReg1}), 0},
          {"A, B, C, C", branches({kXorReg0, kXorReg1, kXorReg2, kXorReg2}), 1},
          {"a single branch", branches({kXorReg1}), 0},
      });
}

TEST(PhoenixTest, RejectsNearMisses) {
  Win noXchg = PhoenixLoop().Put(kPhoenixXchg, {0x90});
  Win forward = PhoenixLoop().Put(17, {0x10});
  Win wrongOpcode = PhoenixLoop().Put(16, {0x75});
  // The target holds a byte before the xor: still fine; two bytes before: not.
  Win oneBefore = PhoenixLoop().Put(15, {Back(14, kXorReg1 - 1)}).Put(17, {Back(16, kXorReg1 - 1)});
  // Here both reach 3, two bytes before the xor, which is rejected.
  Win twoBefore = PhoenixLoop().Put(15, {Back(14, kXorReg1 - 2)}).Put(17, {Back(16, kXorReg1 - 2)});
  ExpectCases(DetectPhoenix, {
                                 {"no xchg ax,bp", noXchg, 0},
                                 {"second branch jumps forward", forward, 0},
                                 {"second branch is a jnz", wrongOpcode, 0},
                                 {"one byte before the xor", oneBefore, 1},
                                 {"two bytes before the xor", twoBefore, 0},
                             });
}

TEST(PhoenixTest, OnlyThe64BytesAfterTheXchgAreExamined) {
  // The first branch stays at 14; the second moves, and both target the xor at 5.
  auto secondAt = [](size_t at) {
    Win w = PhoenixBase();
    Branch(w, 14, 0x79, kXorReg1);
    return Branch(w, at, 0x7D, kXorReg1);
  };
  // With the xchg at 12, a branch at 76 (+64) is examined and one at 77 is not.
  ExpectCases(DetectPhoenix, {
                                 {"second branch at +64", secondAt(kPhoenixXchg + 64), 1},
                                 {"second branch at +65", secondAt(kPhoenixXchg + 65), 0},
                             });
  // A pair never spans two xchg ax,bp: each has one branch in its range.
  Win w = PhoenixBase();
  Branch(w, 14, 0x79, kXorReg1);
  // A second xchg at 80 starts a new range: the branch at 84 falls into it while the one at 14
  // belongs to the first xchg, so neither range holds two.
  w.Put(80, {0x95});
  Branch(w, 84, 0x79, kXorReg1);
  EXPECT_EQ(DetectPhoenix(w.span()), 0);
}

TEST(HaifaTest, RejectsNearMisses) {
  // Each row alters one byte of HaifaLoop or moves the loop to offset 0; the last row is a full
  // loop with other registers that still fires.
  ExpectCases(DetectHaifa,
              {
                  {"dec of the register that is incremented", HaifaLoop().Put(9, {0x4F}), 0},
                  {"not a dec", HaifaLoop().Put(9, {0x50}), 0},
                  {"inc of the wrong register", HaifaLoop().Put(8, {0x48}), 0},
                  {"memory operand with a displacement", HaifaLoop().Put(6, {0x47}), 0},
                  {"no cs: prefix", HaifaLoop().Put(4, {0x3E}), 0},
                  {"forward jnz", HaifaLoop().Put(11, {0x08}), 0},
                  {"target at the window start",
                   Win(32).Put(0, {0x2E, 0x80, 0x07, 0x55, 0x49, 0x4B, 0x75, Back(6, 0)}), 0},
                  {"other registers: [si], inc si, dec ax",
                   Win(32).Put(4, {0x2E, 0x80, 0x04, 0x01, 0x46, 0x48, 0x75, Back(10, 4)}), 1},
              });
}

TEST(VxPxTest, IncrementAndKeyRules) {
  // 0x47 at 6 steps di while the operand is [si]; with no increment at 6, one at 11 (three bytes
  // after the loop opcode at 8) is accepted and one at 12 is not.
  ExpectCases(
      DetectVxPx,
      {
          {"no pointer increment", VxPxLoop().Put(6, {0x90}), 0},
          {"inc di for [si]", VxPxLoop().Put(6, {0x47}), 0},
          {"increment three bytes after the loop opcode", VxPxLoop().Put(6, {0x90}).Put(11, {0x46}),
           1},
          {"increment two bytes too late", VxPxLoop().Put(6, {0x90}).Put(12, {0x46}), 0},
          {"no dec of the key", VxPxLoop().Put(7, {0x90}), 0},
          {"dec of another register", VxPxLoop().Put(7, {0x4B}), 0},
          {"key is cx: no dec needed", VxPxLoop().Put(5, {0x0C}).Put(7, {0x90}), 1},
          {"byte form, ah reduces to ax", VxPxLoop().Put(4, {0x30, 0x24}), 1},
          {"byte form, ah is not sp", VxPxLoop().Put(4, {0x30, 0x24}).Put(7, {0x4C}), 0},
          {"[bx+di] with inc bx", Win(32).Put(4, {0x31, 0x01, 0x43, 0x48, 0xE2, 0xFA}), 1},
          {"[bp+si]: inc bp", Win(32).Put(4, {0x31, 0x42, 0x00, 0x45, 0x48, 0xE2, 0xF9}), 1},
      });
}

TEST(VxPxTest, MemoryOperandRules) {
  // The displacement returns to 4 from p + 2: p + 2 - 256 + 0xFE - (p - 4) = 4; for a two-byte xor
  // p = 8 and the byte is 0xFA, as in VxPxLoop.
  auto loop = [](std::initializer_list<uint8_t> xorInsn, uint8_t inc) {
    Win w(32);
    w.Put(4, xorInsn);
    size_t p = 4 + xorInsn.size() + 2;
    w.Put(p - 2, {inc, 0x48, 0xE2, static_cast<uint8_t>(0xFE - (p - 4))});
    return w;
  };
  // [bp+0] and [si+0000] are accepted; a nonzero displacement, a register operand, a direct
  // address or opcode 0x29 are not.
  ExpectCases(DetectVxPx, {
                              {"register operand", loop({0x31, 0xC4}, 0x46), 0},
                              {"direct address", loop({0x31, 0x06, 0x00, 0x00}, 0x45), 0},
                              {"[bp+0]", loop({0x31, 0x46, 0x00}, 0x45), 1},
                              {"[bp+5]", loop({0x31, 0x46, 0x05}, 0x45), 0},
                              {"[si+0000]", loop({0x31, 0x84, 0x00, 0x00}, 0x46), 1},
                              {"[si+0100]", loop({0x31, 0x84, 0x00, 0x01}, 0x46), 0},
                              {"not a xor", loop({0x29, 0x04}, 0x46), 0},
                          });
}

TEST(VxPxTest, LoopPositionRules) {
  // The xor starts at p - 4 and the loop opcode is at p.
  auto loopAt = [](size_t size, size_t p) {
    return Win(size).Put(p - 4, {0x31, 0x04, 0x46, 0x48, 0xE2, 0xFA});
  };
  // 0xF5 at 9 targets 10 - 11 = -1 and 0x7A targets forward; a loop starting exactly at offset 0
  // is accepted.
  ExpectCases(DetectVxPx, {
                              {"loop at 511", loopAt(600, 511), 1},
                              {"loop at 512", loopAt(600, 512), 0},
                              {"loop start before the window", VxPxLoop().Put(9, {0xF5}), 0},
                              {"forward loop", VxPxLoop().Put(9, {0x7A}), 0},
                              {"loop start at offset 0",
                               Win(8).Put(0, {0x31, 0x04, 0x46, 0x48, 0xE2, 0xFA}), 1},
                          });
}

TEST(MteTest, KeyLoadAndUse) {
  // The body goes at 4, and a jnz right after it returns to 4.
  auto loop = [](std::initializer_list<uint8_t> body) {
    Win w(32);
    w.Put(4, body);
    size_t q = 4 + body.size();
    return w.Put(q, {0x75, Back(q, 4)});
  };
  // The loaded key register must be the one the xor, sub or xchg uses: mov cx pairs with ModRM
  // 0x8C (reg cx), mov bx,[mem] with 0x9C (reg bx).
  ExpectCases(
      DetectMte,
      {
          {"mov cx,imm with xor ax", loop({0xB9, 0x34, 0x12, 0x31, 0x84, 0x00, 0x01, 0x46}), 0},
          {"mov cx,imm with xor cx", loop({0xB9, 0x34, 0x12, 0x31, 0x8C, 0x00, 0x01, 0x46}), 1},
          {"mov bx,[mem] with sub [si+d],bx",
           loop({0x8B, 0x1E, 0x00, 0x02, 0x29, 0x9C, 0x00, 0x01}), 1},
          {"mov bx,[mem] with sub [si+d],ax",
           loop({0x8B, 0x1E, 0x00, 0x02, 0x29, 0x84, 0x00, 0x01}), 0},
          {"cs: prefix before the key load",
           loop({0x2E, 0xB8, 0x34, 0x12, 0x31, 0x84, 0x00, 0x01, 0x46}), 1},
          {"first instruction not a key load",
           loop({0x90, 0xB8, 0x34, 0x12, 0x31, 0x84, 0x00, 0x01, 0x46}), 0},
          {"[bx+si+d] is not a pointer operand",
           loop({0xB8, 0x34, 0x12, 0x31, 0x80, 0x00, 0x01, 0x46}), 0},
          {"[si+d8] is not a pointer operand",
           loop({0xB8, 0x34, 0x12, 0x31, 0x44, 0x00, 0x46, 0x46}), 0},
          {"xchg [di+d],ax", loop({0xB8, 0x34, 0x12, 0x87, 0x85, 0x00, 0x01, 0x47}), 1},
      });
}

TEST(MteTest, LoopLengthAndPosition) {
  // eight spans 4 to 11 and nine spans 4 to 12, so nine bytes is the shortest loop that fires.
  Win eight = Win(32).Put(4, {0xB8, 0x34, 0x12, 0x31, 0x84, 0x00, 0x75, Back(10, 4)});
  Win nine = Win(32).Put(4, {0xB8, 0x34, 0x12, 0x31, 0x84, 0x00, 0x90, 0x75, Back(11, 4)});
  // Eight body bytes from q - 8 and a jnz at q back to q - 8.
  auto loopAt = [](size_t q) {
    return Win(300)
        .Put(q - 8, {0xB8, 0x34, 0x12, 0x31, 0x84, 0x00, 0x01, 0x46})
        .Put(q, {0x75, Back(q, q - 8)});
  };
  // 0xEA at 13 targets 14 - 22 = -8, before the window; the jnz must lie below 256.
  ExpectCases(
      DetectMte,
      {
          {"8-byte loop", eight, 0},
          {"9-byte loop", nine, 1},
          {"loop starting at offset 0",
           Win(32).Put(0, {0xB8, 0x34, 0x12, 0x31, 0x84, 0x00, 0x01, 0x46, 0x75, Back(8, 0)}), 1},
          {"loop start before the window", MteLoop().Put(13, {0xEA}), 0},
          {"forward jnz", MteLoop().Put(13, {0x0A}), 0},
          {"jnz at 255", loopAt(255), 1},
          {"jnz at 256", loopAt(256), 0},
      });
}

TEST(TremorTest, PointerSteppingAndCounter) {
  // The body goes at 4, then the branch (jnz unless given) back to 4.
  auto loop = [](std::initializer_list<uint8_t> body, uint8_t branch = 0x75) {
    Win w(32);
    w.Put(4, body);
    size_t q = 4 + body.size();
    return w.Put(q, {branch, Back(q, 4)});
  };
  // The pointer is stepped by two incs or by sub with -2 (83 EE FE for si); add si,2 does not
  // count, and a jnz needs a counter change where a loop opcode does not.
  ExpectCases(DetectTremor,
              {
                  {"ja", loop({0x31, 0x1C, 0x46, 0x46, 0x49}, 0x77), 1},
                  {"jnz without a counter change", loop({0x31, 0x1C, 0x46, 0x46, 0x90}), 0},
                  {"loop needs no counter change", loop({0x31, 0x1C, 0x46, 0x46, 0x90}, 0xE2), 1},
                  {"one inc si", loop({0x31, 0x1C, 0x46, 0x49, 0x90}), 0},
                  {"inc si for a [di] pointer", loop({0x31, 0x1D, 0x46, 0x46, 0x49}), 0},
                  {"inc di for a [di] pointer", loop({0x29, 0x15, 0x47, 0x47, 0x4D}), 1},
                  {"sub si,-2", loop({0x31, 0x14, 0x83, 0xEE, 0xFE, 0x41}), 1},
                  {"sub di,-2 for a [si] pointer", loop({0x31, 0x14, 0x83, 0xEF, 0xFE, 0x41}), 0},
                  {"add si,2 does not count", loop({0x31, 0x14, 0x83, 0xC6, 0x02, 0x41}), 0},
                  {"segment prefix first", loop({0x2E, 0x31, 0x1C, 0x46, 0x46, 0x45}), 1},
                  {"xor [si],ax", loop({0x31, 0x04, 0x46, 0x46, 0x49}), 0},
                  {"add [si],bx", loop({0x01, 0x1C, 0x46, 0x46, 0x49}), 0},
              });
}

TEST(TremorTest, BranchDistanceAndWindowRules) {
  auto loopOf = [](size_t d) {  // pair at 4, padding up to the branch
    // q + 2 - 4 = d, so d is the distance from the target to the byte after the branch: 16 passes,
    // 17 does not.
    size_t q = 4 + d - 2;
    return Win(64).Put(4, {0x31, 0x1C, 0x46, 0x46, 0x49}).Put(q, {0x75, Back(q, 4)});
  };
  auto loopAt = [](size_t q) {
    // The five-byte body sits right before the branch at q.
    return Win(600).Put(q - 5, {0x31, 0x1C, 0x46, 0x46, 0x49}).Put(q, {0x75, Back(q, q - 5)});
  };
  // TremorLoop's branch ends at 10, yet the window must be at least 16 bytes; a branch at 511 is
  // examined and one at 512 is not.
  ExpectCases(DetectTremor, {
                                {"16 bytes back", loopOf(16), 1},
                                {"17 bytes back", loopOf(17), 0},
                                {"window of 16", TremorLoop().Head(16), 1},
                                {"window of 15", TremorLoop().Head(15), 0},
                                {"target at the window start",
                                 Win(32).Put(0, {0x31, 0x1C, 0x46, 0x46, 0x49, 0x75, 0xF9}), 0},
                                {"branch at 511", loopAt(511), 1},
                                {"branch at 512", loopAt(512), 0},
                            });
}

TEST(DsmeTest, PointerIncrementThenCompare) {
  auto loop = [](std::initializer_list<uint8_t> body) {
    Win w(32);
    w.Put(4, body);
    size_t q = 4 + body.size();
    return w.Put(q, {0x75, Back(q, 4)});
  };
  // The marks must come in order: a byte operation on [pointer+d16], an inc of that same pointer,
  // then an 81 compare of it.
  ExpectCases(
      DetectDsme,
      {
          {"no increment", loop({0x30, 0x84, 0x34, 0x12, 0x90, 0x81, 0xFE, 0x00, 0x10}), 0},
          {"no compare", loop({0x30, 0x84, 0x34, 0x12, 0x46, 0x90, 0x90, 0x90, 0x90}), 0},
          {"compare before the increment",
           loop({0x30, 0x84, 0x34, 0x12, 0x81, 0xFE, 0x00, 0x10, 0x46}), 0},
          {"compare of di", loop({0x30, 0x84, 0x34, 0x12, 0x46, 0x81, 0xFF, 0x00, 0x10}), 0},
          {"word operation", loop({0x31, 0x84, 0x34, 0x12, 0x46, 0x81, 0xFE, 0x00, 0x10}), 0},
          {"[si+d8]", loop({0x30, 0x44, 0x34, 0x46, 0x81, 0xFE, 0x00, 0x10}), 0},
          {"[bx+si+d16]", loop({0x30, 0x80, 0x34, 0x12, 0x46, 0x81, 0xFE, 0x00, 0x10}), 0},
          {"neg [di+d]; inc di; cmp di",
           loop({0xF6, 0x9D, 0x34, 0x12, 0x47, 0x81, 0xFF, 0x00, 0x10}), 1},
          {"add [bp+d],al; inc bp; cmp bp",
           loop({0x00, 0x86, 0x34, 0x12, 0x45, 0x81, 0xFD, 0x00, 0x10}), 1},
          {"rol [bx+d],cl; inc bx; cmp bx",
           loop({0xD2, 0x87, 0x34, 0x12, 0x43, 0x81, 0xFB, 0x00, 0x10}), 1},
          {"inc byte [si+d]; inc si; cmp si",
           loop({0xFE, 0x84, 0x34, 0x12, 0x46, 0x81, 0xFE, 0x00, 0x10}), 1},
      });
}

TEST(DsmeTest, SearchEndsJustPastTheBranch) {
  // The compare sits right after the jnz (at q + 2); any 81 before it that is
  // not the compare pulls the end in by one byte.
  Win w = Win(32).Put(
      4, {0x30, 0x84, 0x34, 0x12, 0x46, 0x90, 0x90, 0x90, 0x90, 0x75, Back(13, 4), 0x81, 0xFE});
  // The compare at 15 and 16, right after the jnz at 13 and 14, is still inside the search.
  EXPECT_EQ(DetectDsme(w.span()), 1);
  // add si,2 at 9 is an 81 that is not the compare, so the search ends a byte sooner and no longer
  // reaches the 81 FE at 15.
  EXPECT_EQ(DetectDsme(Win(w).Put(9, {0x81, 0xC6, 0x02, 0x00}).span()), 0);
  // With the compare moved to 16, one past the end of the search, it is not found.
  EXPECT_EQ(DetectDsme(Win(w).Put(15, {0x90}).Put(16, {0x81, 0xFE}).span()), 0);
}

TEST(DsmeTest, BranchRules) {
  // The nine-byte body ends at q - 1 and the jnz at q returns to q - 9.
  auto loopAt = [](size_t q) {
    return Win(400)
        .Put(q - 9, {0x30, 0x84, 0x34, 0x12, 0x46, 0x81, 0xFE, 0x00, 0x10})
        .Put(q, {0x75, Back(q, q - 9)});
  };
  // 0x0B at 14 points forward; the jnz must lie below 384.
  ExpectCases(
      DetectDsme,
      {
          {"forward jnz", DsmeLoop().Put(14, {0x0B}), 0},
          {"target at the window start",
           Win(32).Put(0, {0x30, 0x84, 0x34, 0x12, 0x46, 0x81, 0xFE, 0x00, 0x10, 0x75, Back(9, 0)}),
           0},
          {"jnz at 383", loopAt(383), 1},
          {"jnz at 384", loopAt(384), 0},
      });
}

// ---- Fixed-layout and counting detectors ----------------------------------

TEST(FlipTest, RejectsNearMisses) {
  // B2 at 19 is +17 from the push cs at 2; the last row scatters the single-byte marks and still
  // fires.
  ExpectCases(
      DetectFlip,
      {
          {"no mov dl", FlipLoop().Put(18, {0x00}), 0},
          {"mov dl at +17", FlipLoop().Put(18, {0x00}).Put(19, {0xB2}), 0},
          {"no pop ds", FlipLoop().Put(4, {0x00}), 0},
          {"no jmp at +14", FlipLoop().Put(16, {0xE9}), 0},
          {"add cx at +10 wrong", FlipLoop().Put(13, {0xC3}), 0},
          {"no push cs", FlipLoop().Put(2, {0x1E}), 0},
          {"marks in any order",
           Win(32).Put(2, {0x0E, 0xB2, 0xB9}).Put(12, {0x81, 0xC1, 0x1F}).Put(16, {0xEB, 0xBB}), 1},
      });
}

TEST(FlipTest, EveryRejectedPushCsShortensTheScan) {
  // 40-byte window: the scan covers offsets 0..26; the shape at 25 needs its
  // jump at 39, the last byte.
  Win w = Win(40).Put(25, {0x0E, 0xBB, 0x1F, 0xB9, 0xB2}).Put(35, {0x81, 0xC1}).Put(39, {0xEB});
  // Each push cs at 1 or 3 that fails the shape ends the scan one offset sooner; with two it stops
  // before the shape at 25, and Head(39) drops the jmp at 39.
  ExpectCases(DetectFlip, {
                              {"no other push cs", w, 1},
                              {"one rejected push cs", Win(w).Put(1, {0x0E}), 1},
                              {"two rejected push cs", Win(w).Put(1, {0x0E}).Put(3, {0x0E}), 0},
                              {"jump past the window end", w.Head(39), 0},
                          });
}

TEST(Ontario3Test, LayoutRules) {
  // OntarioAt(18) is the smallest layout, its first B0 at 0; DropFirst moves the F8 to 17 and
  // pushes that B0 off the window.
  ExpectCases(DetectOntario3,
              {
                  {"inc bx with rm 7", OntarioAt(20, 0x43, 0x37), 1},
                  {"inc di with rm 5", OntarioAt(20, 0x47, 0x05), 1},
                  {"loopnz", OntarioAt(20).Put(19, {0xE0}), 1},
                  {"key moved one byte",
                   OntarioAt(20).Put(11, {0x00}).Put(8, {0x00}).Put(12, {0xB0}).Put(9, {0x80}), 1},
                  {"other pointer step", OntarioAt(20, 0x45), 0},
                  {"rm does not match the pointer", OntarioAt(20, 0x46, 0x35), 0},
                  {"not a loop", OntarioAt(20).Put(19, {0xE1}), 0},
                  {"no mov cx", OntarioAt(20).Put(5, {0xBA}), 0},
                  {"byte at -18 below B0", OntarioAt(20).Put(2, {0xAF}), 0},
                  {"key byte below 80", OntarioAt(20).Put(8, {0x7F}), 0},
                  {"F8 at 18", OntarioAt(18), 1},
                  {"F8 at 17", OntarioAt(18).DropFirst(), 0},
              });
}

TEST(NecroTest, LayoutRules) {
  // A forward jnz still fires, so the branch direction is not checked; DropFirst moves the jnz to
  // 16, where it is not looked for.
  ExpectCases(DetectNecro, {
                               {"forward jnz", NecroLoop().Put(18, {0x10}), 1},
                               {"jnz at 16", NecroLoop().DropFirst(), 0},
                               {"memory operand with displacement", NecroLoop().Put(11, {0x5C}), 0},
                               {"dec of another register", NecroLoop().Put(12, {0x4A}), 0},
                               {"register at -8 differs", NecroLoop().Put(9, {0x8A}), 0},
                               {"register at -13 differs", NecroLoop().Put(4, {0xBA}), 0},
                               {"no mov ax", NecroLoop().Put(0, {0xB9}), 0},
                               {"xor reg,[mem] (33)", NecroLoop().Put(10, {0x33}), 0},
                           });
}

TEST(TequilaTest, OrderRules) {
  // A cmp may come before the incs but not before mov dl, and mov dl must follow mov cx; a
  // misplaced cmp does not hide a later one in the right place.
  ExpectCases(
      DetectTequila,
      {
          {"cmp before the incs",
           Win(32)
               .Put(2, {0xB9, 0x60, 0x09, 0x8A, 0x17})
               .Put(9, {0x81, 0xFB, 0x00, 0x10, 0x46, 0x43}),
           1},
          {"cmp before mov dl",
           Win(32).Put(2, {0xB9, 0x60, 0x09, 0x81, 0xFE, 0x8A, 0x14, 0x46, 0x43}), 0},
          {"incs before mov dl",
           Win(32).Put(2, {0xB9, 0x60, 0x09, 0x46, 0x43, 0x8A, 0x14, 0x81, 0xFE}), 0},
          {"mov dl before mov cx",
           Win(32).Put(2, {0x8A, 0x14, 0xB9, 0x60, 0x09, 0x46, 0x43, 0x81, 0xFE}), 0},
          {"no cmp", TequilaCode().Put(9, {0x90}), 0},
          {"no inc bx", TequilaCode().Put(8, {0x90}), 0},
          {"mov cx,0961h", TequilaCode().Put(3, {0x61}), 0},
          {"mov dl,[di]", TequilaCode().Put(6, {0x15}), 0},
          {"cmp before mov dl, another after the incs",
           Win(40).Put(2, {0xB9, 0x60, 0x09, 0x81, 0xFE, 0x8A, 0x14, 0x46, 0x43, 0x81, 0xFE}), 1},
      });
}

TEST(PcFluTest, AllSevenMarksAreNeeded) {
  // Each row changes one mark of PcFluCode; replacing the push and pop with mov ax,dx at 7 and 8
  // is accepted.
  ExpectCases(DetectPcFlu,
              {
                  {"no inc bx", PcFluCode().Put(4, {0x90}), 0},
                  {"no mov dx,55xx", PcFluCode().Put(6, {0x56}), 0},
                  {"no dx-to-ax", PcFluCode().Put(8, {0x59}), 0},
                  {"mov ax,dx instead of push/pop", PcFluCode().Put(7, {0x8B, 0xC2}), 1},
                  {"no mov cx,0820h", PcFluCode().Put(11, {0x09}), 0},
                  {"backward loop", PcFluCode().Put(13, {0x85}), 0},
                  {"no cs: xor", PcFluCode().Put(16, {0x06}), 0},
                  {"no cs: sub", PcFluCode().Put(19, {0x26}), 0},
                  {"no start mark", PcFluCode().Put(2, {0x21}), 0},
                  // 43 as the loop's operand is stepped over, so it is not an inc bx.
                  {"inc bx only as a loop operand", PcFluCode().Put(4, {0x90}).Put(13, {0x43}), 0},
              });
}

TEST(PcFluTest, WalkEndsAtTheAreaEnd) {
  // marks fills 0 to 16 with every mark but the cs: sub, which each row places near the end of the
  // first 128 bytes.
  Win marks = Win(160).Put(0, {0x50, 0x00, 0x20, 0x01, 0x43, 0xBA, 0x55, 0x52, 0x58, 0xB9, 0x20,
                               0x08, 0xE2, 0x05, 0x2E, 0x30, 0x07});
  // At 125 the operands sit at 126 and 127, inside the first 128; at 126 the last operand falls at
  // 128.
  ExpectCases(DetectPcFlu,
              {
                  {"operands in the last two bytes of a short window", PcFluCode().Head(20), 1},
                  {"operand cut off by the window end", PcFluCode().Head(19), 0},
                  {"operands in the last two bytes of the first 128",
                   Win(marks).Put(125, {0x2E, 0x28, 0x27}), 1},
                  {"operand at byte 128", Win(marks).Put(126, {0x2E, 0x28, 0x27}), 0},
              });
}

TEST(SatanBugTest, CountsFillersAndPrefixedPairs) {
  // unit is repeated pairs times, then nops nops, then zeros pad to at least 128 bytes and at
  // least 16 past the padding.
  auto padding = [](size_t pairs, size_t nops, std::initializer_list<uint8_t> unit = {0x2E, 0x90}) {
    Win w(0);
    for (size_t i = 0; i < pairs; ++i)
      w.bytes.insert(w.bytes.end(), unit);
    w.bytes.insert(w.bytes.end(), nops, 0x90);
    w.bytes.resize(std::max<size_t>(w.bytes.size() + 16, 128), 0x00);
    return w;
  };
  // The rows put the threshold at 64 fillers and 10 pairs: 20 + 44 = 64 fires, 20 + 43 = 63 does
  // not, and 18 + 46 = 64 fillers fail with 9 pairs.
  ExpectCases(DetectSatanBug,
              {
                  {"64 nops", padding(0, 64), 0},
                  {"10 pairs, 44 nops", padding(10, 44), 1},
                  {"10 pairs, 43 nops", padding(10, 43), 0},
                  {"9 pairs, 46 nops", padding(9, 46), 0},
                  {"ds: and es: prefixes", padding(10, 44, {0x3E, 0xF8}), 1},
                  {"ss: is no filler", padding(10, 44, {0x36, 0x90}), 0},
                  // cs: cs: nop counts 4 fillers and 1 pair.
                  {"10 doubled prefixes, 24 nops", padding(10, 24, {0x2E, 0x2E, 0x90}), 1},
                  {"10 doubled prefixes, 23 nops", padding(10, 23, {0x2E, 0x2E, 0x90}), 0},
                  {"prefix before a non-filler", padding(10, 44, {0x2E, 0x8B}), 0},
              });
}

TEST(SatanBugTest, OnlyTheFirst256BytesAreWalked) {
  // Ten pairs from at, then 44 nops, 64 bytes in all.
  auto paddingAt = [](size_t at) {
    Win w(300);
    for (size_t i = 0; i < 10; ++i)
      w.Put(at + 2 * i, {0x2E, 0x90});
    return w.Fill(at + 20, 44, 0x90);
  };
  // From 192 the padding ends at 255; from 193 its last nop is at 256, past the walk.
  ExpectCases(DetectSatanBug, {
                                  {"ends at 255", paddingAt(192), 1},
                                  {"ends at 256", paddingAt(193), 0},
                              });
  // A prefix as the last walked byte still pairs with the byte after it.
  Win w(300);
  // Nine pairs at 0 to 17 and nops at 18 to 61 give 62 fillers; the prefix at 255 and nop at 256
  // bring the counts to 64 and 10.
  for (size_t i = 0; i < 9; ++i)
    w.Put(2 * i, {0x2E, 0x90});
  w.Fill(18, 44, 0x90).Put(255, {0x2E, 0x90});
  EXPECT_EQ(DetectSatanBug(w.span()), 1);
}

}  // namespace
}  // namespace qmx::scan
