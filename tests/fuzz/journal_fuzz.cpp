// Feeds arbitrary bytes to the undo journal reader, as a damaged or foreign
// journal file would. A record it accepts must encode back to exactly the
// bytes it came from: every byte of a good record is accounted for. The same
// holds for a header naming the journal's image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "pc/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (const auto image = qmx::pc::DecodeJournalHeader(bytes)) {
    const auto again = qmx::pc::EncodeJournalHeader(*image);
    if (std::memcmp(again.data(), data, again.size()) != 0) std::abort();
  }
  for (const qmx::pc::JournalRecord& record : qmx::pc::ParseJournal(bytes)) {
    if (!record.good) continue;
    const auto again = qmx::pc::EncodeJournalRecord(record.entry);
    if (std::memcmp(again.data(), data + record.offset, again.size()) != 0) std::abort();
  }
  return 0;
}
