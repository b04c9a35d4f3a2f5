// False positives: how often each detector fires on clean programs of the
// kinds that trouble generic detectors.
//
//   fp_bench [--files N] [--list FILE]... [--write DIR] [--seed S] [--only KIND]
//
// Four corpora of N programs each (20,000 by default), half COM and half EXE
// (an MZ header with the entry right behind it):
//   random  bodies of random bytes, behind a near jump (COM);
//   zlib    a small loader stub, then zlib or raw deflate data of text, code
//           and tables at varied levels;
//   text    bodies of text (words, sentences, source lines) behind a jump;
//   nasm    real-mode programs written by a varied generator and assembled
//           with NASM: DOS and BIOS calls, loops, branches, subroutines,
//           string operations, messages and data tables.
// Every program is judged as the file scanner judges it: classified, its
// window read at the entry point (and the tail for files of no known type),
// the EXE exclusion applied. Then every detector is asked on its own, so a
// file counts once for each detector that fires on it:
//   signatures by record kind: built-in fixed, built-in masked, and with
//   --list, the fixed and masked records the lists add (as --signatures adds
//   them); also the full pass (-C) with all signatures;
//   each of the fifteen special detectors (files over 1024 bytes);
//   the heuristic check (-G).
// With --write the programs are also written below DIR (corpus/kind/NNN/),
// so that the scanner itself can be run over them (bench/false_positives.sh).
// Needs nasm and zlib.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "layout/bytes.h"
#include "layout/exeheader.h"
#include "scanner/engine/detect.h"
#include "scanner/engine/filescan.h"
#include "scanner/engine/match.h"
#include "scanner/engine/sigdb.h"
#include "scanner/engine/siglist.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using qmx::scan::SignatureDatabase;

// ---------------------------------------------------------------------------
// Text

const std::vector<std::string>& Words() {
  // Built on the first call and kept. It reads whitespace-separated tokens from the two licence
  // texts, when they can be opened, and then always appends the fixed list of 26 words, so the
  // vector is never empty. Sentence depends on that, because it takes a random value modulo its
  // size.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out;
    // Real prose when the machine has it (every Debian system does).
    for (const char* path :
         {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"}) {
      std::ifstream in(path);
      std::string w;
      // The 20,000 cap counts all tokens taken so far. If the first file already yields 20,000
      // tokens, the second file adds none.
      while (in >> w && out.size() < 20000)
        out.push_back(w);
    }
    for (const char* w :
         {"the",       "file",    "disk",          "press",  "any",   "key",     "to",
          "continue",  "error",   "drive",         "not",    "ready", "program", "memory",
          "copy",      "version", "(C)",           "1991",   "setup", "insert",  "diskette",
          "directory", "path",    "configuration", "Abort,", "Retry,"}) {
      out.push_back(w);
    }
    return out;
  }();
  return words;
}

// Joins `words` random picks with single spaces and leaves no trailing space. Zero words gives an
// empty string.
std::string Sentence(std::mt19937& rng, size_t words) {
  std::string s;
  for (size_t i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += Words()[rng() % Words().size()];
  }
  return s;
}

// Appends lines of four shapes until the text reaches `size`. Three shapes end in CR LF and the
// #define shape ends in LF only, so the text mixes both line endings. A size of 0 gives an empty
// string.
std::string TextBody(std::mt19937& rng, size_t size) {
  std::string out;
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0:
        out += Sentence(rng, 4 + rng() % 12) + ".\r\n";
        break;
      case 1:
        out += "  " + Sentence(rng, 2 + rng() % 6) + "\r\n";
        break;
      case 2:
        // A one-word "sentence" becomes the macro name, and its value lies in 0..65535.
        out += "#define " + Sentence(rng, 1) + " " + std::to_string(rng() % 65536) + "\n";
        break;
      default:
        out += "\r\n" + Sentence(rng, 3 + rng() % 5) + ":\r\n";
        break;
    }
  }
  // The last line usually overshoots, so the text is cut to exactly `size`, often in the middle of
  // a word.
  out.resize(size);
  return out;
}

// Each byte is the low 8 bits of one generator output, so the same generator state always yields
// the same bytes.
Bytes RandomBytes(std::mt19937& rng, size_t size) {
  Bytes out(size);
  for (auto& b : out)
    b = static_cast<uint8_t>(rng());
  return out;
}

// ---------------------------------------------------------------------------
// Programs

