/* The directory walk the bare-limit programs share: every entry below a
 * directory, the entry type taken from readdir (an fstatat only where the
 * file system does not give it), subdirectories opened relative to their
 * parent, and each regular file handed to `read_file`. Failures are said on
 * standard error with the program's name (when errno says why) and make the
 * walk's result -1; the walk goes on past them. */
#ifndef QMX_BENCH_WALK_DIR_H
#define QMX_BENCH_WALK_DIR_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*ReadFileFn)(int dirfd, const char* name);

static int WalkDir(int dirfd, const char* path, const char* program, ReadFileFn read_file) {
  DIR* dir = fdopendir(dirfd);
  if (dir == NULL) {
    close(dirfd);
    return -1;
  }
  int status = 0;
  const struct dirent* e;
  while ((e = readdir(dir)) != NULL) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    unsigned char type = e->d_type;
    int failed = 0;
    errno = 0;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        failed = 1;
      else
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (!failed && type == DT_DIR) {
      const int sub = openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      failed = sub < 0 || WalkDir(sub, e->d_name, program, read_file) != 0;
    } else if (!failed && type == DT_REG) {
      failed = read_file(dirfd, e->d_name) != 0;
    }
    if (failed) {
      if (errno != 0) fprintf(stderr, "%s: %s/%s: %s\n", program, path, e->d_name, strerror(errno));
      status = -1;
    }
  }
  closedir(dir);
  return status;
}

#endif
