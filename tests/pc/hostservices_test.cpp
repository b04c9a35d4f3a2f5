// The small host services the layers above pc/ use instead of the host's own
// calls: a whole file read-only, threads with signals blocked, a library
// loaded at run time, and an output that keeps nothing.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "pc/host.h"
#include "pc/hostlibrary.h"
#include "pc/hostmap.h"
#include "pc/hostthreads.h"
#include "support/fakes.h"

namespace qmx::pc {
namespace {

using test::TempDir;

// Bytes that differ from page to page and from zero, so a page dropped to
// zeros or read from the wrong place shows.
std::string Pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>(1 + (i * 7 + i / 4096) % 251);
  return out;
}

std::string Text(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(HostFileImageTest, ARegularFileIsMappedAnythingElseIsRead) {
  TempDir dir;
  const std::string big = Pattern(5 * 4096 + 123);
  const std::string bigPath = dir.Write("big.bin", big).string();
  const std::string emptyPath = dir.Write("empty.bin", "").string();
  struct Case {
    std::string path;
    bool opens, mapped;
    std::string bytes;
  } cases[] = {
      {bigPath, true, true, big},
      {emptyPath, true, false, ""},  // nothing to map: read, and empty
      {"/dev/null", true, false, ""},
      {dir.path().string(), false, false, ""},  // a directory cannot be read
      {(dir.path() / "missing").string(), false, false, ""},
  };
  for (const Case& c : cases) {
    HostFileImage image;
    ASSERT_EQ(image.Open(c.path), c.opens) << c.path;
    if (!c.opens) continue;
    EXPECT_EQ(image.Mapped(), c.mapped) << c.path;
    EXPECT_EQ(Text(image.Bytes()), c.bytes) << c.path;
  }
}

// Kilobytes of the mapping that starts at `start` which the process holds
// (its Rss line in /proc/self/smaps); -1 when there is no such mapping.
long ResidentKb(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  char key[32];
  std::snprintf(key, sizeof key, "%lx-", reinterpret_cast<unsigned long>(start));
  bool inMapping = false;
  for (std::string line; std::getline(smaps, line);) {
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      inMapping = line.rfind(key, 0) == 0;
    } else if (inMapping && line.rfind("Rss:", 0) == 0) {
      return std::stol(line.substr(4));
    }
  }
  return -1;
}

// A piece given back drops the whole pages inside it from the process and
// keeps a page it shares with the next piece; the bytes read the same after.
TEST(HostFileImageTest, ReleaseDropsOnlyWholePagesInsideThePiece) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const long pageKb = static_cast<long>(page / 1024);
  TempDir dir;
  const std::string bytes = Pattern(6 * page + 77);  // seven pages, the last one partly
  HostFileImage image;
  ASSERT_TRUE(image.Open(dir.Write("piece.bin", bytes).string()));
  ASSERT_TRUE(image.Mapped());
  const void* start = image.Bytes().data();
  ASSERT_EQ(Text(image.Bytes()), bytes);  // every page touched
  ASSERT_EQ(ResidentKb(start), 7 * pageKb);

  struct Step {
    size_t offset, length;
    long residentPages;
  } steps[] = {
      {0, page + 100, 6},           // page 0; page 1 is shared with what follows
      {page + 100, page, 6},        // inside pages 1 and 2, neither whole
      {page, 2 * page, 4},          // pages 1 and 2
      {3 * page - 1, page + 2, 3},  // page 3, and a byte of each neighbour
      {0, bytes.size(), 1},         // all but the last, partial page
  };
  for (const Step& s : steps) {
    image.Release(s.offset, s.length);
    EXPECT_EQ(ResidentKb(start), s.residentPages * pageKb) << s.offset << "+" << s.length;
  }
  EXPECT_EQ(Text(image.Bytes()), bytes);
}

TEST(HostFileImageTest, ANamedPipeIsReadWhole) {
  TempDir dir;
  const std::string bytes = Pattern(3 * 4096 + 5);
  const std::string fifo = (dir.path() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "wb");
    if (!out) return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  });
  HostFileImage image;
  const bool opened = image.Open(fifo);
  writer.join();
  ASSERT_TRUE(opened);
  EXPECT_FALSE(image.Mapped());
  EXPECT_EQ(Text(image.Bytes()), bytes);
}

bool Blocked(const sigset_t& mask, std::initializer_list<int> signals) {
  for (int s : signals)
    if (sigismember(&mask, s) != 1) return false;
  return true;
}

TEST(HostThreadsTest, ThreadsRunWithEverySignalBlockedAndTheCallerKeepsItsMask) {
  // The caller blocks SIGUSR1 alone; that is what it has afterwards.
  sigset_t own, saved;
  sigemptyset(&own);
  sigaddset(&own, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &own, &saved), 0);

  std::mutex lock;
  std::vector<bool> blocked;
  std::vector<std::thread> threads = StartThreadsWithoutSignals(3, [&] {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::lock_guard<std::mutex> guard(lock);
    blocked.push_back(
        Blocked(mask, {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCHLD, SIGPIPE}));
  });
  EXPECT_EQ(threads.size(), 3u);
  for (std::thread& t : threads)
    t.join();

  sigset_t after;
  pthread_sigmask(SIG_SETMASK, &saved, &after);
  EXPECT_TRUE(Blocked(after, {SIGUSR1}));
  EXPECT_EQ(sigismember(&after, SIGINT), 0);
  EXPECT_EQ(sigismember(&after, SIGTERM), 0);
  EXPECT_EQ(blocked, std::vector<bool>(3, true));

  EXPECT_TRUE(StartThreadsWithoutSignals(0, [] {}).empty());
}

TEST(HostThreadsTest, OnlineProcessorsAreThoseTheHostCounts) {
  EXPECT_GE(OnlineProcessors(), 1u);
  if (const unsigned counted = std::thread::hardware_concurrency(); counted > 0) {
    EXPECT_EQ(OnlineProcessors(), counted);
  }
}

TEST(HostLibraryTest, SymbolsOfALoadedLibraryAreCalledAndMissingOnesAreNull) {
  const HostLibrary c("libc.so.6");
  ASSERT_TRUE(c.Loaded());
  const auto length = reinterpret_cast<size_t (*)(const char*)>(c.Symbol("strlen"));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("sixteen"), 7u);
  EXPECT_EQ(c.Symbol("qmx_no_such_function"), nullptr);

  const HostLibrary missing("libqmx-no-such-library.so.0");
  EXPECT_FALSE(missing.Loaded());
  EXPECT_EQ(missing.Symbol("strlen"), nullptr);
}

TEST(NullOutputTest, TakesEveryWriteAndIsOneStream) {
  std::FILE* out = NullOutput();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(NullOutput(), out);
  const std::string block = Pattern(1 << 20);
  EXPECT_EQ(std::fwrite(block.data(), 1, block.size(), out), block.size());
  EXPECT_EQ(std::fflush(out), 0);
  EXPECT_EQ(std::ferror(out), 0);
}

}  // namespace
}  // namespace qmx::pc
