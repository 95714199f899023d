/* Preloaded into the service executable by the crash tests: the disk under
 * the journal's folder fills up at a chosen line. Once a write to a file in a
 * folder named "Journal" holds every '|'-separated part of
 * LUMORA_DISK_FULL_WHEN, that write and every later one under the folder fail
 * with ENOSPC, as on a disk that has just filled up. Other files (the
 * library's, the service log) are written as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int full;

static int InJournalFolder(int fd) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strstr(path, "/Journal/") != NULL;
}

/* Every part of the setting is in the bytes being written. */
static int Triggers(const void* buf, size_t count) {
  const char* when = getenv("LUMORA_DISK_FULL_WHEN");
  if (!when || !*when) return 0;
  char parts[1024];
  snprintf(parts, sizeof parts, "%s", when);
  for (char *save = NULL, *part = strtok_r(parts, "|", &save); part; part = strtok_r(NULL, "|", &save))
    if (!memmem(buf, count, part, strlen(part))) return 0;
  return 1;
}

ssize_t write(int fd, const void* buf, size_t count) {
  static ssize_t (*real_write)(int, const void*, size_t);
  if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (InJournalFolder(fd) && (full || Triggers(buf, count))) {
    full = 1;
    errno = ENOSPC;
    return -1;
  }
  return real_write(fd, buf, count);
}
