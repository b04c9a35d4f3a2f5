// What neramond --list found on a disk, as data, and the two ways it is
// printed: lines for a person reading a log, or one JSON object.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "layout/bootsector.h"
#include "repair/search.h"

namespace qmx::repair {

struct ListGeometry {
  int cylinders = 0;
  int heads = 0;
  int sectorsPerTrack = 0;
  uint64_t totalSectors = 0;  // the whole image, past the last full cylinder too
};

// The boot record at the start of a partition, a logical drive or a diskette.
struct BootRecordSummary {
  int partition = 0;  // 1-4 the table's entries, 5 on the logical drives, 0 a diskette
  uint8_t type = 0;   // the partition's type byte (0 for a diskette)
  uint64_t start = 0;
  uint64_t sectors = 0;
  std::string problem;  // why it is no DOS boot sector; "" when it is one
  layout::BiosParameterBlock bpb;
  std::string oemName;
  bool hasNames = false;  // the boot signature 29h: label and file system type are there
  std::string label;
  std::string fileSystemType;
  bool hardDiskTest = false;  // passes the test the BR search and the menus use
};

struct SearchFind {
  SearchKind kind = SearchKind::Br;
  int head = 0;
  int cylinder = 0;
  int sector = 0;
  uint64_t lba = 0;
};

struct DiskListing {
  std::string image;
  uint8_t drive = 0x80;
  ListGeometry geometry;
  bool hasTable = false;      // a hard disk: the MBR's table is listed
  bool mbrSignature = false;  // the MBR ends with 55h AAh
  std::array<layout::PartitionEntry, layout::kPartitionEntryCount> table{};
  std::vector<BootRecordSummary> bootRecords;
  std::vector<SearchKind> searches;  // the searches run, in the order asked
  std::vector<SearchFind> finds;
};

// "mbr", "br" or "xpbr", as --search takes them.
const char* SearchKindName(SearchKind kind);
// The partition type as a person knows it ("DOS 16-bit FAT", "extended").
const char* PartitionTypeName(uint8_t type);

std::string ListingText(const DiskListing& listing);
std::string ListingJson(const DiskListing& listing);

}  // namespace qmx::repair
