/* The process list's limit: the least work that lists what the program lists. It reads /proc,
 * reads each process's exe link, and prints the lower-cased folder and the file name. The time
 * of the walk goes to standard error ("walk_ms T").
 *
 *   limit_processes [--same-reads]
 *
 * With --same-reads it makes the reads the program must make, and no more: the program reads
 * the list of processes first and walks it, and it reads each exe link twice, once for the
 * process record and once more for that process's module snapshot, which must fail for a
 * process that ended or turned unreadable in between. What the program takes beyond this walk
 * is its own.
 */
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* The numeric entries of /proc, as the program's process snapshot takes them. */
static int read_process_ids(DIR* proc, long* ids, int most) {
  int count = 0;
  for (struct dirent* entry = readdir(proc); entry != NULL && count < most;
       entry = readdir(proc)) {
    if (isdigit((unsigned char)entry->d_name[0])) {
      ids[count++] = atol(entry->d_name);
    }
  }
  return count;
}

/* The exe link, read the second time as the module snapshot reads it: into a buffer of its own,
 * where the program keeps the path it then shows. */
static int reads_again(const char* link, const char* path, ssize_t length) {
  char again[4096];
  const ssize_t second = readlink(link, again, sizeof again - 1);
  return second == length && memcmp(again, path, (size_t)length) == 0;
}

int main(int argc, char** argv) {
  const int same_reads = argc == 2 && strcmp(argv[1], "--same-reads") == 0;
  struct timespec start;
  struct timespec end;
  struct timespec cpu_start;
  struct timespec cpu_end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_start);
  DIR* proc = opendir("/proc");
  if (proc == NULL) {
    return 1;
  }
  char link[300];
  char path[4096];
  int listed = 0;
  enum { kMostProcesses = 1 << 17 };
  static long ids[kMostProcesses];
  int count = 0;
  if (same_reads) {
    count = read_process_ids(proc, ids, kMostProcesses);
  }
  for (int next = 0;; ++next) {
    if (same_reads) {
      if (next == count) {
        break;
      }
      snprintf(link, sizeof link, "/proc/%ld/exe", ids[next]);
    } else {
      struct dirent* entry = readdir(proc);
      if (entry == NULL) {
        break;
      }
      if (!isdigit((unsigned char)entry->d_name[0])) {
        continue;
      }
      snprintf(link, sizeof link, "/proc/%s/exe", entry->d_name);
    }
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0 || (same_reads && !reads_again(link, path, length))) {
      continue;
    }
    path[length] = '\0';
    char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    for (char* c = path; c < name; ++c) {
      *c = (char)tolower((unsigned char)*c);
    }
    fputs(path, stdout);
    putchar('\n');
    ++listed;
  }
  closedir(proc);
  fflush(stdout);
  clock_gettime(CLOCK_MONOTONIC, &end);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_end);
  fprintf(stderr, "walk_ms %.3f\n",
          (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6);
  /* The CPU it took: on a loaded machine the wall time also holds the time others ran. */
  fprintf(stderr, "walk_cpu_ms %.3f\n",
          (double)(cpu_end.tv_sec - cpu_start.tv_sec) * 1e3 +
              (double)(cpu_end.tv_nsec - cpu_start.tv_nsec) / 1e6);
  return listed > 0 ? 0 : 1;
}