// An MZ header of two paragraphs with CS:IP = 0000:0000, so the entry is the
// first byte behind it.
Bytes Exe(const Bytes& body) {
  namespace exe = qmx::layout::exe;
  using qmx::layout::kExePageSize;
  // Sized whole and filled in place: GCC 12 at -O3 takes the growth of a
  // short vector by insert() for a copy out of bounds (-Warray-bounds).
  Bytes file(32 + body.size(), 0);
  // The page fields describe the whole file, header included. For a file of one and a half pages,
  // Pages is 2 and LastPageBytes is half a page. For an exact multiple of the page size,
  // LastPageBytes is 0.
  const size_t size = file.size();
  // Every field not written here stays zero from the fill above. That includes CS and IP, so the
  // entry is file offset 32.
  const auto put = [&](size_t field, size_t value) {
    qmx::layout::WriteLe16(file, field, static_cast<uint16_t>(value));
  };
  put(exe::Signature, qmx::layout::kExeSignature);
  put(exe::LastPageBytes, size % kExePageSize);
  put(exe::Pages, (size + kExePageSize - 1) / kExePageSize);
  put(exe::HeaderParagraphs, 2);
  put(exe::MinAlloc, 0x1000);
  put(exe::MaxAlloc, 0xFFFF);
  put(exe::Sp, 0xFFFE);
  put(exe::RelocationTable, 0x1C);
  std::copy(body.begin(), body.end(), file.begin() + 32);
  return file;
}

// A near jump over `gap` bytes to the code.
Bytes ComWithJump(const Bytes& gapBytes, const Bytes& body) {
  // The displacement of an E9 near jump counts from the end of its 3 bytes. A displacement equal
  // to the gap length therefore lands on the first body byte. For example, a 25-byte gap gives E9
  // 19 00, which targets offset 28.
  Bytes file(3 + gapBytes.size() + body.size());
  file[0] = 0xE9;
  file[1] = static_cast<uint8_t>(gapBytes.size());
  file[2] = static_cast<uint8_t>(gapBytes.size() >> 8);
  // The inner copy returns the position just past the gap, and the body is copied from there.
  std::copy(body.begin(), body.end(),
            std::copy(gapBytes.begin(), gapBytes.end(), file.begin() + 3));
  return file;
}

// An EXE gets the 32-byte header. A COM gets a jump over 0..39 random bytes, so the body does not
// always start at a fixed offset.
Bytes Package(const Bytes& body, bool exe, std::mt19937& rng) {
  if (exe) return Exe(body);
  return ComWithJump(RandomBytes(rng, rng() % 40), body);
}

// About 60% of draws give 1200..5199 bytes, about 30% give 5200..13199, and about 10% give
// 13200..24199.
size_t BodySize(std::mt19937& rng) {
  // Mostly small programs, some larger: 1.2 KB to 24 KB.
  const unsigned r = rng() % 100;
  if (r < 60) return 1200 + rng() % 4000;
  if (r < 90) return 5200 + rng() % 8000;
  return 13200 + rng() % 11000;
}

Bytes RandomProgram(std::mt19937& rng, bool exe) {
  return Package(RandomBytes(rng, BodySize(rng)), exe, rng);
}

Bytes TextProgram(std::mt19937& rng, bool exe) {
  const std::string text = TextBody(rng, BodySize(rng));
  return Package(Bytes(text.begin(), text.end()), exe, rng);
}

// Small loader stubs that set up registers and call the decompressor which
// would follow the data.
const std::vector<Bytes>& Stubs() {
  // Built once and shared. ZlibProgram puts one of these four, picked at random, in front of the
  // packed data.
  static const std::vector<Bytes> stubs = {
      {0xFC, 0xBE, 0x40, 0x01, 0xBF, 0x00, 0x80, 0xB9, 0x00, 0x20, 0xE8, 0x10, 0x00, 0xE9, 0xF0,
       0x7E},
      {0x0E, 0x1F, 0x8C, 0xC8, 0x05, 0x00, 0x10, 0x8E, 0xC0, 0x33, 0xF6,
       0x33, 0xFF, 0xFC, 0xE8, 0x22, 0x00, 0x06, 0x33, 0xC0, 0x50, 0xCB},
      {0xB8, 0x00, 0x30, 0x8E, 0xC0, 0xBE, 0x30, 0x01, 0x33, 0xFF,
       0xB9, 0x00, 0x40, 0xF3, 0xA5, 0xEA, 0x00, 0x00, 0x00, 0x30},
      {0x60, 0x1E, 0x06, 0xBD, 0x00, 0x01, 0x8D, 0xB6, 0x28, 0x00,
       0xBF, 0x00, 0x90, 0xE8, 0x05, 0x00, 0x07, 0x1F, 0x61, 0xC3},
  };
  return stubs;
}

