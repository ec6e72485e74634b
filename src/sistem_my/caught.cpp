/*
 * Records exceptions that were caught and dropped, keyed by the calling place written as
 * "file:line". An atomic total counts every call without a lock. Under one mutex, a table keeps
 * each place's count and last exception text and decides whether a log line is due. The line is
 * built inside the lock but handed to the sink after the lock is released, so a sink that blocks
 * or calls Caught itself does not hold the table.
 */
#include "sistem_my/caught.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace sistem_my {

namespace {

// A place logs at most once in this time.
constexpr auto kLogEvery = std::chrono::seconds(1);
// Places kept; later ones are counted together.
constexpr size_t kMaxPlaces = 512;

// logged and last_log give each log line its "since the last line" figure and hold a place to one
// line per kLogEvery.
struct Place {
  CaughtCount count;
  uint64_t logged = 0;  // the count at the last log line
  std::chrono::steady_clock::time_point last_log{};
  bool ever_logged = false;
};

std::mutex g_mu;
std::vector<Place> g_places;
std::atomic<uint64_t> g_total{0};
bool g_sink_set = false;
std::function<void(std::string_view)> g_sink;

// Rethrowing the stored exception is the only way to reach its type; a std::exception gives its
// what() text, and anything else gives a fixed text.
std::string WhatOf(std::exception_ptr e) {
  if (!e) return "no exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "an exception that is no std::exception";
  }
}

// Cuts at the last slash or backslash, so "src/a/b.cpp" gives "b.cpp" whatever the build's paths
// are.
std::string_view BaseName(std::string_view file) {
  const size_t cut = file.find_last_of("/\\");
  return cut == std::string_view::npos ? file : file.substr(cut + 1);
}

void DefaultLog(std::string_view line) {
  // The environment is read once, on the first line logged; a variable that is set but empty
  // counts as off.
  static const bool on = [] {
    const char* v = std::getenv("PLATECONF_DEBUG");
    return v != nullptr && *v != '\0';
  }();
  if (on) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

void Caught(const char* file, unsigned file_line, const char* function) noexcept {
  g_total.fetch_add(1, std::memory_order_relaxed);
  try {
    // Everything that allocates stays inside the try, because the function is noexcept and runs
    // inside another catch block.
    std::string place = std::string(BaseName(file)) + ":" + std::to_string(file_line);
    std::string what = WhatOf(std::current_exception());
    std::string line;
    std::function<void(std::string_view)> sink;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      Place* p = nullptr;
      for (Place& x : g_places) {
        if (x.count.where == place) p = &x;
      }
      if (p == nullptr) {
        // Once the table holds kMaxPlaces entries, each new place is counted under the shared name
        // "elsewhere". That entry is added once and then found like any other.
        if (g_places.size() >= kMaxPlaces) place = "elsewhere";
        for (Place& x : g_places) {
          if (x.count.where == place) p = &x;
        }
        if (p == nullptr) {
          g_places.push_back({});
          p = &g_places.back();
          p->count.where = place;
        }
      }
      ++p->count.count;
      p->count.what = what;
      const auto now = std::chrono::steady_clock::now();
      // Example: a place first caught at t=0 logs "[1 since the last line, 1 in all]". Forty more
      // catches within the second log nothing, and the 42nd at t=1.2 s logs "[41 since the last
      // line, 42 in all]".
      if (!p->ever_logged || now - p->last_log >= kLogEvery) {
        line = "caught at " + place + " (" + std::string(function) + "): " + what + " [" +
               std::to_string(p->count.count - p->logged) + " since the last line, " +
               std::to_string(p->count.count) + " in all]";
        p->logged = p->count.count;
        p->last_log = now;
        p->ever_logged = true;
        // The sink is copied under the lock, so a SetDebugLog on another thread cannot replace it
        // while it runs.
        sink = g_sink_set ? g_sink : DefaultLog;
      }
    }
    if (sink && !line.empty()) sink(line);
  } catch (...) {
    // No memory to say it: the total above still counts it.
    return;
  }
}

std::vector<CaughtCount> CaughtCounts() {
  std::lock_guard<std::mutex> lock(g_mu);
  std::vector<CaughtCount> out;
  for (const Place& p : g_places) out.push_back(p.count);
  return out;
}

uint64_t CaughtTotal() { return g_total.load(std::memory_order_relaxed); }

void ResetCaught() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_places.clear();
  g_total = 0;
}

// After the first call, DefaultLog is no longer used, even if the sink given is empty.
void SetDebugLog(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_sink = std::move(sink);
  g_sink_set = true;
}

}  // namespace sistem_my
