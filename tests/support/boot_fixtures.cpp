/*
 * Builds disk images for the boot record tests by running host disk tools on image files and
 * patching single sectors, and drives a QEMU PC over its monitor socket. Tools are located with
 * FindTool and run through RunTool, and the disk makers call them in sequence, stopping at the
 * first one that fails. QemuPc forks QEMU and connects to its monitor, and every later query goes
 * through Command, which waits for the next prompt. Memory saves physical memory to a numbered
 * file in the work directory, and Screen and WaitForText read text video memory through it. The
 * destructor asks QEMU to quit and kills it only if it lingers.
 */
#include "boot_fixtures.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fakes.h"
#include "layout/sector.h"
#include "programs.h"

namespace qmx::test {

std::string FindTool(const std::string& name) {
  // PATH is searched first, so its copy of a tool wins over the appended sbin and bin directories;
  // an unset PATH leaves just those.
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    // An empty entry, as from "::" or a leading colon, is skipped rather than taken as the current
    // directory.
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

ProcessResult RunTool(const std::string& name, const std::vector<std::string>& args,
                      const std::string& input) {
  std::vector<std::string> argv{FindTool(name)};
  // A missing tool gives a result holding only the message, and no process is started.
  if (argv[0].empty()) {
    ProcessResult missing;
    missing.err = name + " is not installed";
    return missing;
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, "", {}, 60, input);
}

SectorBytes ReadImageSector(const std::filesystem::path& image, uint64_t lba) {
  // The array is zero-initialised, so a short read past the end of the image leaves the unread
  // tail zero while the test is marked failed.
  SectorBytes sector{};
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(lba * layout::kSectorSize));
  in.read(reinterpret_cast<char*>(sector.data()), sector.size());
  if (in.gcount() != static_cast<std::streamsize>(sector.size()))
    ADD_FAILURE() << "cannot read sector " << lba << " of " << image;
  return sector;
}

void WriteImageSector(const std::filesystem::path& image, uint64_t lba, const SectorBytes& sector) {
  // Opening for both reading and writing keeps the rest of the image, but the file must already
  // exist.
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(lba * layout::kSectorSize));
  out.write(reinterpret_cast<const char*>(sector.data()), sector.size());
  if (!out) ADD_FAILURE() << "cannot write sector " << lba << " of " << image;
}

void MakeZeroImage(const std::filesystem::path& image, uint64_t bytes) {
  { std::ofstream create(image, std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file(image, bytes);
}

bool MakeFatPartitionDisk(const std::filesystem::path& image, std::string& error,
                          int hiddenSectors) {
  // 32 MiB is 65536 sectors, room for the partition's 63 + 32067 sectors.
  MakeZeroImage(image, 32u << 20);
  const std::string script = "label: dos\nstart=" + std::to_string(kTestPartitionStart) +
                             ", size=" + std::to_string(kTestPartitionSectors) +
                             ", type=6, bootable\n";
  ProcessResult r = RunTool("sfdisk", {"--quiet", image.string()}, script);
  if (r.exitCode != 0) {
    error = "sfdisk: " + r.out + r.err;
    return false;
  }
  // -s 4 sets 4 sectors per cluster, and --offset places the file system at the partition's first
  // sector.
  std::vector<std::string> args{"--offset", std::to_string(kTestPartitionStart), "-s", "4"};
  if (hiddenSectors >= 0) args.insert(args.end(), {"-h", std::to_string(hiddenSectors)});
  // The size is given in KiB blocks.
  args.insert(args.end(), {image.string(), std::to_string(kTestPartitionSectors / 2)});
  r = RunTool("mkfs.fat", args);
  if (r.exitCode != 0) {
    error = "mkfs.fat: " + r.out + r.err;
    return false;
  }
  return true;
}

bool MakeInfectedModernDisk(const std::filesystem::path& image, std::string& error) {
  const std::filesystem::path eicar = image.parent_path() / "EICAR.COM";
  std::ofstream(eicar, std::ios::binary) << kEicarFile;
  const std::string raw = image.string();
  // The offset in mcopy's image name is 2048 * 512 = 1048576 bytes, the partition start given to
  // sfdisk and mkfs.fat.
  const struct {
    const char* tool;
    std::vector<std::string> args;
    std::string input;
  } steps[] = {
      {"truncate", {"-s", "20M", raw}, ""},
      {"sfdisk", {"--quiet", raw}, "label: dos\nstart=2048,type=6\n"},
      {"mkfs.fat", {"-F", "16", "--offset", "2048", raw}, ""},
      {"mcopy", {"-i", raw + "@@1048576", eicar.string(), "::EICAR.COM"}, ""},
  };
  for (const auto& step : steps) {
    const ProcessResult r = RunTool(step.tool, step.args, step.input);
    if (r.exitCode != 0) {
      error = std::string(step.tool) + ": " + r.out + r.err;
      return false;
    }
  }
  // The record is planted after every tool has run, so the table sfdisk wrote stays in place and
  // only the bytes from 0x40 on are replaced.
  SectorBytes mbr = ReadImageSector(image, 0);
  std::copy(kEicarRecord.begin(), kEicarRecord.end(), mbr.begin() + 0x40);
  WriteImageSector(image, 0, mbr);
  return true;
}

QemuPc::QemuPc(const std::filesystem::path& workDir, const std::vector<std::string>& driveArgs)
    : dir_(workDir) {
  const std::string qemu = FindTool("qemu-system-i386");
  // Without QEMU both pid_ and monitor_ stay -1, so Started() is false and the destructor does
  // nothing.
  if (qemu.empty()) return;
  const std::filesystem::path socketPath = dir_ / "monitor.sock";
  // -snapshot keeps the guest's writes out of the drive images, and the monitor listens on a
  // socket in the work directory without waiting for a client.
  std::vector<std::string> argv{qemu,       "-display",
                                "none",     "-nic",
                                "none",     "-snapshot",
                                "-m",       "16",
                                "-monitor", "unix:" + socketPath.string() + ",server,nowait"};
  argv.insert(argv.end(), driveArgs.begin(), driveArgs.end());
  const std::string log = (dir_ / "qemu.log").string();

  pid_ = fork();
  if (pid_ == 0) {
    // In the child, standard input comes from /dev/null and both output streams go to the log,
    // which the start-up failure message prints.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, which is why FindTool's full path sits in args[0]; if exec
    // fails, _exit skips the parent's exit handlers.
    execv(args[0], args.data());
    _exit(127);
  }
  if (pid_ < 0) return;

  // QEMU creates the socket during start-up; try for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      monitor_ = fd;
      break;
    }
    ::close(fd);
    // Reaping an early exit here stops the loop from waiting ten seconds on a QEMU that is gone,
    // and pid_ = -1 keeps the destructor from waiting on it.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "QEMU ended at start-up: " << ReadHostFile(log);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (monitor_ < 0) {
    ADD_FAILURE() << "QEMU monitor did not come up";
    return;
  }
  // Reading up to the first prompt leaves the socket empty, so the next command's answer starts
  // with its own output.
  Command("");  // the greeting and first prompt
}