// A windowBits of -15 makes zlib write raw deflate with no header or checksum, and 15 makes it
// write the zlib wrapper. deflateBound sizes the buffer so that a single deflate call with
// Z_FINISH can hold the whole output. The buffer is then cut to total_out.
Bytes Deflate(const Bytes& data, int level, bool raw) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Builds the data to pack from chunks of four kinds until it reaches three times a drawn body
// size, so it overshoots by at most one chunk. It then puts a random stub in front of the
// compressed bytes and packages the result as a COM or an EXE.
Bytes ZlibProgram(std::mt19937& rng, bool exe, const std::vector<Bytes>& codeSamples) {
  // What is packed: text, program code, tables, or a mix.
  Bytes data;
  const size_t target = 3 * BodySize(rng);
  while (data.size() < target) {
    switch (rng() % 4) {
      case 0: {
        const std::string t = TextBody(rng, 200 + rng() % 2000);
        data.insert(data.end(), t.begin(), t.end());
        break;
      }
      case 1:
        if (!codeSamples.empty()) {
          const Bytes& c = codeSamples[rng() % codeSamples.size()];
          data.insert(data.end(), c.begin(), c.end());
          break;
        }
        // With no code samples, a draw of 1 makes a table instead, so the loop still progresses.
        [[fallthrough]];
      case 2: {
        // The table holds i * step truncated to a byte. Step 3 gives 0, 3, …, 252, 255, 2, 5, …,
        // and step 0 gives all zeros.
        const uint8_t step = static_cast<uint8_t>(rng());
        for (size_t i = 0, n = 100 + rng() % 1000; i < n; ++i)
          data.push_back(static_cast<uint8_t>(i * step));
        break;
      }
      default: {
        const Bytes r = RandomBytes(rng, 50 + rng() % 500);
        data.insert(data.end(), r.begin(), r.end());
        break;
      }
    }
  }
  Bytes body = Stubs()[rng() % Stubs().size()];
  // The compression level is 1..9, and raw or zlib-wrapped output is chosen with equal chance.
  const Bytes packed = Deflate(data, 1 + static_cast<int>(rng() % 9), rng() % 2 == 0);
  body.insert(body.end(), packed.begin(), packed.end());
  return Package(body, exe, rng);
}

// ---------------------------------------------------------------------------
// The NASM program generator

class AsmWriter {
 public:
  // base_ is the offset the program's first byte has when loaded: 0x100 for a COM, and 0 for an
  // EXE, whose CS:IP of 0000:0000 starts right behind the header. Abs uses it so that absolute
  // data addresses are right even though each program sits at some other offset inside its batch
  // file.
  AsmWriter(std::mt19937& rng, int id, bool exe) : rng_(rng), id_(id), base_(exe ? 0 : 0x100) {}

  // Writes one program into out_ and returns it. A writer is meant for one call: a second call
  // would append again and repeat the labels. Every D label used before the final Data call gets
  // an index below dataCount_. That final call always defines at least two more items than were
  // defined before it, so every referenced data label exists.
  std::string Program() {
    Line("P" + std::to_string(id_) + ":");
    const unsigned start = rng_() % 3;
    // One program in three starts with 1..3 data items and a jump over them.
    if (start == 0) {
      // Data first, jumped over, as many COM programs begin.
      const std::string code = Label();
      Line("jmp " + code);
      Data(1 + rng_() % 3);
      Line(code + ":");
    }
    if (rng_() % 2)
      Line(Pick({"cld", "sti", "push cs\n  pop ds", "mov ax, cs\n  mov ds, ax", "push ds"}));
    // Calls in blocks name S<id>_0 .. S<id>_(subs-1), and the loop below defines exactly those
    // labels.
    const int subs = 1 + static_cast<int>(rng_() % 6);
    for (int i = 0, n = 40 + static_cast<int>(rng_() % 400); i < n; ++i)
      Block(subs);
    // The exit comes before the subroutines and data, so control falling through the blocks stops
    // there instead of running into them.
    Line(Pick(
        {"mov ax, 4C00h\n  int 21h", "int 20h", "ret", "mov ah, 4Ch\n  mov al, 1\n  int 21h"}));
    for (int s = 0; s < subs; ++s)
      Subroutine(s);
    Data(2 + rng_() % 14);
    return out_;
  }

 private:
  // Picks one option uniformly, so the list must not be empty. Options with "\n  " inside span
  // several lines, and Line indents only the first.
  std::string Pick(std::initializer_list<const char*> options) {
    const auto* p = options.begin() + rng_() % options.size();
    return *p;
  }
  std::string R16() { return Pick({"ax", "bx", "cx", "dx", "si", "di", "bp"}); }
  std::string R8() { return Pick({"al", "bl", "cl", "dl", "ah", "bh", "ch", "dh"}); }
  std::string Imm16() { return std::to_string(rng_() % 65536); }
  std::string Imm8() { return std::to_string(rng_() % 256); }
  // The program id keeps labels unique among all the programs in one NASM batch, and the counter
  // keeps them unique within a program.
  std::string Label() { return "L" + std::to_string(id_) + "_" + std::to_string(labels_++); }
  std::string DataLabel() {
    return "D" + std::to_string(id_) + "_" + std::to_string(rng_() % dataCount_);
  }
  // Example: a label 0x40 bytes into COM program 7 gives (label - P7 + 256), which is 0x140.
  std::string Abs(const std::string& label) {
    return "(" + label + " - P" + std::to_string(id_) + " + " + std::to_string(base_) + ")";
  }
  void Line(const std::string& text) { out_ += "  " + text + "\n"; }

