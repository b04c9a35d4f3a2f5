/*
 * Implements the fakes: console rows with trailing blanks cut, the scripted keyboard's waits, a
 * temporary directory that is removed even when it holds read-only files, whole-file reads, and a
 * FakeMachine that wires fresh fakes into a pc::Machine with C: mounted and current.
 */
#include "fakes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace qmx::test {

std::string FakeConsole::Row(int r) const {
  std::string line = Screen().RowText(r);
  // A blank row gives npos, and npos + 1 wraps to 0, so the line becomes empty.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

uint16_t ScriptedKeyboard::ReadKey() {
  // A non-interactive keyboard answers 0 at once and does not count a wait.
  if (!interactive) return 0;
  ++waits;
  // Keys already in the buffer are taken before the scripted ones.
  if (!buffer.empty()) {
    const uint16_t k = buffer.front();
    buffer.pop_front();
    return k;
  }
  if (script.empty()) {
    ADD_FAILURE() << "the program waited for a key that the test did not script";
    // Turning non-interactive makes every later wait return 0 at once, so a program looping on
    // keys ends instead of hanging.
    interactive = false;
    return 0;
  }
  const uint16_t k = script.front();
  script.pop_front();
  return k;
}

void ScriptedKeyboard::Type(std::string_view chars) {
  // The uint8_t cast keeps a byte above 7Fh from sign-extending into the key's high byte.
  for (char c : chars)
    script.push_back(static_cast<uint8_t>(c));
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qmx-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the name of the directory it
  // created.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Every call here takes an error code, so the destructor never throws, even when the directory
  // is already gone.
  std::error_code ec;
  // Tests make files read-only; give the owner write access back so that removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& relative, std::string_view bytes) const {
  const std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::filesystem::path TempDir::MakeDir(const std::string& relative) const {
  const std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p);
  return p;
}

std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

FakeMachine::FakeMachine(const std::filesystem::path& cDrive,
                         std::unique_ptr<pc::BiosDisks> disks) {
  auto con = std::make_unique<FakeConsole>();
  auto kb = std::make_unique<ScriptedKeyboard>();
  auto sp = std::make_unique<RecordingSpeaker>();
  auto cl = std::make_unique<FakeClock>();
  // The raw pointers are taken before ownership moves into the machine, and they stay valid only
  // as long as the machine lives.
  console = con.get();
  keyboard = kb.get();
  speaker = sp.get();
  clock = cl.get();
  machine = std::make_unique<pc::Machine>(
      std::move(con), std::move(kb), std::move(sp), std::move(cl),
      disks ? std::move(disks) : std::make_unique<pc::NoBiosDisks>(), pc::Environment());
  machine->SetRestartHandler([](int kind) { throw Restarted{kind}; });
  pc::MachineConfig config;
  config.drives.push_back({'C', cDrive.string(), pc::DriveKind::Fixed, -1});
  std::string error;
  if (!machine->ApplyConfig(config, error)) ADD_FAILURE() << error;
  // Drive number 2 is C:, counting A: as 0.
  EXPECT_EQ(machine->dos().SetCurrentDrive(2), 0);
  EXPECT_EQ(machine->dos().ChangeDirectory("C:\\"), 0);
}

}  // namespace qmx::test
