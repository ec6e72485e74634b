/*
 * Keeps one process-wide, mutex-guarded registry of stream holds keyed by an increasing id. A
 * StreamHold adds its entry on construction and removes it on Release or destruction. Moves hand
 * the id over and leave the source at id 0, which marks no hold. StreamHolder reads the registry,
 * and StreamHoldsChanged reports a counter bumped on every add and remove.
 */
#include "kvad_hid/stream_hold.h"

#include <map>
#include <mutex>
#include <utility>

namespace kvad_hid {
namespace {

struct Entry {
  std::string device;
  std::string who;
};

struct Holds {
  std::mutex mutex;
  std::map<uint64_t, Entry> entries;  // by id: the order they were taken
  // Ids start at 1 because 0 means not held.
  uint64_t next_id = 1;
  uint64_t changes = 0;
};

Holds& TheHolds() {
  // A function-local static, constructed on first use.
  static Holds holds;
  return holds;
}

}  // namespace

StreamHold::StreamHold(std::string device, std::string who) : device_(std::move(device)) {
  Holds& h = TheHolds();
  std::lock_guard<std::mutex> lock(h.mutex);
  id_ = h.next_id++;
  // An empty holder name is stored as "?".
  h.entries.emplace(id_, Entry{device_, who.empty() ? std::string("?") : std::move(who)});
  ++h.changes;
}

StreamHold::~StreamHold() { Release(); }

StreamHold::StreamHold(StreamHold&& other) noexcept
    : id_(std::exchange(other.id_, 0)), device_(std::move(other.device_)) {}

StreamHold& StreamHold::operator=(StreamHold&& other) noexcept {
  if (this != &other) {
    // Drops this object's own hold before taking over the other's.
    Release();
    id_ = std::exchange(other.id_, 0);
    device_ = std::move(other.device_);
  }
  return *this;
}

void StreamHold::Release() {
  // Does nothing for a default, moved-from or already released hold, so the destructor may always
  // call it.
  if (id_ == 0) return;
  Holds& h = TheHolds();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.entries.erase(id_);
  ++h.changes;
  id_ = 0;
}

std::string StreamHolder(const std::string& device) {
  Holds& h = TheHolds();
  std::lock_guard<std::mutex> lock(h.mutex);
  // The map is ordered by id, so the first match is the earliest hold still standing.
  for (const auto& [id, e] : h.entries) {
    if (device.empty() || e.device == device) return e.who;
  }
  return {};
}

uint64_t StreamHoldsChanged() {
  Holds& h = TheHolds();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.changes;
}

}  // namespace kvad_hid
