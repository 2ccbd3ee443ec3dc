/* The read-only floor: open, read to the end and close every file named on
 * standard input (one path a line), writing nothing. No bundler can do less
 * work and still read every edition. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  static char buf[256 * 1024] __attribute__((aligned(4096)));
  char *line = NULL;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, stdin)) > 0) {
    if (line[n - 1] == '\n') line[n - 1] = '\0';
    int fd = open(line, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      perror(line);
      return 1;
    }
    while ((n = read(fd, buf, sizeof buf)) > 0) {
    }
    close(fd);
  }
  free(line);
  return 0;
}
