/* A lean reader of a job store, the floor startup_bench sets the program's start
 * against: it lists each folder named with readdir and fstatat (every file's name,
 * size and date, as the start takes them) and reads every file of the first folder
 * with one read, then prints "<files listed> <bytes read>". Nothing is kept or
 * printed per file: the figure is that of the system calls alone.
 *
 *   store_reader READ_FOLDER [FOLDER...]
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static long long listed, bytes;
static char buffer[1 << 16];

/* Lists `folder`, reading each file when `readFiles` is set; 0 on a failure (reported). */
static int List(const char* folder, int readFiles) {
  DIR* d = opendir(folder);
  if (!d) {
    perror(folder);
    return 0;
  }
  const int fd = dirfd(d);
  int ok = 1;
  for (struct dirent* e; ok && (e = readdir(d));) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      perror(e->d_name);
      ok = 0;
    } else if (S_ISREG(st.st_mode)) {
      ++listed;
      if (readFiles) {
        const int file = openat(fd, e->d_name, O_RDONLY | O_CLOEXEC);
        const ssize_t n = file < 0 ? -1 : read(file, buffer, sizeof buffer);
        if (file >= 0) close(file);
        if (n < 0) {
          perror(e->d_name);
          ok = 0;
        } else {
          bytes += n;
        }
      }
    }
  }
  closedir(d);
  return ok;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: store_reader READ_FOLDER [FOLDER...]\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i)
    if (!List(argv[i], i == 1)) return 1;
  printf("%lld %lld\n", listed, bytes);
  return 0;
}
