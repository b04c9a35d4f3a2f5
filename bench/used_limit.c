/* The bare limit for torvain's work on archives and disk images: the least a
 * program must do to read the data inside them once, with nothing matched,
 * nothing decoded beyond the container itself and nothing kept.
 *
 *   used_limit archives DIR  every regular file opened with libarchive and
 *                            every member read to its end; a member named as
 *                            an archive (ZIP inside an ISO) is read into
 *                            memory and its members read from there
 *   used_limit fat DIR       every regular file a FAT volume image (a
 *                            diskette): its boot sector, one copy of the FAT
 *                            and the root directory read, the directories
 *                            walked and every cluster a file or directory
 *                            uses read once, with pread
 *   used_limit used DIR      each file by its first bytes: a dynamic VHD or a
 *                            QCOW2 read once from start to end (such a file
 *                            holds only the allocated blocks and small
 *                            tables, so the whole file is the used data), a
 *                            FAT volume as in "fat", anything else as in
 *                            "archives"
 *
 * Why it is the fair floor: torvain must at least inflate every member and
 * read every cluster of every file to match them, and it reads each VHD or
 * QCOW2 block the disk uses. This program does that and no more: one buffer
 * (64 KB), the archive formats torvain reads and no others (libarchive's
 * guessing among every format it knows costs more), nested archives chosen
 * by their names as the walk chooses them, and no caching beyond the
 * kernel's. The walk is io_limit's: each directory opened relative to its
 * parent, the entry type from readdir.
 *
 * Prints one line: the files met, what was read of each kind (archives and
 * their members, volumes and the files in them, whole files) and the bytes
 * read (members' data as inflated; sectors and whole files as on disk).
 * Exit 1 on any error (a file of none of the kinds is one). */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier): glibc's feature switch */
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "walk_dir.h"

enum { kBlock = 64 * 1024, kMaxSector = 4096 };
enum Mode { kArchives, kFat, kUsed };

static enum Mode mode;
static unsigned char buffer[kBlock];
static struct {
  unsigned long long files, archives, members, nested, volumes, volume_files, whole, bytes;
} count;

/* --- Archives ------------------------------------------------------------ */

static int NamedAsArchive(const char* name) {
  static const char* const kExtensions[] = {"zip", "lzh", "lha", "7z", "cab", "rar", "iso", "imz"};
  const char* dot = strrchr(name, '.');
  if (dot == NULL) return 0;
  for (size_t i = 0; i < sizeof kExtensions / sizeof kExtensions[0]; ++i)
    if (strcasecmp(dot + 1, kExtensions[i]) == 0) return 1;
  return 0;
}

static struct archive* NewReader(void) {
  struct archive* a = archive_read_new();
  if (a == NULL) return NULL;
  archive_read_support_format_zip(a);
  archive_read_support_format_lha(a);
  archive_read_support_format_7zip(a);
  archive_read_support_format_cab(a);
  archive_read_support_format_rar(a);
  archive_read_support_format_rar5(a);
  archive_read_support_format_iso9660(a);
  return a;
}

/* Reads every member of an opened reader to its end; frees the reader. */
static int ReadMembers(struct archive* a, const char* path) {
  int status = 0;
  struct archive_entry* entry;
  int rc;
  while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    ++count.members;
    const char* name = archive_entry_pathname(entry);
    if (name != NULL && NamedAsArchive(name)) {
      /* The inner archive whole in memory, then its members from there. */
      size_t size = 0, room = kBlock;
      unsigned char* data = malloc(room);
      ssize_t n = 0;
      while (data != NULL && (n = archive_read_data(a, data + size, room - size)) > 0) {
        size += (size_t)n;
        count.bytes += (unsigned long long)n;
        if (size == room) {
          unsigned char* grown = realloc(data, room *= 2);
          if (grown == NULL) free(data);
          data = grown;
        }
      }
      struct archive* inner = data != NULL && n == 0 ? NewReader() : NULL;
      if (inner == NULL || archive_read_open_memory(inner, data, size) != ARCHIVE_OK) {
        fprintf(stderr, "used_limit: %s: %s: cannot read it as an archive\n", path, name);
        if (inner != NULL) archive_read_free(inner);
        status = -1;
      } else {
        ++count.nested;
        if (ReadMembers(inner, name) != 0) status = -1;
      }
      free(data);
      continue;
    }
    ssize_t n;
    while ((n = archive_read_data(a, buffer, kBlock)) > 0)
      count.bytes += (unsigned long long)n;
    if (n < 0) {
      fprintf(stderr, "used_limit: %s: %s: %s\n", path, name ? name : "?", archive_error_string(a));
      status = -1;
    }
  }
  if (rc != ARCHIVE_EOF) {
    fprintf(stderr, "used_limit: %s: %s\n", path, archive_error_string(a));
    status = -1;
  }
  archive_read_free(a);
  return status;
}

