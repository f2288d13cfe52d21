/* The least a Windows program does: start, print a line, exit. The
 * installer's `help` is timed against it under Wine. */
#include <stdio.h>

int main(void) {
  puts("hello");
  return 0;
}
