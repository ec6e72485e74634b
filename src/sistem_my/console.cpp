#include "sistem_my/console.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <iostream>
#endif

namespace sistem_my {

#ifdef _WIN32
Utf8Console::Utf8Console() : previous_(GetConsoleOutputCP()) {
  // 0 without a console (output redirected, no console attached).
  if (previous_ != 0 && previous_ != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
}

Utf8Console::~Utf8Console() {
  if (previous_ == 0 || previous_ == CP_UTF8) return;
  // What is still buffered goes out as UTF-8 too.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  SetConsoleOutputCP(previous_);
}
#else
Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;
#endif

}  // namespace sistem_my
