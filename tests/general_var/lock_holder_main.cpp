// lock_holder FILE: another program holding FILE's settings lock. Prints
// "locked" once it holds it, and holds it until its standard input ends.
#include <unistd.h>

#include <cstdio>

#include "general_var/ini_file.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const general_var::TFileLock lock(argv[1], 10000);
  if (!lock.Locked()) return 1;
  std::puts("locked");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}
