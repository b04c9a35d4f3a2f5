/*
 * Parses a "bad=" sector-fault value and wraps a sector device so that a read, write or verify
 * touching a faulty range returns that fault's status without reaching the inner device.
 * ParseSectorFault fills one SectorFault for a drive. FaultySectorDevice checks the shared fault
 * list on every request. The first fault in list order that overlaps the request answers for it.
 * Counted faults are decremented in the shared vector, so every device holding the same list sees
 * the attempt used up.
 */
#include "pc/diskfaults.h"

#include <charconv>

namespace qmx::pc {
namespace {

// The whole text must be a number in the given base: empty text, trailing characters or a value
// out of range for T all give false.
template <typename T>
bool ParseNumber(std::string_view text, T& value, int base) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool ParseSectorFault(std::string_view value, uint8_t drive, SectorFault& fault,
                      std::string& error) {
  // Kept because `value` is narrowed piece by piece below, while the message quotes the whole
  // input.
  const std::string original(value);
  auto fail = [&] {
    error = "bad=" + original +
            ": wants LBA[-LBA][:STATUS][*TIMES], e.g. bad=63, bad=100-199:0A or bad=7:04*3";
    return false;
  };
  // Fields that are not given keep SectorFault's defaults.
  fault = SectorFault();
  fault.drive = drive;
  // Suffixes are stripped from the end, times first, then status, then the range. For "7:04*3":
  // times 3, value "7:04", status 0x04, first = last = 7.
  if (const size_t star = value.find('*'); star != std::string_view::npos) {
    if (!ParseNumber(value.substr(star + 1), fault.times, 10) || fault.times < 1) return fail();
    value = value.substr(0, star);
  }
  if (const size_t colon = value.find(':'); colon != std::string_view::npos) {
    std::string_view status = value.substr(colon + 1);
    // The status is hex with an optional "h" suffix or "0x" prefix: "0Ah", "0x0A" and "0A" all
    // give 0x0A.
    if (!status.empty() && (status.back() == 'h' || status.back() == 'H')) status.remove_suffix(1);
    if (status.size() > 2 && status[0] == '0' && (status[1] == 'x' || status[1] == 'X'))
      status.remove_prefix(2);
    unsigned code = 0;
    // Zero is refused because Fault() uses status 0 to mean that nothing failed.
    if (!ParseNumber(status, code, 16) || code == 0 || code > 0xFF) return fail();
    fault.status = static_cast<uint8_t>(code);
    value = value.substr(0, colon);
  }
  const size_t dash = value.find('-');
  // Without a dash, substr(0, npos) is the whole value, so a single sector is also accepted.
  if (!ParseNumber(value.substr(0, dash), fault.first, 10)) return fail();
  fault.last = fault.first;
  if (dash != std::string_view::npos && !ParseNumber(value.substr(dash + 1), fault.last, 10))
    return fail();
  if (fault.last < fault.first) return fail();
  return true;
}

FaultySectorDevice::FaultySectorDevice(std::unique_ptr<SectorDevice> inner,
                                       std::shared_ptr<std::vector<SectorFault>> faults)
    : inner_(std::move(inner)), faults_(std::move(faults)) {}

// The request covers [lba, lba+count-1]. A fault matches when its range overlaps that span. For
// fault 100-199 and a request at 95 for 10 sectors, the last sector is 104, so it fails. A fault
// with times 0 is used up, and a negative times is never decremented. An empty request returns 0
// before `last` is computed.
uint8_t FaultySectorDevice::Fault(uint64_t lba, uint64_t count) {
  if (count == 0) return 0;
  const uint64_t last = lba + count - 1;
  for (SectorFault& f : *faults_) {
    if (f.times == 0 || f.last < lba || f.first > last) continue;
    if (f.times > 0) --f.times;
    return f.status;
  }
  return 0;
}

uint8_t FaultySectorDevice::Read(uint64_t lba, std::span<uint8_t> sectors) {
  // The byte span is turned into a sector count, so a multi-sector transfer fails as a whole if
  // any of its sectors is faulty.
  if (uint8_t status = Fault(lba, SectorCount(sectors.size()))) return status;
  return inner_->Read(lba, sectors);
}

uint8_t FaultySectorDevice::Write(uint64_t lba, std::span<const uint8_t> sectors) {
  if (uint8_t status = Fault(lba, SectorCount(sectors.size()))) return status;
  return inner_->Write(lba, sectors);
}

uint8_t FaultySectorDevice::Verify(uint64_t lba, uint64_t count) {
  if (uint8_t status = Fault(lba, count)) return status;
  return inner_->Verify(lba, count);
}

}  // namespace qmx::pc