  // Writes n register or memory instructions, each chosen from 14 forms. Two of the forms read or
  // write a data item through its absolute address.
  void Arithmetic(int n) {
    for (int i = 0; i < n; ++i) {
      switch (rng_() % 14) {
        case 0:
          Line("mov " + R16() + ", " + Imm16());
          break;
        case 1:
          Line("add " + R16() + ", " + R16());
          break;
        case 2:
          Line("sub " + R16() + ", " + Imm8());
          break;
        case 3:
          Line("xor " + R16() + ", " + R16());
          break;
        case 4:
          Line("and " + R8() + ", " + Imm8());
          break;
        case 5:
          Line("or " + R16() + ", " + R16());
          break;
        case 6:
          Line(Pick({"shl", "shr", "sar", "rol", "ror"}) + std::string(" ") + R16() + ", 1");
          break;
        case 7:
          Line(Pick({"inc", "dec", "neg", "not"}) + std::string(" ") + R16());
          break;
        case 8:
          Line(Pick({"mul", "imul", "div"}) + std::string(" ") + Pick({"bx", "cx", "bl", "cl"}));
          break;
        case 9:
          Line("cmp " + R16() + ", " + Imm16());
          break;
        case 10:
          Line("test " + R8() + ", " + Imm8());
          break;
        case 11:
          Line("mov " + R8() + ", " + R8());
          break;
        case 12:
          Line("mov " + R16() + ", [" + Abs(DataLabel()) + "]");
          break;
        default:
          Line("mov [" + Abs(DataLabel()) + "], " + R16());
          break;
      }
    }
  }

  // Writes one of twelve kinds of statement group. Each kind that branches or loops creates its
  // own fresh labels.
  void Block(int subs) {
    switch (rng_() % 12) {
      case 0:
        // DOS function 09h prints the DS:DX string up to '$'. Only text items end in '$', but
        // DataLabel may pick any item.
        Line("mov dx, " + Abs(DataLabel()));
        Line("mov ah, 09h");
        Line("int 21h");
        break;
      case 1:
        Arithmetic(3 + static_cast<int>(rng_() % 6));
        break;
      case 2: {
        const std::string loop = Label();
        // CX gives the count of 1..500 that `loop` decrements.
        Line("mov cx, " + std::to_string(1 + rng_() % 500));
        Line("mov si, " + Abs(DataLabel()));
        Line(loop + ":");
        Line(Pick({"lodsb", "lodsw", "mov al, [si]\n  inc si"}));
        if (rng_() % 4 == 0) {
          Line("add al, " + Imm8());
        } else {
          Line(Pick({"xor al, ah", "and al, 7Fh", "cmp al, 20h"}));
        }
        if (rng_() % 2) Line("stosb");
        Line("loop " + loop);
        break;
      }
      case 3: {
        const std::string skip = Label();
        Line("cmp " + R16() + ", " + Imm16());
        Line(Pick({"je", "jne", "jb", "jae", "jl", "jg", "jz", "jnz", "jc", "jnc"}) +
             std::string(" ") + skip);
        Arithmetic(1 + static_cast<int>(rng_() % 4));
        Line(skip + ":");
        break;
      }
      case 4:
        // Only index values below `subs` are drawn, and all of them are defined after the main
        // blocks.
        Line("call S" + std::to_string(id_) + "_" + std::to_string(rng_() % subs));
        break;
      case 5: {
        static const char* kFunctions[] = {"3Dh", "3Eh", "3Fh", "40h", "42h", "47h",
                                           "4Eh", "4Fh", "1Ah", "19h", "2Ah", "2Ch",
                                           "30h", "0Eh", "3Ch", "41h", "43h", "56h"};
        // DOS functions are chosen from the table in AH, with DX always pointing at a data item.
        // CX and BX are each set half the time.
        Line("mov dx, " + Abs(DataLabel()));
        if (rng_() % 2) Line("mov cx, " + std::to_string(rng_() % 1024));
        if (rng_() % 2) Line("mov bx, " + R16());
        Line("mov ah, " + std::string(kFunctions[rng_() % std::size(kFunctions)]));
        Line("int 21h");
        // Half the time a carry check jumps over an exit with error code 1.
        if (rng_() % 2) {
          const std::string ok = Label();
          Line("jnc " + ok);
          Line("mov ax, 4C01h");
          Line("int 21h");
          Line(ok + ":");
        }
        break;
      }
      case 6:
        Line(Pick({"mov ah, 0Eh\n  mov al, '*'\n  int 10h", "xor ah, ah\n  int 16h",
                   "mov ah, 1\n  int 16h", "mov ah, 2\n  int 1Ah", "mov ax, 3\n  int 10h",
                   "mov ah, 0Fh\n  int 10h"}));
        break;
      case 7:
        Line("mov si, " + Abs(DataLabel()));
        Line("mov di, " + Abs(DataLabel()));
        Line("mov cx, " + std::to_string(1 + rng_() % 200));
        Line(Pick({"rep movsb", "rep movsw", "repne scasb", "repe cmpsb", "rep stosb"}));
        break;
      case 8:
        for (int i = 0, n = 1 + static_cast<int>(rng_() % 4); i < n; ++i)
          Line("push " + R16());
        Arithmetic(1 + static_cast<int>(rng_() % 3));
        for (int i = 0, n = 1 + static_cast<int>(rng_() % 4); i < n; ++i)
          Line("pop " + R16());
        break;
      case 9:
        Line(Pick({"in al, 61h\n  or al, 3\n  out 61h, al", "mov al, 0B6h\n  out 43h, al",
                   "in al, 60h", "mov dx, 3DAh\n  in al, dx",
                   "cli\n  mov al, 20h\n  out 20h, al\n  sti"}));
        break;
      case 10:
        if (rng_() % 3 == 0) {
          Line(std::string(rng_() % 2 ? "les di" : "lds si") + ", [" + Abs(DataLabel()) + "]");
        } else {
          Line(
              Pick({"mov ax, cs\n  mov es, ax", "push ds\n  pop es", "mov ax, 40h\n  mov es, ax"}));
        }
        break;
      default:
        Line("mov bx, " + Abs(DataLabel()));
        Line("mov al, [bx+" + std::to_string(rng_() % 64) + "]");
        Line(Pick({"xlatb", "mov [bx], al", "add [bx+si], al", "mov ax, [bx+di+2]"}));
        break;
    }
  }

