// The process-wide bytecode cache: page scripts compiled once per process,
// kept as QuickJS-ng bytecode by script name and shared by every core.
// Every lookup, store and removal takes the cache lock; the lock is never
// held while a script compiles, loads or runs.
#ifndef QVCORE_BYTECODE_CACHE_H
#define QVCORE_BYTECODE_CACHE_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qvcore {

class BytecodeCache {
public:
  // Copies the entry for name into out; false when there is none.
  bool find(const std::string& name, std::vector<uint8_t>& out);
  // Stores (or replaces) the entry for name.
  void store(const std::string& name, std::vector<uint8_t> bytes);
  // Removes the entry for name, but only while it still holds these bytes
  // (another thread may have stored fresh ones meanwhile).
  void removeIf(const std::string& name, const std::vector<uint8_t>& bytes);
  bool contains(const std::string& name);

private:
  std::mutex lock;
  std::map<std::string, std::vector<uint8_t>> entries;
};

// The one cache of the process, created on first use and never destroyed.
BytecodeCache& bytecodeCache();

}  // namespace qvcore

#endif
