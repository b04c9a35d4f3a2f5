// "Look for MBR" against dd: the whole neramond program on a pseudo-terminal,
// driven by keys as a person types them, searches a disk image whose MBR a
// virus copied into its very last sector; in the same run dd reads the same
// image to /dev/null. The search reads every track of the disk, so its speed
// is the image size over the time from the key that starts it to the
// partition table of the find on the screen.
//
//   search_bench [IMAGE]
//
// Without IMAGE a 2 GiB sparse image (261 cylinders of 255 heads and 63
// sectors) is made in a temporary directory with sfdisk and mkfs.fat. Each
// side runs three times after one dd to warm the page cache; the best times
// count. Exit code 0 when the search reaches at least half of dd's speed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a command to its end, output discarded; its exit code.
int Run(const std::vector<std::string>& argv, const std::string& input = "") {
  int in[2];
  if (pipe(in) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) std::perror("write");
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr uint64_t kCylinder = 255 * 63;

bool MakeImage(const std::filesystem::path& image) {
  constexpr uint64_t kCylinders = 261;
  { std::ofstream create(image, std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file(image, kCylinders * kCylinder * 512);
  if (Run({"sfdisk", "--quiet", image.string()},
          "label: dos\nstart=63, size=32067, type=6, bootable\n") != 0)
    return false;
  if (Run({"mkfs.fat", "-F", "16", "--offset", "63", "-s", "4", image.string(), "16000"}) != 0)
    return false;
  // The MBR's copy in the last sector of the disk.
  std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
  std::array<char, 512> mbr{};
  f.read(mbr.data(), mbr.size());
  f.seekp(static_cast<std::streamoff>((kCylinders * kCylinder - 1) * 512));
  f.write(mbr.data(), mbr.size());
  return static_cast<bool>(f);
}

double TimeDd(const std::filesystem::path& image) {
  const auto start = Clock::now();
  if (Run({"dd", "if=" + image.string(), "of=/dev/null", "bs=1M"}) != 0) return -1;
  return Since(start);
}

// One neramond on a terminal of 80 x 25: keys are typed once the screen
// shows what they answer.
class Terminal {
 public:
  Terminal(const std::string& program, const std::filesystem::path& image) {
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      setenv("TERM", "xterm", 1);
      setenv("LANG", "C.UTF-8", 1);
      const std::string disk = "80=" + image.string();
      execl(program.c_str(), program.c_str(), "--no-journal", "--disk", disk.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      Drain(0.2);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  // Reads until `text` has come after what was seen so far; false after `seconds`.
  bool WaitFor(const std::string& text, double seconds) {
    const auto start = Clock::now();
    for (;;) {
      const size_t at = output_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (Since(start) > seconds || !Read(100)) return false;
    }
  }
  void Type(const std::string& keys) {
    // The program empties the keyboard before it reads a key: give it a
    // moment to reach the read.
    usleep(50 * 1000);
    if (write(master_, keys.data(), keys.size()) < 0) std::perror("write");
  }
  // The last key typed, at once.
  bool TypeNow(const std::string& keys) { return write(master_, keys.data(), keys.size()) >= 0; }
  size_t Bytes() const { return output_.size(); }

 private:
  bool Read(int milliseconds) {
    struct pollfd p {
      master_, POLLIN, 0
    };
    if (poll(&p, 1, milliseconds) <= 0) return true;
    char buffer[65536];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  void Drain(double seconds) {
    const auto start = Clock::now();
    while (Since(start) < seconds && Read(20)) {
    }
  }
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  size_t seen_ = 0;
};

// The time from the key that starts "Look for MBR" to the find's table; and
// the bytes the terminal got meanwhile.
double TimeSearch(const std::string& program, const std::filesystem::path& image, size_t& bytes) {
  Terminal t(program, image);
  if (!t.WaitFor("[ MAIN MENU ]", 10)) return -1;
  t.Type("P");
  if (!t.WaitFor("RECORD OPS ]", 10)) return -1;
  usleep(50 * 1000);
  const size_t before = t.Bytes();
  const auto start = Clock::now();
  if (!t.TypeNow("L") || !t.WaitFor("[ PARTITION TABLE ]", 600)) return -1;
  bytes = t.Bytes() - before;
  return Since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = QMX_NERAMOND;
  std::filesystem::path image;
  std::filesystem::path work;
  if (argc > 1) {
    image = argv[1];
  } else {
    char pattern[] = "/tmp/search_bench.XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      return 2;
    }
    work = pattern;
    image = work / "disk.img";
    if (!MakeImage(image)) {
      std::fprintf(stderr, "could not make the image (sfdisk and mkfs.fat are needed)\n");
      return 2;
    }
  }
  const double megabytes = static_cast<double>(std::filesystem::file_size(image)) / 1e6;
  std::printf("image: %s, %.0f MB\n", image.c_str(), megabytes);
  TimeDd(image);  // the page cache warmed for both

  double dd = 1e9, search = 1e9;
  size_t bytes = 0;
  for (int run = 0; run < 3; ++run) {
    const double d = TimeDd(image);
    size_t b = 0;
    const double s = TimeSearch(program, image, b);
    if (d < 0 || s < 0) {
      std::fprintf(stderr, "run %d failed (dd %.3f s, search %.3f s)\n", run + 1, d, s);
      return 2;
    }
    std::printf("run %d: dd %.3f s, search %.3f s (%zu bytes to the terminal)\n", run + 1, d, s, b);
    dd = std::min(dd, d);
    if (s < search) {
      search = s;
      bytes = b;
    }
  }
  const double ratio = dd / search;
  std::printf("dd:     %8.0f MB/s (%.3f s)\n", megabytes / dd, dd);
  std::printf("search: %8.0f MB/s (%.3f s, %zu bytes to the terminal)\n", megabytes / search,
              search, bytes);
  std::printf("search / dd speed: %.2f (target at least 0.50)\n", ratio);
  if (!work.empty()) std::filesystem::remove_all(work);
  return ratio >= 0.5 ? 0 : 1;
}