  // Half the subroutines set up a BP frame. A third of them also run a block whose calls may reach
  // S<id>_0 .. S<id>_s.
  void Subroutine(int s) {
    Line("S" + std::to_string(id_) + "_" + std::to_string(s) + ":");
    const bool frame = rng_() % 2 == 0;
    if (frame) {
      Line("push bp");
      Line("mov bp, sp");
    }
    Arithmetic(2 + static_cast<int>(rng_() % 10));
    if (rng_() % 3 == 0) Block(1 + s);
    if (frame) Line("pop bp");
    // Both spellings assemble to the same near return, so only the source differs.
    Line(rng_() % 4 ? "ret" : "retn");
  }

  // Defines `items` data labels in sequence and then raises dataCount_, so that later DataLabel
  // calls may refer to them too.
  void Data(unsigned items) {
    for (unsigned i = 0; i < items; ++i) {
      Line("D" + std::to_string(id_) + "_" + std::to_string(dataDefined_++) + ":");
      switch (rng_() % 4) {
        case 0: {
          std::string text = Sentence(rng_, 2 + rng_() % 10);
          // A quote would end NASM's string early, and a '$' would end the DOS 09h print early.
          text.erase(std::remove_if(text.begin(), text.end(),
                                    [](char c) { return c == '\'' || c == '$'; }),
                     text.end());
          Line("db '" + text + "', 13, 10, '$'");
          break;
        }
        case 1: {
          std::string line = "db ";
          for (unsigned k = 0, n = 8 + rng_() % 200; k < n; ++k)
            line += (k ? "," : "") + std::to_string(rng_() % 256);
          Line(line);
          break;
        }
        case 2: {
          std::string line = "dw ";
          for (unsigned k = 0, n = 4 + rng_() % 40; k < n; ++k)
            line += (k ? "," : "") + std::to_string(rng_() % 4096);
          Line(line);
          break;
        }
        default:
          Line("times " + std::to_string(2 + rng_() % 256) + " db 0");
          break;
      }
    }
    dataCount_ = std::max(dataCount_, dataDefined_);
  }

  // A reference, so the writer draws from the caller's generator and must not outlive it.
  std::mt19937& rng_;
  int id_;
  int base_;
  int labels_ = 0;
  unsigned dataDefined_ = 0;
  // Labels D0.. are referred to before the data is written; the program
  // writes at least this many.
  unsigned dataCount_ = 2;
  std::string out_;
};