static int ReadArchive(int fd, const char* path) {
  if (lseek(fd, 0, SEEK_SET) != 0) return -1;
  struct archive* a = NewReader();
  if (a == NULL) return -1;
  if (archive_read_open_fd(a, fd, kBlock) != ARCHIVE_OK) {
    fprintf(stderr, "used_limit: %s: not an archive (%s)\n", path, archive_error_string(a));
    archive_read_free(a);
    return -1;
  }
  ++count.archives;
  return ReadMembers(a, path);
}

/* --- FAT volumes ----------------------------------------------------------- */

struct Volume {
  int fd;
  unsigned sector, per_cluster, bits;
  uint64_t first_data; /* byte offset of cluster 2 */
  uint32_t clusters;   /* data clusters: numbers 2 .. clusters + 1 */
  unsigned char* fat;
  unsigned char* seen; /* one byte a cluster: read already */
};

static uint16_t Le16(const unsigned char* p) {
  return (uint16_t)(p[0] | p[1] << 8);
}
static uint32_t Le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* A boot sector whose BIOS parameter block describes a FAT volume. */
static int IsFatBoot(const unsigned char* b) {
  const unsigned sector = Le16(b + 11), per_cluster = b[13];
  return (b[0] == 0xEB || b[0] == 0xE9) && sector >= 512 && sector <= kMaxSector &&
         (sector & (sector - 1)) == 0 && per_cluster != 0 &&
         (per_cluster & (per_cluster - 1)) == 0 && Le16(b + 14) != 0 && (b[16] == 1 || b[16] == 2);
}

static int ReadAt(int fd, void* to, size_t size, uint64_t at) {
  const ssize_t n = pread(fd, to, size, (off_t)at);
  if (n != (ssize_t)size) return -1;
  count.bytes += size;
  return 0;
}

static uint32_t Next(const struct Volume* v, uint32_t cluster) {
  if (v->bits == 12) {
    const uint16_t pair = Le16(v->fat + cluster + cluster / 2);
    return (cluster & 1) ? pair >> 4 : pair & 0xFFF;
  }
  return v->bits == 16 ? Le16(v->fat + 2 * cluster) : Le32(v->fat + 4 * cluster) & 0x0FFFFFFF;
}

static int Valid(const struct Volume* v, uint32_t cluster) {
  return cluster >= 2 && cluster < v->clusters + 2;
}

static int Walk(struct Volume* v, const unsigned char* entries, size_t size, int depth);

/* Follows a chain from FIRST, reading each cluster not read before, runs of
 * neighbouring clusters in one pread. A directory's clusters are kept and
 * walked after. */
static int ReadChain(struct Volume* v, uint32_t first, int directory, int depth) {
  const size_t cluster_bytes = (size_t)v->sector * v->per_cluster;
  unsigned char* dir = NULL;
  size_t dir_size = 0;
  int status = 0;
  uint32_t c = first;
  while (status == 0 && Valid(v, c) && !v->seen[c]) {
    uint32_t run = 1;
    v->seen[c] = 1;
    uint32_t next = Next(v, c);
    while (next == c + run && Valid(v, next) && !v->seen[next] &&
           (run + 1) * cluster_bytes <= kBlock) {
      v->seen[next] = 1;
      ++run;
      next = Next(v, next);
    }
    const size_t bytes = run * cluster_bytes;
    unsigned char* to = buffer;
    if (directory) {
      unsigned char* grown = realloc(dir, dir_size + bytes);
      if (grown == NULL)
        status = -1;
      else
        to = (dir = grown) + dir_size;
    }
    if (status == 0 &&
        ReadAt(v->fd, to, bytes, v->first_data + (uint64_t)(c - 2) * cluster_bytes) != 0)
      status = -1;
    dir_size += directory ? bytes : 0;
    c = next;
  }
  if (status == 0 && directory) status = Walk(v, dir, dir_size, depth + 1);
  free(dir);
  return status;
}

static int Walk(struct Volume* v, const unsigned char* entries, size_t size, int depth) {
  if (depth > 32) return 0;
  int status = 0;
  for (size_t at = 0; at + 32 <= size && entries[at] != 0; at += 32) {
    const unsigned char* e = entries + at;
    const unsigned char attributes = e[11];
    if (e[0] == 0xE5 || (attributes & 0x0F) == 0x0F || (attributes & 0x08) || e[0] == '.') continue;
    uint32_t first = Le16(e + 26);
    if (v->bits == 32) first |= (uint32_t)Le16(e + 20) << 16;
    const int directory = (attributes & 0x10) != 0;
    if (!directory) ++count.volume_files;
    if (ReadChain(v, first, directory, depth) != 0) status = -1;
  }
  return status;
}

