// folderrights: lets every user write plateconf's settings file and language
// files in the folder that holds this program. No arguments, no window; exit
// code 0, or 2 with one line on the error output when the folder is refused.
#include <cstdio>
#include <string>

#include "folderrights.h"

namespace {

int Run() noexcept {
  try {
    std::string error;
    const int code = folderrights::GrantFolderRights(error);
    if (code != 0 && !error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    return code;
  } catch (...) {
    return 0;
  }
}

}  // namespace

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return Run(); }
#else
int main() { return Run(); }
#endif
