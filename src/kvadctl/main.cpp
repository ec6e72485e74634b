#include <iostream>

#include "kvadctl/kvadctl.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return kvadctl::kvadctl_main(argc, argv, std::cout, std::cerr);
}