QemuPc::~QemuPc() {
  if (monitor_ >= 0) {
    // QEMU drops a command whose connection is already gone, so wait for it
    // to close the monitor as it quits.
    const char quit[] = "quit\n";
    // EOF is awaited only after a complete write: up to 50 polls of 100 ms, about 5 s, ending when
    // read gives 0 or an error.
    if (::write(monitor_, quit, sizeof quit - 1) == sizeof quit - 1) {
      for (int i = 0; i < 50; ++i) {
        pollfd fd{monitor_, POLLIN, 0};
        char buffer[256];
        if (poll(&fd, 1, 100) > 0 && ::read(monitor_, buffer, sizeof buffer) <= 0) break;
      }
    }
    ::close(monitor_);
  }
  // pid_ is -1 when no process was forked or it has already been reaped.
  if (pid_ <= 0) return;
  // QEMU gets 250 * 20 ms = 5 s to exit after quit before SIGKILL, and the blocking waitpid then
  // reaps it.
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

// Sends one monitor command and reads its answer up to the next prompt, so a
// memory dump is complete when this returns.
std::string QemuPc::Command(const std::string& line) {
  if (monitor_ < 0) return "";
  if (!line.empty()) {
    const std::string text = line + "\n";
    if (::write(monitor_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The prompt may arrive split across reads, so the whole answer so far is searched each time;
  // EOF or a read error ends the loop early with what was read.
  while (answer.find("(qemu) ") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no answer from the QEMU monitor to '" << line << "'";
      break;
    }
    pollfd fd{monitor_, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(monitor_, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer;
}

std::vector<uint8_t> QemuPc::Memory(uint32_t address, uint32_t length) {
  // Each call uses a new file name from dumps_, so a file left over from an earlier dump is never
  // read as this one's.
  const std::filesystem::path file = dir_ / ("dump" + std::to_string(dumps_++) + ".bin");
  // The monitor reads an unquoted "/" as a division, so the name is quoted.
  Command("pmemsave " + std::to_string(address) + " " + std::to_string(length) + " \"" +
          file.string() + "\"");
  // A failed pmemsave leaves no file and yields an empty vector; removal takes an error code so
  // that a missing file does not throw.
  const std::string bytes = std::filesystem::exists(file) ? ReadHostFile(file) : std::string();
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<std::string> QemuPc::Screen() {
  // Each cell pairs a character with its attribute, so cell (row, column) has its character at
  // (row * 80 + column) * 2; row 1, column 0 is byte 160.
  const std::vector<uint8_t> video = Memory(0xB8000, 80 * 25 * 2);
  std::vector<std::string> rows;
  if (video.size() != 80 * 25 * 2) return rows;
  for (int row = 0; row < 25; ++row) {
    std::string text;
    for (int column = 0; column < 80; ++column)
      text += static_cast<char>(video[(row * 80 + column) * 2]);
    // The length 2 makes the NUL part of the set. A row of only blanks gives npos, and npos + 1
    // wraps to 0, emptying the row.
    text.erase(text.find_last_not_of(" \0", std::string::npos, 2) + 1);
    rows.push_back(text);
  }
  return rows;
}

std::vector<std::string> QemuPc::WaitForText(const std::string& text, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::string> screen;
  // The screen is read once before the deadline is checked, so a zero timeout still gives one
  // screen; an unstarted PC gives an empty one.
  while (Started()) {
    screen = Screen();
    for (const std::string& row : screen)
      if (row.find(text) != std::string::npos) return screen;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return screen;
}

std::string ScreenText(const std::vector<std::string>& screen) {
  std::string text;
  for (const std::string& row : screen)
    if (!row.empty()) text += "  |" + row + "\n";
  return text;
}

}  // namespace qmx::test
