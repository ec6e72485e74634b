/*
 * Runs one command line on the standard streams while a UTF-8 console stays in place.
 */
#include <iostream>

#include "kvadctl/kvadctl.h"
#include "sistem_my/console.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const sistem_my::Utf8Console console;
  return kvadctl::kvadctl_main(argc, argv, std::cout, std::cerr);
}
