// The service's three expiring in-memory caches (offline sessions, challenge mechanisms,
// offline password hashes): text keys, values of any type, a lifetime per entry and a sweep
// of expired entries in the background.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace cache {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::minutes kDefaultLifetime{10};
inline constexpr std::chrono::minutes kSweepInterval{30};

class Cache {
 public:
  // `clock` tells the time for lifetimes (the steady clock unless a test gives its own); the
  // sweep task wakes every `sweep_interval` of real time. A zero interval runs no sweep task.
  Cache(std::chrono::nanoseconds default_lifetime, std::chrono::nanoseconds sweep_interval,
        Clock clock = {});
  ~Cache();  // stops the sweep task
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Not found for a key never set or whose entry has outlived its lifetime, swept or not.
  std::optional<std::any> Get(std::string_view key) const;
  // Stores with the default lifetime, replacing an earlier value and restarting its lifetime.
  void Set(std::string_view key, std::any value);
  // Removes the expired entries; gives how many went.
  size_t DeleteExpired();
  // Entries held, expired or not.
  size_t ItemCount() const;

 private:
  struct Entry {
    std::any value;
    std::chrono::steady_clock::time_point expires;
  };
  std::chrono::steady_clock::time_point Now() const;

  const std::chrono::nanoseconds lifetime_;
  const Clock clock_;
  mutable std::mutex mu_;  // guards items_
  std::map<std::string, Entry, std::less<>> items_;
  std::jthread sweeper_;
};

// The process-wide caches: null until Initialize.
std::shared_ptr<Cache> OfflineSessionCache();
std::shared_ptr<Cache> MfaMechCache();
std::shared_ptr<Cache> OfflinePwCache();

// Creates the three caches (10 minutes per entry, a sweep every 30 minutes); the service calls
// it once as it starts. A second call replaces them with empty ones.
void Initialize(Clock clock = {});
// Drops the three caches again (tests).
void ResetForTesting();

// An absent cache gives not found, and Set on it stores nothing.
std::optional<std::any> Get(const std::shared_ptr<Cache>& cache, std::string_view key);
void Set(const std::shared_ptr<Cache>& cache, std::string_view key, std::any value);

// Get with the value's type: not found also when the value is of another type.
template <typename T>
std::optional<T> GetAs(const std::shared_ptr<Cache>& cache, std::string_view key) {
  std::optional<std::any> v = Get(cache, key);
  if (!v) return std::nullopt;
  if (const T* p = std::any_cast<T>(&*v)) return *p;
  return std::nullopt;
}

}  // namespace cache
