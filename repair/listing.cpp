/*
 * Turns a filled DiskListing into one of two reports: lines of text for a log, or one JSON object.
 * ListingText writes the drive and geometry, then the four MBR entries when the listing has a
 * table, then each boot record summary, then the finds of each search that was run. ListingJson
 * writes the same data as members of one object, and builds its arrays of partitions, boot
 * records, searches and finds with JsonArray. Both reports get an entry's last sector and its size
 * from EndLba and Megabytes, and neither reads the disk: everything comes from the listing.
 */
#include "repair/listing.h"

#include "common/format.h"
#include "layout/sector.h"

namespace qmx::repair {
namespace {

using common::Format;

// Widened to 64 bits before the sum, so rba + total cannot wrap: rba 63 with 2048 sectors ends at
// 2110. An empty entry (total 0) reports its start rather than rba - 1.
uint64_t EndLba(const layout::PartitionEntry& e) {
  return e.total == 0 ? e.rba : uint64_t(e.rba) + e.total - 1;
}

double Megabytes(uint64_t sectors) {
  // Binary megabytes: 2048 sectors of 512 bytes give 1048576 bytes, printed as 1.0 MB.
  return static_cast<double>(sectors) * layout::kSectorSize / (1024.0 * 1024.0);
}

// Text from a boot sector for a line of text: anything but printable ASCII
// shows as '.'.
std::string Printable(const std::string& text) {
  std::string out = text;
  // Each char is compared as unsigned, so bytes 80h-FFh, which are negative in a signed char, also
  // become dots.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
  return out;
}

// A JSON string; the bytes of a boot sector are taken as Latin-1.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte > 0x7E) {
      out += Format("\\u%04x", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string EntryLine(int number, const layout::PartitionEntry& e) {
  // The start and end positions are split out of the packed cylinder/sector words by CylinderOf
  // and SectorOf. The end LBA is derived from rba and total, not read from the entry.
  return Format(
      "Partition %d: boot %s (status %02Xh), type %02Xh (%s), start %u/%u/%u LBA %u, "
      "end %u/%u/%u LBA %llu, %u sectors (%.1f MB)\n",
      number, e.status == layout::kStatusActive ? "yes" : "no", e.status, e.type,
      PartitionTypeName(e.type), layout::CylinderOf(e.startCylSec), e.startHead,
      layout::SectorOf(e.startCylSec), e.rba, layout::CylinderOf(e.endCylSec), e.endHead,
      layout::SectorOf(e.endCylSec), static_cast<unsigned long long>(EndLba(e)), e.total,
      Megabytes(e.total));
}

std::string BootRecordText(const BootRecordSummary& b) {
  // Partition 0 marks a diskette, which has no table entry, so its heading carries no type or LBA.
  std::string out =
      b.partition == 0
          ? std::string("Boot sector of the diskette:\n")
          : Format("Boot record of partition %d (type %02Xh, LBA %llu, %llu sectors):\n",
                   b.partition, b.type, static_cast<unsigned long long>(b.start),
                   static_cast<unsigned long long>(b.sectors));
  // A summary with a problem set has no parameter block worth printing: only the reason follows
  // the heading.
  if (!b.problem.empty()) return out + "  Not a DOS boot sector: " + b.problem + "\n";
  const layout::BiosParameterBlock& p = b.bpb;
  out += "  OEM name:            " + Printable(b.oemName) + "\n";
  out += Format("  Bytes per sector:    %u\n  Sectors per cluster: %u\n", p.bytesPerSector,
                p.sectorsPerCluster);
  out += Format("  Reserved sectors:    %u\n  FATs:                %u\n", p.reservedSectors,
                p.fatCount);
  out +=
      Format("  Root entries:        %u\n  Total sectors:       %u\n", p.rootEntries, p.Sectors());
  out += Format("  Media byte:          %02Xh\n  Sectors per FAT:     %u\n", p.mediaDescriptor,
                p.sectorsPerFat);
  out += Format("  Hidden sectors:      %u\n", p.hiddenSectors);
  // Label and file system type are printed only when hasNames is set.
  if (b.hasNames) {
    out += "  Volume label:        " + Printable(b.label) + "\n";
    out += "  File system type:    " + Printable(b.fileSystemType) + "\n";
  }
  out += std::string("  Hard disk BR test:   ") + (b.hardDiskTest ? "passes" : "fails") + "\n";
  return out;
}

std::string FindsText(const DiskListing& l) {
  std::string out;
  // Each requested search gets a heading with its count, zero included, in the order asked. Finds
  // are picked out by kind, so a find whose kind was never asked for does not show in the text,
  // and a kind asked twice is listed twice.
  for (const SearchKind kind : l.searches) {
    std::string lines;
    int count = 0;
    for (const SearchFind& f : l.finds) {
      if (f.kind != kind) continue;
      ++count;
      lines += Format("  Found at head: %d  cyl: %d  sec: %d  (LBA %llu)\n", f.head, f.cylinder,
                      f.sector, static_cast<unsigned long long>(f.lba));
    }
    // The count has to come before the lines, which is why the lines are buffered while counting.
    out += Format("Search %s: %d found\n", SearchKindName(kind), count) + lines;
  }
  return out;
}

// Holds the same fields as EntryLine, as a JSON object. The type name needs no escaping because
// PartitionTypeName returns only fixed ASCII names.
std::string JsonEntry(int number, const layout::PartitionEntry& e) {
  return Format(
      "{\"number\": %d, \"boot\": %s, \"status\": %u, \"type\": %u, \"type_name\": \"%s\", "
      "\"start\": {\"cylinder\": %u, \"head\": %u, \"sector\": %u, \"lba\": %u}, "
      "\"end\": {\"cylinder\": %u, \"head\": %u, \"sector\": %u, \"lba\": %llu}, "
      "\"sectors\": %u, \"size_mb\": %.1f}",
      number, e.status == layout::kStatusActive ? "true" : "false", e.status, e.type,
      PartitionTypeName(e.type), layout::CylinderOf(e.startCylSec), e.startHead,
      layout::SectorOf(e.startCylSec), e.rba, layout::CylinderOf(e.endCylSec), e.endHead,
      layout::SectorOf(e.endCylSec), static_cast<unsigned long long>(EndLba(e)), e.total,
      Megabytes(e.total));
}

std::string JsonBootRecord(const BootRecordSummary& b) {
  std::string out = Format(
      "{\"partition\": %d, \"type\": %u, \"start_lba\": %llu, \"sectors\": %llu, ", b.partition,
      b.type, static_cast<unsigned long long>(b.start), static_cast<unsigned long long>(b.sectors));
  // Without a DOS boot sector the object ends after the problem, so a reader must check
  // dos_boot_sector before expecting the parameter fields.
  if (!b.problem.empty())
    return out + "\"dos_boot_sector\": false, \"problem\": " + JsonString(b.problem) + "}";
  const layout::BiosParameterBlock& p = b.bpb;
  out += "\"dos_boot_sector\": true, \"oem_name\": " + JsonString(b.oemName);
  out += Format(", \"bytes_per_sector\": %u, \"sectors_per_cluster\": %u, \"reserved_sectors\": %u",
                p.bytesPerSector, p.sectorsPerCluster, p.reservedSectors);
  out += Format(", \"fats\": %u, \"root_entries\": %u, \"total_sectors\": %u, \"media\": %u",
                p.fatCount, p.rootEntries, p.Sectors(), p.mediaDescriptor);
  out +=
      Format(", \"sectors_per_fat\": %u, \"hidden_sectors\": %u", p.sectorsPerFat, p.hiddenSectors);
  if (b.hasNames) {
    out += ", \"volume_label\": " + JsonString(b.label);
    out += ", \"file_system_type\": " + JsonString(b.fileSystemType);
  }
  return out + ", \"passes_hard_disk_test\": " + (b.hardDiskTest ? "true" : "false") + "}";
}

std::string JsonFind(const SearchFind& f) {
  return Format(
      "{\"search\": \"%s\", \"head\": %d, \"cylinder\": %d, \"sector\": %d, \"lba\": %llu}",
      SearchKindName(f.kind), f.head, f.cylinder, f.sector, static_cast<unsigned long long>(f.lba));
}

// `items` as a JSON array, one item a line.
template <typename T, typename F>
std::string JsonArray(const T& items, F item) {
  // The separator starts without a comma and gains one after the first item, so two items come out
  // as "[\n    a,\n    b\n  ]" and an empty list as "[]". The indents suit an array that is a
  // member of the top-level object.
  std::string out = "[";
  const char* separator = "\n    ";
  for (const auto& i : items) {
    out += separator + item(i);
    separator = ",\n    ";
  }
  return out + (items.empty() ? "]" : "\n  ]");
}

}  // namespace

const char* SearchKindName(SearchKind kind) {
  // Br, and any value outside the three cases, falls out of the switch to "br".
  switch (kind) {
    case SearchKind::Mbr:
      return "mbr";
    case SearchKind::Xpbr:
      return "xpbr";
    case SearchKind::Br:
      break;
  }
  return "br";
}

const char* PartitionTypeName(uint8_t type) {
  // Only the listed type bytes have names of their own; every other byte is judged after the
  // switch.
  switch (type) {
    case 0x00:
      return "unused";
    case 0x01:
      return "DOS 12-bit FAT";
    case 0x04:
      return "DOS 16-bit FAT up to 32 MB";
    case 0x05:
      return "extended";
    case 0x06:
      return "DOS 16-bit FAT above 32 MB";
    case 0x0B:
      return "FAT32";
    case 0x0C:
      return "FAT32 LBA";
    case 0x0E:
      return "DOS 16-bit FAT LBA";
    case 0x0F:
      return "extended LBA";
    default:
      break;
  }
  // The secured forms of a disk protection program keep the DOS type in the low nibble.
  return type >= 0xC0 && type <= 0xCF ? "secured" : "non-DOS";
}

std::string ListingText(const DiskListing& l) {
  const ListGeometry& g = l.geometry;
  std::string out = Format("Disk %02Xh: %s\n", l.drive, l.image.c_str());
  out += Format("Geometry: %d cylinders, %d heads, %d sectors per track, %llu sectors in all\n",
                g.cylinders, g.heads, g.sectorsPerTrack,
                static_cast<unsigned long long>(g.totalSectors));
  // The signature line and the table appear only when hasTable is set; otherwise the boot records
  // follow the geometry directly.
  if (l.hasTable) {
    out += l.mbrSignature ? "Master boot record: boot signature 55h AAh present\n"
                          : "Master boot record: no boot signature 55h AAh\n";
    for (int i = 0; i < layout::kPartitionEntryCount; ++i)
      out += EntryLine(i + 1, l.table[static_cast<size_t>(i)]);
  }
  for (const BootRecordSummary& b : l.bootRecords)
    out += BootRecordText(b);
  return out + FindsText(l);
}

std::string ListingJson(const DiskListing& l) {
  const ListGeometry& g = l.geometry;
  // The image path goes through JsonString, because a file name may hold quotes, backslashes or
  // non-ASCII bytes.
  std::string out = Format("{\n  \"drive\": %u,\n  \"image\": ", l.drive) + JsonString(l.image);
  out += Format(
      ",\n  \"geometry\": {\"cylinders\": %d, \"heads\": %d, \"sectors_per_track\": %d, "
      "\"total_sectors\": %llu},\n",
      g.cylinders, g.heads, g.sectorsPerTrack, static_cast<unsigned long long>(g.totalSectors));
  // Unlike the text, the JSON always carries mbr_signature (false when no table was read) and a
  // partitions array, which is empty in that case.
  out += Format("  \"mbr_signature\": %s,\n", l.mbrSignature ? "true" : "false");
  std::vector<std::string> entries;
  if (l.hasTable)
    for (int i = 0; i < layout::kPartitionEntryCount; ++i)
      entries.push_back(JsonEntry(i + 1, l.table[static_cast<size_t>(i)]));
  // The entries are already JSON, so the item function passes each one through unchanged.
  out += "  \"partitions\": " + JsonArray(entries, [](const std::string& e) { return e; });
  out += ",\n  \"boot_records\": " + JsonArray(l.bootRecords, JsonBootRecord);
  out += ",\n  \"searches\": " +
         JsonArray(l.searches, [](SearchKind k) { return Format("\"%s\"", SearchKindName(k)); });
  out += ",\n  \"finds\": " + JsonArray(l.finds, JsonFind);
  return out + "\n}\n";
}

}  // namespace qmx::repair
