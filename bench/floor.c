/* The floor for reading the payload: one zlib inflate of the whole gzip
 * member in a single call, from the mapped file into one buffer of the
 * member's decompressed size, and nothing else.
 *
 *   floor PAYLOAD.gz */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor PAYLOAD.gz\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 18) {
    perror(argv[1]);
    return 1;
  }
  const unsigned char* in = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (in == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  /* ISIZE, the decompressed size modulo 2^32: the payloads measured here are
   * far below 4 GiB. */
  const unsigned char* t = in + st.st_size - 4;
  const size_t size = (size_t)t[0] | (size_t)t[1] << 8 | (size_t)t[2] << 16 | (size_t)t[3] << 24;
  unsigned char* out = malloc(size ? size : 1);
  z_stream zs = {0};
  if (!out || inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return 1;
  zs.next_in = (unsigned char*)in;
  zs.avail_in = (uInt)st.st_size;
  zs.next_out = out;
  zs.avail_out = (uInt)size;
  const int rc = inflate(&zs, Z_FINISH);
  if (rc != Z_STREAM_END || zs.total_out != size) {
    fprintf(stderr, "floor: inflate failed (%d)\n", rc);
    return 1;
  }
  inflateEnd(&zs);
  printf("%zu bytes\n", size);
  return 0;
}
