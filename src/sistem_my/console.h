#pragma once
// Text written to a Windows console is UTF-8, as the programs write it.

namespace sistem_my {

// On Windows the console's output code page is UTF-8 while the object
// lives and the previous one afterwards; elsewhere nothing changes.
class Utf8Console {
 public:
  Utf8Console();
  ~Utf8Console();
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  [[maybe_unused]] unsigned previous_ = 0;  // used on Windows only
};

}  // namespace sistem_my
