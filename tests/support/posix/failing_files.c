// A preload library for the tests: a disk that fails where no disk here
// fails on demand. Loaded with LD_PRELOAD into a program under test, it makes
// the calls on each descriptor whose file's path matches the pattern in
// PELORIN_FAILING_FILES (fnmatch, as the shell matches) fail as
// PELORIN_FAILING_CALLS says:
//
//   fsync       fsync and fdatasync fail with EIO (a disk that cannot write
//               back what it took);
//   close       close fails with EIO (the descriptor is closed all the same,
//               as Linux always closes it);
//   full-close  a full disk that says so only at close, as a network file
//               system does: writes seem to succeed but bytes past the
//               first kFullCloseKeeps of the file are not kept, fsync
//               succeeds, and close fails with ENOSPC.
//
// Every other descriptor, and every call when the variables are unset, goes
// straight to the C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { kFullCloseKeeps = 512, kMostTracked = 4096 };

// Bytes written so far to each tracked descriptor (full-close only).
static off_t written[kMostTracked];

static const char* Mode(void) {
  const char* mode = getenv("PELORIN_FAILING_CALLS");
  return mode != NULL ? mode : "";
}

// Whether `fd` names a file the pattern matches.
static int Matches(int fd) {
  const char* pattern = getenv("PELORIN_FAILING_FILES");
  if (pattern == NULL || pattern[0] == '\0' || fd < 0) return 0;
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int saved = errno;
  const ssize_t n = readlink(link, path, sizeof path - 1);
  errno = saved;
  if (n <= 0) return 0;
  path[n] = '\0';
  return fnmatch(pattern, path, 0) == 0;
}

static void* Next(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

ssize_t write(int fd, const void* data, size_t n) {
  ssize_t (*real)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))Next("write");
  if (strcmp(Mode(), "full-close") != 0 || fd >= kMostTracked || !Matches(fd)) {
    return real(fd, data, n);
  }
  // What still fits goes to the file; the rest is taken and lost.
  const off_t room = written[fd] < kFullCloseKeeps ? kFullCloseKeeps - written[fd] : 0;
  const size_t kept = (off_t)n < room ? n : (size_t)room;
  if (kept > 0) {
    const ssize_t done = real(fd, data, kept);
    if (done < 0) return done;
  }
  written[fd] += (off_t)n;
  return (ssize_t)n;
}

static int FailedSync(int fd) {
  return strcmp(Mode(), "fsync") == 0 && Matches(fd);
}

int fsync(int fd) {
  if (FailedSync(fd)) {
    errno = EIO;
    return -1;
  }
  return ((int (*)(int))Next("fsync"))(fd);
}

int fdatasync(int fd) {
  if (FailedSync(fd)) {
    errno = EIO;
    return -1;
  }
  return ((int (*)(int))Next("fdatasync"))(fd);
}

int close(int fd) {
  int (*real)(int) = (int (*)(int))Next("close");
  const char* mode = Mode();
  const int full_close = strcmp(mode, "full-close") == 0;
  const int fails = (full_close || strcmp(mode, "close") == 0) && Matches(fd);
  if (fd >= 0 && fd < kMostTracked) written[fd] = 0;
  const int rc = real(fd);
  if (!fails || rc != 0) return rc;
  errno = full_close ? ENOSPC : EIO;
  return -1;
}
