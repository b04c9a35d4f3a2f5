/*
 * Turns the device options of a machine description into a PcSettings value, and later hands the
 * DOS version and the Windows flag on to the environment. ApplyPcSetting dispatches on the option
 * name, checks the value, and on a bad value writes a message naming the option with its "--"
 * prefix. ParseDecimal and ParseDosVersion do the number checks for the options that take numbers.
 */
#include "pc/pcsettings.h"

#include <charconv>

#include "pc/environment.h"

namespace qmx::pc {
namespace {

bool ParseDecimal(std::string_view text, int& value) {
  // No more than six characters, so every accepted number fits an int; a negative result is
  // refused by the check below.
  if (text.empty() || text.size() > 6) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

}  // namespace

bool IsPcSetting(std::string_view name) {
  return name == "display" || name == "xms" || name == "dos-version" || name == "drive-fault" ||
         IsPcSettingFlag(name);
}

bool IsPcSettingFlag(std::string_view name) {
  return name == "windows";
}

bool ParseDosVersion(std::string_view text, uint16_t& version) {
  const size_t dot = text.find('.');
  int major = 0, minor = 0;
  // Without a dot the whole text is the major version, so "5" gives 0500h; a major below 2 or
  // above 99 is refused.
  if (!ParseDecimal(text.substr(0, dot), major) || major < 2 || major > 99) return false;
  if (dot != std::string_view::npos) {
    const std::string_view digits = text.substr(dot + 1);
    // One or two digits after the dot; "6." fails because ParseDecimal refuses the empty part.
    if (digits.size() > 2 || !ParseDecimal(digits, minor)) return false;
    if (digits.size() == 1) minor *= 10;  // "3.3" is 3.30
  }
  version = static_cast<uint16_t>(major << 8 | minor);
  return true;
}

bool ApplyPcSetting(std::string_view name, std::string_view value, PcSettings& settings,
                    std::string& error) {
  const std::string option = "--" + std::string(name);
  if (IsPcSettingFlag(name)) {
    if (!value.empty()) {
      error = option + " takes no value";
      return false;
    }
    settings.windows = true;
    return true;
  }
  if (name == "display") {
    if (ParseDisplayAdapter(value, settings.display)) return true;
    error = option + " wants vga, ega, cga or mono, not \"" + std::string(value) + "\"";
    return false;
  }
  if (name == "xms") {
    if (value == "none") {
      // Below zero stands for no XMS driver, as the xmsKb field reads it.
      settings.xmsKb = -1;
      return true;
    }
    int kb = 0;
    if (ParseDecimal(value, kb) && kb <= 65535) {
      settings.xmsKb = kb;
      return true;
    }
    error = option + " wants none or the free extended memory in KB (0-65535), not \"" +
            std::string(value) + "\"";
    return false;
  }
  if (name == "dos-version") {
    uint16_t version = 0;
    if (ParseDosVersion(value, version)) {
      settings.dosVersion = version;
      return true;
    }
    error =
        option + " wants a version such as 6.22, 3.30 or 2.11, not \"" + std::string(value) + "\"";
    return false;
  }
  if (name == "drive-fault") {
    DriveFault fault;
    if (!ParseDriveFault(value, fault, error)) return false;
    // Appended, so each --drive-fault adds one more fault rather than replacing an earlier one.
    settings.driveFaults.push_back(fault);
    return true;
  }
  error = "unknown machine setting \"" + std::string(name) + "\"";
  return false;
}

void ApplyPcSettings(const PcSettings& settings, Environment& environment) {
  if (settings.dosVersion) environment.dosVersion = *settings.dosVersion;
  // Only ever sets the flag: an environment already reporting Windows keeps doing so when the
  // setting is off.
  if (settings.windows) environment.windowsRunning = true;
}

}  // namespace qmx::pc
