// folderrights: gives every user full control over the folder that holds this
// program. No arguments, no window, no output, exit code 0 in every case.
#include "folderrights.h"

namespace {

void Run() noexcept {
  try {
    folderrights::GrantFolderRights();
  } catch (...) {
  }
}

}  // namespace

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  Run();
  return 0;
}
#else
int main() {
  Run();
  return 0;
}
#endif
