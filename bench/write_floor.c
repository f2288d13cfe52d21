/* The floor for writing the product: the files of an uncompressed tar
 * (ustar, as the benchmark writes it), mapped into memory, written to a
 * folder by as many threads as this process may use (or as told), each
 * taking the next file; folders are made first, in the tar's order. Nothing
 * is decoded, checked, staged or renamed.
 *
 *   write_floor TAR DEST [THREADS] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

struct file {
  char path[512];
  const unsigned char* data;
  size_t size;
  mode_t mode;
};

static struct file* files;
static size_t file_count;
static atomic_size_t next_file;
static atomic_int failed;

static size_t octal(const unsigned char* p, size_t n) {
  size_t v = 0;
  for (size_t i = 0; i < n && p[i] >= '0' && p[i] <= '7'; ++i) v = v * 8 + (p[i] - '0');
  return v;
}

static void* writer(void* unused) {
  (void)unused;
  for (;;) {
    const size_t i = atomic_fetch_add(&next_file, 1);
    if (i >= file_count) return NULL;
    const struct file* f = &files[i];
    const int fd = open(f->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, f->mode);
    if (fd < 0) {
      perror(f->path);
      atomic_store(&failed, 1);
      return NULL;
    }
    for (size_t done = 0; done < f->size;) {
      const ssize_t n = write(fd, f->data + done, f->size - done);
      if (n <= 0) {
        perror(f->path);
        atomic_store(&failed, 1);
        break;
      }
      done += (size_t)n;
    }
    close(fd);
  }
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: write_floor TAR DEST [THREADS]\n");
    return 2;
  }
  cpu_set_t cpus;
  int threads = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  if (argc == 4) threads = atoi(argv[3]);
  if (threads < 1) threads = 1;

  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[1]);
    return 1;
  }
  const unsigned char* tar = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (tar == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  files = calloc((size_t)st.st_size / 1024 + 1, sizeof *files);
  if (!files) return 1;
  for (size_t at = 0; at + 512 <= (size_t)st.st_size && tar[at];) {
    const unsigned char* h = tar + at;
    const size_t size = octal(h + 124, 12);
    char name[260];
    if (h[345]) snprintf(name, sizeof name, "%.155s/%.100s", (const char*)h + 345, (const char*)h);
    else snprintf(name, sizeof name, "%.100s", (const char*)h);
    char path[512];
    snprintf(path, sizeof path, "%s/%s", argv[2], name);
    if (h[156] == '5') {
      if (mkdir(path, 0755) != 0 && errno != EEXIST) {
        perror(path);
        return 1;
      }
    } else if (h[156] == '0' || h[156] == 0) {
      struct file* f = &files[file_count++];
      memcpy(f->path, path, sizeof path);
      f->data = h + 512;
      f->size = size;
      f->mode = (mode_t)octal(h + 100, 8);
    } else {
      fprintf(stderr, "write_floor: entry type %c is not handled\n", h[156]);
      return 1;
    }
    at += 512 + (size + 511) / 512 * 512;
  }

  pthread_t* ids = calloc((size_t)threads, sizeof *ids);
  for (int t = 1; t < threads; ++t) pthread_create(&ids[t], NULL, writer, NULL);
  writer(NULL);
  for (int t = 1; t < threads; ++t) pthread_join(ids[t], NULL);
  return atomic_load(&failed);
}
