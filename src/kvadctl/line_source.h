#pragma once
// Lines typed by the operator, read without blocking the main loop (the
// devices keep being served while nobody types).
#include <istream>
#include <string>

namespace kvadctl {

class LineSource {
 public:
  // in: the lines of a test; nullptr: standard input.
  explicit LineSource(std::istream* in) : in_(in) {}
  enum class Got { kLine, kNone, kEnd };
  // A whole line (without its line end) into *line when given.
  Got Poll(std::string* line = nullptr);
  static bool Terminal();

 private:
  std::istream* in_;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace kvadctl