// Assembles programs in batches: one NASM run writes a table of offsets and
// the programs behind it.
std::vector<Bytes> AssemblePrograms(std::mt19937& rng, int count, const std::vector<bool>& exe,
                                    const fs::path& work) {
  // Each batch of up to 250 programs is one 16-bit flat binary. It begins with n + 1 dword offsets
  // from the start of the file, the last of which is the end label written below. Program i spans
  // table[i]..table[i+1]. With n = 250 the table takes 1004 bytes, so the first program starts at
  // offset 1004.
  std::vector<Bytes> out;
  constexpr int kBatch = 250;
  for (int first = 0; first < count; first += kBatch) {
    const int n = std::min(kBatch, count - first);
    std::string src = "bits 16\n";
    src += "dd ";
    for (int i = 0; i <= n; ++i)
      src += (i ? ", " : "") + std::string("P") + std::to_string(first + i) + " - $$";
    src += "\n";
    for (int i = 0; i < n; ++i)
      src += AsmWriter(rng, first + i, exe[static_cast<size_t>(first + i)]).Program();
    src += "P" + std::to_string(first + n) + ":\n";
    const fs::path asmPath = work / "batch.asm";
    const fs::path binPath = work / "batch.bin";
    // Every batch reuses the same two file names in the work folder and overwrites the previous
    // batch.
    std::ofstream(asmPath) << src;
    const std::string command =
        "nasm -f bin -o '" + binPath.string() + "' '" + asmPath.string() + "'";
    // A failing NASM run ends the whole process, and the work folder is left behind.
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "fp_bench: nasm failed on %s\n", asmPath.c_str());
      std::exit(1);
    }
    std::ifstream in(binPath, std::ios::binary);
    const Bytes bin((std::istreambuf_iterator<char>(in)), {});
    for (int i = 0; i < n; ++i) {
      uint32_t from = 0, to = 0;
      std::memcpy(&from, &bin[4 * static_cast<size_t>(i)], 4);
      std::memcpy(&to, &bin[4 * static_cast<size_t>(i + 1)], 4);
      out.emplace_back(bin.begin() + from, bin.begin() + to);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Judging a program as the file scanner does

struct Window {
  Bytes bytes;
  qmx::scan::ScanKind scanKind = qmx::scan::ScanKind::Any;
  bool excluded = false;  // the EXE exclusion: nothing else is asked
};

// Classifies the file from its first header bytes. It then takes up to 4096 bytes from the entry
// point, falling back to 0 when the entry lies past the end.
Window HeadWindow(const Bytes& file) {
  Window w;
  const auto size = static_cast<uint32_t>(file.size());
  const qmx::scan::FileType type = qmx::scan::ClassifyFile(
      std::span(file).first(std::min<size_t>(qmx::layout::kExeHeaderSize, file.size())), size);
  w.scanKind = qmx::scan::ScanKindOf(type.kind);
  const size_t entry = type.entry < size ? type.entry : 0;
  const size_t head = std::min<size_t>(4096, file.size() - entry);
  w.bytes.assign(file.begin() + static_cast<long>(entry),
                 file.begin() + static_cast<long>(entry + head));
  // Only for an unknown type read from offset 0 with a full 4096-byte head is the tail added. For
  // files under 8192 bytes it starts at 4096 so that head and tail do not overlap. A 6000-byte
  // file gives a 6000-byte window, and a 20000-byte file gives head plus bytes 15904..19999, which
  // is 8192 bytes.
  if (type.entry == 0 && w.scanKind == qmx::scan::ScanKind::Any && head == 4096) {
    const size_t tailFrom = file.size() < 8192 ? 4096 : file.size() - 4096;
    w.bytes.insert(w.bytes.end(), file.begin() + static_cast<long>(tailFrom), file.end());
  }
  w.excluded = w.scanKind == qmx::scan::ScanKind::Exe && qmx::scan::HasExeExclusion(w.bytes);
  return w;
}

// Scans the whole file, not the window, in 4096-byte windows that start 4064 bytes apart. Any
// match of up to 33 bytes therefore lies whole in one window. A 10000-byte file is scanned at 0,
// 4064 and 8128, the last window being 1872 bytes. An empty file returns false.
bool FullPassFinds(const SignatureDatabase& db, const Bytes& file, qmx::scan::ScanKind scanKind) {
  std::string name;
  for (size_t start = 0; start < file.size(); start += 4096 - 32) {
    const size_t length = std::min<size_t>(4096, file.size() - start);
    if (qmx::scan::MatchSignaturesAnywhere(db, std::span(file).subspan(start, length), name,
                                           scanKind))
      return true;
    // Stops once a window reaches the end of the file, so no extra short window is scanned.
    if (start + length == file.size()) break;
  }
  return false;
}

// Windows that begin with this entry code are left alone by every detector.
constexpr std::array<uint8_t, 16> kDetectorsExcludedEntry = {
    0x50, 0x53, 0x51, 0x52, 0x1E, 0x06, 0x0E, 0x1F, 0x8B, 0x1E, 0x24, 0x00, 0x8E, 0x06, 0x22, 0x00};

struct Detector {
  const char* name;
  int (*run)(std::span<const uint8_t>);
  int gate;  // 0 none, 14/19 minimum window, -1 EXE only, -2 not EXE
};
// The fifteen detectors, in the same order as the benchmark's table.
const Detector kDetectors[] = {
    {"Flip", qmx::scan::DetectFlip, 14},
    {"Maltese-Amoeba", qmx::scan::DetectMalteseAmoeba, 0},
    {"Ontario-3", qmx::scan::DetectOntario3, 0},
    {"Necro", qmx::scan::DetectNecro, 19},
    {"Tequila", qmx::scan::DetectTequila, -1},
    {"Involuntary", qmx::scan::DetectInvoluntary, -1},
    {"Starship", qmx::scan::DetectStarship, 0},
    {"Phoenix", qmx::scan::DetectPhoenix, 0},
    {"Haifa", qmx::scan::DetectHaifa, 0},
    {"PC Flu", qmx::scan::DetectPcFlu, 0},
    {"VxPx-like", qmx::scan::DetectVxPx, -2},
    {"MtE-based", qmx::scan::DetectMte, 0},
    {"Tremor", qmx::scan::DetectTremor, 0},
    {"SatanBug", qmx::scan::DetectSatanBug, 0},
    {"DSME-based", qmx::scan::DetectDsme, 0},
};

struct Row {
  std::string label;
  // Given the whole file and its window, it says whether this row counts the file. The two summary
  // rows have no function, and main never calls them.
  std::function<bool(const Bytes& file, const Window& w)> fires;
};

}  // namespace

