/* The bare I/O limit the scanners are measured against: the least a program
 * must do to look at the files of a tree, with nothing matched.
 *
 *   io_limit ends DIR     every regular file: open, read its first 4 KB and
 *                         its last 4 KB, close (what a scanner of program
 *                         entry points and tails needs at least)
 *   io_limit whole DIR    every regular file read whole in 4 KB reads (what
 *                         a full pass over the contents needs at least)
 *
 * The walk opens each directory relative to its parent, lists it with
 * readdir (the entry type from the listing, no stat) and opens each file
 * relative to its directory. Prints "FILES files, BYTES bytes read" on
 * standard output; exit 1 on any error. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "walk_dir.h"

enum { kBlock = 4096 };

static int whole;
static unsigned long long files, bytes;
static unsigned char buffer[kBlock];

static int ReadFile(int dirfd, const char* name) {
  const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  ssize_t n;
  if (whole) {
    while ((n = read(fd, buffer, kBlock)) > 0) bytes += (unsigned long long)n;
  } else {
    n = read(fd, buffer, kBlock);
    if (n == kBlock) {
      struct stat st;
      if (fstat(fd, &st) != 0) n = -1;
      else if (st.st_size > kBlock) {
        const off_t tail = st.st_size - kBlock > kBlock ? st.st_size - kBlock : kBlock;
        const ssize_t m = pread(fd, buffer, kBlock, tail);
        if (m < 0) n = -1;
        else bytes += (unsigned long long)m;
      }
    }
    if (n > 0) bytes += (unsigned long long)n;
  }
  close(fd);
  ++files;
  return n < 0 ? -1 : 0;
}

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "ends") != 0 && strcmp(argv[1], "whole") != 0)) {
    fprintf(stderr, "usage: io_limit ends|whole DIR\n");
    return 2;
  }
  whole = strcmp(argv[1], "whole") == 0;
  const int root = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    fprintf(stderr, "io_limit: %s: %s\n", argv[2], strerror(errno));
    return 1;
  }
  const int status = WalkDir(root, argv[2], "io_limit", ReadFile);
  printf("%llu files, %llu bytes read\n", files, bytes);
  return status == 0 ? 0 : 1;
}
