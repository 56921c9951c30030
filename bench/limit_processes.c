/* The process list's limit: the least work that lists what the program lists. It reads /proc,
 * reads each process's exe link, and prints the lower-cased folder and the file name. The time
 * of the walk goes to standard error ("walk_ms T").
 *
 *   limit_processes
 */
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  struct timespec start;
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  DIR* proc = opendir("/proc");
  if (proc == NULL) {
    return 1;
  }
  char link[300];
  char path[4096];
  int listed = 0;
  for (struct dirent* entry = readdir(proc); entry != NULL; entry = readdir(proc)) {
    if (!isdigit((unsigned char)entry->d_name[0])) {
      continue;
    }
    snprintf(link, sizeof link, "/proc/%s/exe", entry->d_name);
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) {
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
  fprintf(stderr, "walk_ms %.3f\n",
          (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6);
  return listed > 0 ? 0 : 1;
}