int main(int argc, char** argv) {
  int files = 20000;
  uint32_t seed = 1993;
  std::vector<std::string> lists;
  std::string writeDir;
  std::string only;  // one corpus kind alone
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--files" && i + 1 < argc) {
      // A count that does not parse gives 0, which is raised to 1.
      files = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--list" && i + 1 < argc) {
      lists.push_back(argv[++i]);
    } else if (arg == "--write" && i + 1 < argc) {
      writeDir = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      // An unknown option, or an option missing its value, ends with status 2.
      std::fprintf(
          stderr,
          "usage: fp_bench [--files N] [--list FILE]... [--write DIR] [--seed S] [--only KIND]\n");
      return 2;
    }
  }

  // The databases, one per record kind, each indexed on its own.
  SignatureDatabase builtIn = SignatureDatabase::BuiltIn();
  std::vector<qmx::scan::SignatureListText> texts;
  for (const std::string& path : lists) {
    // Each list is read whole as bytes. A list that cannot be opened ends the run with status 1.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "fp_bench: cannot read %s\n", path.c_str());
      return 1;
    }
    std::ostringstream content;
    content << in.rdbuf();
    texts.push_back({path, content.str()});
  }
  const qmx::scan::SignatureListChoice choice =
      qmx::scan::ChooseSignatureListRecords(texts, builtIn);
  // Separate databases, each holding only fixed or only masked records, let each record kind be
  // counted on its own.
  const auto fixedTable = builtIn.FixedTable();
  const auto maskedTable = builtIn.MaskedTable();
  SignatureDatabase builtInFixed({fixedTable.begin(), fixedTable.end()}, {});
  SignatureDatabase builtInMasked({}, {maskedTable.begin(), maskedTable.end()});
  SignatureDatabase listFixed(choice.fixed, {});
  SignatureDatabase listMasked({}, choice.masked);
  SignatureDatabase all = SignatureDatabase::BuiltIn();
  (void)all.AppendList(choice.fixed, choice.masked);  // not indexed yet: the list is taken
  // Init runs only after every table is in place, including the appended lists of `all`.
  for (SignatureDatabase* db : {&builtInFixed, &builtInMasked, &listFixed, &listMasked, &all})
    db->Init();
  std::printf("tables: built-in %zu fixed + %zu masked; lists add %zu fixed + %zu masked\n",
              fixedTable.size(), maskedTable.size(), choice.fixed.size(), choice.masked.size());

  // Names the signature rows found, with how many files each.
  std::map<std::string, int> namesFound;
  // Returns one closure per database. The databases and namesFound are locals of main that outlive
  // every row. A database with no records, as the list rows have without --list, never fires.
  const auto matches = [&namesFound](const SignatureDatabase& db) {
    return [&db, &namesFound](const Bytes&, const Window& w) {
      std::string name;
      if (w.excluded || db.FixedCount() + db.MaskedCount() == 0 ||
          qmx::scan::MatchSignatures(db, w.bytes, name, w.scanKind) != 1) {
        return false;
      }
      // The same file can add to a name twice when two rows find it.
      ++namesFound[name];
      return true;
    };
  };
  std::vector<Row> rows = {
      {"signatures: built-in fixed", matches(builtInFixed)},
      {"signatures: built-in masked", matches(builtInMasked)},
      {"signatures: list fixed", matches(listFixed)},
      {"signatures: list masked", matches(listMasked)},
      {"signatures, full pass (-C), all",
       [&all](const Bytes& file, const Window& w) { return FullPassFinds(all, file, w.scanKind); }},
  };
  for (const Detector& d : kDetectors) {
    // Captures an element of the static array, which lives for the whole run. A file is asked only
    // when it is over 1024 bytes, its window has at least 10 bytes, and the window does not start
    // with the 16 entry bytes above.
    rows.push_back({std::string("detector: ") + d.name, [&d](const Bytes& file, const Window& w) {
                      if (w.excluded || file.size() <= 1024 || w.bytes.size() < 10) return false;
                      if (std::equal(kDetectorsExcludedEntry.begin(), kDetectorsExcludedEntry.end(),
                                     w.bytes.begin(),
                                     w.bytes.begin() + std::min<size_t>(16, w.bytes.size())) &&
                          w.bytes.size() >= 16) {
                        return false;
                      }
                      const bool exe = w.scanKind == qmx::scan::ScanKind::Exe;
                      // Example: Necro's gate of 19 skips an 18-byte window, and VxPx is never
                      // asked on an EXE.
                      if ((d.gate > 0 && w.bytes.size() < static_cast<size_t>(d.gate)) ||
                          (d.gate == -1 && !exe) || (d.gate == -2 && exe)) {
                        return false;
                      }
                      return d.run(w.bytes) == 1;
                    }});
  }
  rows.push_back({"heuristic (-G)", [](const Bytes&, const Window& w) {
                    return !w.excluded && qmx::scan::HeuristicCheck("", w.bytes) == 1;
                  }});
  // Whether a default run (no -C, no -G) would report the file at all.
  const size_t defaultRows = rows.size();
  rows.push_back({"any finding, default run", nullptr});
  rows.push_back({"any finding, -C -G", nullptr});

  const char* kinds[] = {"random", "zlib", "text", "nasm"};
  std::vector<std::vector<int>> counts(rows.size(), std::vector<int>(4, 0));
  // The process id keeps parallel runs apart. The folder is removed after all kinds are done.
  const fs::path work = fs::temp_directory_path() / ("fp_bench." + std::to_string(::getpid()));
  fs::create_directories(work);
  std::vector<Bytes> codeSamples;
  const auto t0 = std::chrono::steady_clock::now();
  for (int kind = 0; kind < 4; ++kind) {
    if (!only.empty() && only != kinds[kind]) continue;
    // Each kind has its own generator seeded from seed + kind, so a kind's files are the same with
    // or without --only.
    std::mt19937 rng(seed + static_cast<uint32_t>(kind));
    std::vector<bool> exe(static_cast<size_t>(files));
    // Odd indices are EXE files. With an odd count there is one more COM than EXE.
    for (int i = 0; i < files; ++i)
      exe[static_cast<size_t>(i)] = i % 2 == 1;
    std::vector<Bytes> nasmBodies;
    // All NASM programs are assembled before the loop. A COM is used as it is, and an EXE is
    // wrapped in the header. Its base of 0 matches an entry at the first byte behind that header.
    if (kind == 3) nasmBodies = AssemblePrograms(rng, files, exe, work);
    if (kind == 1) {
      // Code to pack: a few assembled programs.
      codeSamples = AssemblePrograms(rng, 100, std::vector<bool>(100, false), work);
    }
    for (int i = 0; i < files; ++i) {
      const bool isExe = exe[static_cast<size_t>(i)];
      Bytes file;
      switch (kind) {
        case 0:
          file = RandomProgram(rng, isExe);
          break;
        case 1:
          file = ZlibProgram(rng, isExe, codeSamples);
          break;
        case 2:
          file = TextProgram(rng, isExe);
          break;
        default:
          file =
              isExe ? Exe(nasmBodies[static_cast<size_t>(i)]) : nasmBodies[static_cast<size_t>(i)];
          break;
      }
      // Computed once per file and shared by every row.
      const Window w = HeadWindow(file);
      bool anyDefault = false;
      bool anyAll = false;
      for (size_t r = 0; r < defaultRows; ++r) {
        if (!rows[r].fires(file, w)) continue;
        ++counts[r][static_cast<size_t>(kind)];
        // Rows whose label starts with "heuristic" or contains "-C" count only toward the -C -G
        // total. Renaming a label changes which total it feeds.
        const bool optional = rows[r].label.rfind("heuristic", 0) == 0 ||
                              rows[r].label.find("-C") != std::string::npos;
        if (!optional) anyDefault = true;
        anyAll = true;
      }
      // A bool adds 0 or 1.
      counts[defaultRows][static_cast<size_t>(kind)] += anyDefault;
      counts[defaultRows + 1][static_cast<size_t>(kind)] += anyAll;
      if (!writeDir.empty()) {
        // Files are grouped by thousands. File 12345 of the nasm kind goes to nasm/12/P12345.EXE
        // or .COM.
        const fs::path dir = fs::path(writeDir) / kinds[kind] / std::to_string(i / 1000);
        fs::create_directories(dir);
        char name[32];
        std::snprintf(name, sizeof name, "P%05d.%s", i, isExe ? "EXE" : "COM");
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<long>(file.size()));
      }
    }
  }
  fs::remove_all(work);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::printf("\nfiles that fire, of %d per kind (half COM, half EXE); %.0f s\n\n", files, seconds);
  std::printf("%-34s", "detector / record kind");
  for (const char* k : kinds)
    std::printf(" %16s", k);
  std::printf("\n");
  for (size_t r = 0; r < rows.size(); ++r) {
    std::printf("%-34s", rows[r].label.c_str());
    for (int k = 0; k < 4; ++k) {
      const int n = counts[r][static_cast<size_t>(k)];
      // The percentage is of the files per kind. For example, 3 of 20,000 prints 0.015%. Kinds
      // skipped by --only show 0.
      std::printf(" %7d (%5.3f%%)", n, 100.0 * n / files);
    }
    std::printf("\n");
  }
  // Only signature rows add names, and they list each name with how many times rows found it.
  if (!namesFound.empty()) {
    std::printf("\nsignatures found in the entry windows:");
    for (const auto& [name, n] : namesFound)
      std::printf(" \"%s\" %d;", name.c_str(), n);
    std::printf("\n");
  }
  return 0;
}