static int ReadVolume(int fd, const unsigned char* boot, const char* path) {
  struct Volume v = {.fd = fd, .sector = Le16(boot + 11), .per_cluster = boot[13]};
  const uint32_t reserved = Le16(boot + 14), fats = boot[16], root_entries = Le16(boot + 17);
  const uint32_t total = Le16(boot + 19) ? Le16(boot + 19) : Le32(boot + 32);
  const uint32_t fat_sectors = Le16(boot + 22) ? Le16(boot + 22) : Le32(boot + 36);
  const uint32_t root_sectors = (root_entries * 32 + v.sector - 1) / v.sector;
  const uint32_t data_start = reserved + fats * fat_sectors + root_sectors;
  if (fat_sectors == 0 || total <= data_start) {
    fprintf(stderr, "used_limit: %s: the FAT volume's sizes do not fit\n", path);
    return -1;
  }
  v.clusters = (total - data_start) / v.per_cluster;
  v.bits = root_entries == 0 ? 32 : v.clusters < 4085 ? 12 : 16;
  v.first_data = (uint64_t)data_start * v.sector;
  const size_t fat_bytes = (size_t)fat_sectors * v.sector;
  const size_t need =
      v.bits == 12 ? (v.clusters + 2) * 3 / 2 + 2 : (size_t)(v.clusters + 2) * (v.bits / 8);
  v.fat = malloc(fat_bytes > need ? fat_bytes : need);
  v.seen = calloc(v.clusters + 2, 1);
  unsigned char* root = v.bits == 32 ? NULL : malloc((size_t)root_sectors * v.sector + 1);
  int status = v.fat == NULL || v.seen == NULL || (v.bits != 32 && root == NULL) ? -1 : 0;
  if (status == 0) {
    memset(v.fat, 0, fat_bytes > need ? fat_bytes : need);
    /* The boot sector was read whole by the caller; the rest of it now. */
    if (v.sector > 512 && ReadAt(fd, buffer, v.sector - 512, 512) != 0) status = -1;
    if (status == 0 && ReadAt(fd, v.fat, fat_bytes, (uint64_t)reserved * v.sector) != 0)
      status = -1;
  }
  if (status == 0) {
    ++count.volumes;
    if (v.bits == 32) {
      status = ReadChain(&v, Le32(boot + 44), 1, 0);
    } else if (ReadAt(fd, root, (size_t)root_sectors * v.sector,
                      (uint64_t)(reserved + fats * fat_sectors) * v.sector) != 0) {
      status = -1;
    } else {
      status = Walk(&v, root, (size_t)root_sectors * v.sector, 0);
    }
  }
  if (status != 0) fprintf(stderr, "used_limit: %s: a FAT volume not read to its end\n", path);
  free(root);
  free(v.seen);
  free(v.fat);
  return status;
}

/* --- Files ----------------------------------------------------------------- */

static int ReadWhole(int fd) {
  ssize_t n;
  while ((n = read(fd, buffer, kBlock)) > 0)
    count.bytes += (unsigned long long)n;
  ++count.whole;
  return n < 0 ? -1 : 0;
}

static int ReadFile(int dirfd, const char* name) {
  const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  ++count.files;
  int status;
  if (mode == kArchives) {
    status = ReadArchive(fd, name);
  } else {
    /* The first sector tells the kind; it is part of the volume's reading. */
    unsigned char first[512] = {0};
    const ssize_t n = read(fd, first, sizeof first);
    const int fat = n == (ssize_t)sizeof first && IsFatBoot(first);
    if (n > 0) count.bytes += (unsigned long long)n;
    if (fat) {
      status = ReadVolume(fd, first, name);
    } else if (mode == kFat) {
      fprintf(stderr, "used_limit: %s: not a FAT volume\n", name);
      status = -1;
    } else if (n >= 8 && (memcmp(first, "conectix", 8) == 0 || memcmp(first, "QFI\xfb", 4) == 0)) {
      count.bytes -= (unsigned long long)n;
      status = lseek(fd, 0, SEEK_SET) == 0 ? ReadWhole(fd) : -1;
    } else {
      count.bytes -= (unsigned long long)(n > 0 ? n : 0);
      status = ReadArchive(fd, name);
    }
  }
  close(fd);
  return status;
}

int main(int argc, char** argv) {
  static const char* const kModes[] = {"archives", "fat", "used"};
  int chosen = -1;
  for (int i = 0; argc == 3 && i < 3; ++i)
    if (strcmp(argv[1], kModes[i]) == 0) chosen = i;
  if (chosen < 0) {
    fprintf(stderr, "usage: used_limit archives|fat|used DIR\n");
    return 2;
  }
  mode = (enum Mode)chosen;
  const int root = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    fprintf(stderr, "used_limit: %s: %s\n", argv[2], strerror(errno));
    return 1;
  }
  const int status = WalkDir(root, argv[2], "used_limit", ReadFile);
  printf(
      "%llu files: %llu archives (%llu inside others) with %llu members, %llu FAT volumes with "
      "%llu files, %llu read whole; %llu bytes read\n",
      count.files, count.archives + count.nested, count.nested, count.members, count.volumes,
      count.volume_files, count.whole, count.bytes);
  return status == 0 ? 0 : 1;
}
