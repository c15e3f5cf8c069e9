#include "native/core/page/BytecodeCache.h"

namespace qvcore {

bool BytecodeCache::find(const std::string& name, std::vector<uint8_t>& out) {
  std::lock_guard<std::mutex> hold(lock);
  auto it = entries.find(name);
  if (it == entries.end()) return false;
  out = it->second;
  return true;
}

void BytecodeCache::store(const std::string& name, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(lock);
  entries[name] = std::move(bytes);
}

void BytecodeCache::removeIf(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(lock);
  auto it = entries.find(name);
  if (it != entries.end() && it->second == bytes) entries.erase(it);
}

bool BytecodeCache::contains(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock);
  return entries.count(name) != 0;
}

BytecodeCache& bytecodeCache() {
  // Made on first use and never destroyed, on purpose: a worker whose object
  // was freed while its page was stuck may still be booting when the process
  // exits, after function-static objects would have been torn down.
  static BytecodeCache& cache = *new BytecodeCache;
  return cache;
}

}  // namespace qvcore
