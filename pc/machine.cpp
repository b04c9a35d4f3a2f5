#include "pc/machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "pc/doserror.h"
#include "pc/host.h"
#include "pc/hostpath.h"

extern char** environ;

namespace qmx::pc {
namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string HostDirectoryOf(const std::string& file) {
  const std::string full = NormalizeHostPath(file);
  const size_t slash = full.rfind('/');
  return slash == 0 ? "/" : full.substr(0, slash);
}

// value: "X=DIR[,removable|,network|,cdrom]"; relative DIRs are taken from base.
bool ParseDrive(std::string_view value, const std::string& base, MachineConfig& config,
                std::string& error) {
  if (value.size() < 3 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0]))) {
    error = "--drive wants X=DIRECTORY[,removable|,network|,cdrom], not \"" + std::string(value) + "\"";
    return false;
  }
  DriveMount mount;
  mount.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  std::string dir(value.substr(2));
  static const std::pair<const char*, DriveKind> kKinds[] = {{",removable", DriveKind::Removable},
                                                             {",network", DriveKind::Network},
                                                             {",cdrom", DriveKind::CdRom},
                                                             {",fixed", DriveKind::Fixed}};
  for (const auto& [suffix, kind] : kKinds) {
    if (EndsWith(dir, suffix)) {
      mount.kind = kind;
      dir.resize(dir.size() - std::string_view(suffix).size());
      break;
    }
  }
  if (dir.empty()) {
    error = "--drive " + std::string(value) + ": no directory given";
    return false;
  }
  mount.hostRoot = dir[0] == '/' ? NormalizeHostPath(dir) : NormalizeHostPath(JoinHostPath(base, dir));
  config.drives.push_back(mount);
  return true;
}

bool ApplyOption(std::string_view name, std::string_view value, const std::string& base,
                 MachineConfig& config, std::string& error, int depth) {
  if (name == "drive") return ParseDrive(value, base, config, error);
  if (name == "machine") {
    const std::string path(value);
    return ReadMachineFile(path[0] == '/' ? path : JoinHostPath(base, path), config, error, depth + 1);
  }
  error = "unknown machine setting \"" + std::string(name) + "\"";
  return false;
}

bool IsMachineOption(std::string_view name) { return name == "drive" || name == "machine"; }

}  // namespace

bool ReadMachineFile(const std::string& path, MachineConfig& config, std::string& error, int depth) {
  if (depth > 8) {
    error = path + ": machine files include each other too deeply";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot read the machine file";
    return false;
  }
  const std::string base = HostDirectoryOf(path);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string_view text = std::string_view(line).substr(first);
    if (text.substr(0, 2) == "--") text.remove_prefix(2);
    const size_t split = text.find_first_of(" \t=");
    const std::string_view name = text.substr(0, split);
    std::string_view value = split == std::string_view::npos ? "" : text.substr(split + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!ApplyOption(name, value, base, config, error, depth)) {
      error = path + ":" + std::to_string(number) + ": " + error;
      return false;
    }
  }
  return true;
}

bool ExtractMachineOptions(std::vector<std::string>& args, MachineConfig& config, std::string& error) {
  std::vector<std::string> rest;
  if (!args.empty()) rest.push_back(args[0]);
  const std::string cwd = NormalizeHostPath(".");
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      rest.push_back(arg);
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (!IsMachineOption(name)) {
      rest.push_back(arg);  // left to the program's own switch rules
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      error = "--" + name + " needs a value";
      return false;
    }
    if (!ApplyOption(name, value, cwd, config, error, 0)) return false;
  }
  args = std::move(rest);
  return true;
}

Machine::Machine(std::unique_ptr<Console> console, std::unique_ptr<Keyboard> keyboard,
                 std::unique_ptr<Speaker> speaker, std::unique_ptr<Clock> clock,
                 std::unique_ptr<BiosDisks> disks, Environment environment)
    : console_(std::move(console)),
      keyboard_(std::move(keyboard)),
      speaker_(std::move(speaker)),
      clock_(std::move(clock)),
      disks_(std::move(disks)),
      environment_(std::move(environment)) {}

bool Machine::ApplyConfig(const MachineConfig& config, std::string& error) {
  dos_ = DosFs();  // the configuration is the whole set of drives
  DriveMount root;
  root.letter = 'Z';
  root.hostRoot = "/";
  dos_.Mount(root);
  environment_.cdromDrives.clear();
  for (const DriveMount& mount : config.drives) {
    if (int rc = dos_.Mount(mount); rc != 0) {
      error = "drive " + std::string(1, mount.letter) + ": " + mount.hostRoot + ": " + doserr::Text(rc);
      return false;
    }
    if (mount.kind == DriveKind::CdRom) environment_.cdromDrives.push_back(std::toupper(mount.letter) - 'A');
  }
  // The working directory of the shell is the current directory of the drive
  // that holds it, and that drive is current, as a DOS box started there would have it.
  std::string dos;
  if (!dos_.HostToDos(NormalizeHostPath("."), dos)) dos = "Z:\\";
  dos_.SetCurrentDrive(std::toupper(dos[0]) - 'A');
  if (dos_.ChangeDirectory(dos) != 0) dos_.ChangeDirectory(dos.substr(0, 3));
  return true;
}

void Machine::Restart(int kind) {
  console_->Flush();
  if (restart_) restart_(kind);
  std::fflush(nullptr);
  std::exit(0);
}

std::unique_ptr<Machine> MakeHostMachine(const MachineConfig& config, std::string& error) {
  Environment env;
  for (char** e = environ; e && *e; ++e) env.strings.emplace_back(*e);
  auto console = MakeHostConsole();
  HostConsole* screen = console.get();
  auto machine = std::make_unique<Machine>(std::move(console), MakeHostKeyboard(),
                                           MakeHostSpeaker(*screen), MakeHostClock(screen->IsScreen()),
                                           std::make_unique<NoBiosDisks>(), std::move(env));
  if (!machine->ApplyConfig(config, error)) return nullptr;
  return machine;
}

}  // namespace qmx::pc
