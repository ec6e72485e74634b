/*
 * Reads operator lines from either a test stream or standard input. On POSIX, Poll never blocks:
 * it buffers whatever bytes are ready and hands out one line per call. Elsewhere it falls back to
 * a blocking getline.
 */
#include "kvadctl/line_source.h"

#include <iostream>

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

namespace kvadctl {

namespace {
constexpr size_t kMaxInputLine = 4096;

// Drops one trailing CR so that CRLF input matches plain LF input, then keeps at most
// kMaxInputLine bytes.
void Take(std::string* out, std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (out != nullptr) *out = text.substr(0, kMaxInputLine);
}
}  // namespace

LineSource::Got LineSource::Poll(std::string* line) {
  std::string text;
  if (in_ != nullptr) {
    if (std::getline(*in_, text)) {
      Take(line, std::move(text));
      return Got::kLine;
    }
    return Got::kEnd;
  }
#ifndef _WIN32
  for (;;) {
    if (const size_t nl = buf_.find('\n'); nl != std::string::npos) {
      Take(line, buf_.substr(0, nl));
      buf_.erase(0, nl + 1);
      return Got::kLine;
    }
    if (eof_) {
      if (buf_.empty()) return Got::kEnd;
      Take(line, std::move(buf_));
      buf_.clear();
      return Got::kLine;
    }
    pollfd p{0, POLLIN, 0};
    // With a zero timeout, no ready bytes gives kNone, and the caller goes back to serving the
    // devices.
    if (poll(&p, 1, 0) <= 0) return Got::kNone;
    char chunk[256];
    const ssize_t n = read(0, chunk, sizeof chunk);
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buf_.append(chunk, static_cast<size_t>(n));
    // Bytes beyond the limit without a line end are cut from the front, so an over-long line keeps
    // only its last bytes.
    if (buf_.size() > kMaxInputLine) buf_.erase(0, buf_.size() - kMaxInputLine);
  }
#else
  if (std::getline(std::cin, text)) {
    Take(line, std::move(text));
    return Got::kLine;
  }
  return Got::kEnd;
#endif
}

bool LineSource::Terminal() {
#ifndef _WIN32
  return isatty(0) != 0;
#else
  return false;
#endif
}

}  // namespace kvadctl
