#include "platform/cache/cache.h"

#include <atomic>

namespace cache {

Cache::Cache(std::chrono::nanoseconds default_lifetime, std::chrono::nanoseconds sweep_interval,
             Clock clock)
    : lifetime_(default_lifetime), clock_(std::move(clock)) {
  if (sweep_interval > std::chrono::nanoseconds::zero()) {
    sweeper_ = std::jthread([this, sweep_interval](std::stop_token stop) {
      std::mutex wait_mu;
      std::condition_variable_any wake;
      std::unique_lock lock(wait_mu);
      while (!stop.stop_requested()) {
        if (wake.wait_for(lock, stop, sweep_interval, [] { return false; })) break;
        if (stop.stop_requested()) break;
        DeleteExpired();
      }
    });
  }
}

Cache::~Cache() {
  if (sweeper_.joinable()) {
    sweeper_.request_stop();
    sweeper_.join();
  }
}

std::chrono::steady_clock::time_point Cache::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::optional<std::any> Cache::Get(std::string_view key) const {
  auto now = Now();
  std::lock_guard lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end() || now >= it->second.expires) return std::nullopt;
  return it->second.value;
}

void Cache::Set(std::string_view key, std::any value) {
  auto expires = Now() + lifetime_;
  std::lock_guard lock(mu_);
  items_.insert_or_assign(std::string(key), Entry{std::move(value), expires});
}

size_t Cache::DeleteExpired() {
  auto now = Now();
  std::lock_guard lock(mu_);
  return std::erase_if(items_, [now](const auto& item) { return now >= item.second.expires; });
}

size_t Cache::ItemCount() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

namespace {

// The three process-wide caches and the lock that guards the pointers (not the caches, which
// guard themselves).
struct Caches {
  std::mutex mu;
  std::shared_ptr<Cache> offline_session, mfa_mech, offline_pw;
};

Caches& Global() {
  static Caches* caches = new Caches();  // never destroyed: sweep tasks may outlive main
  return *caches;
}

std::shared_ptr<Cache> Load(std::shared_ptr<Cache> Caches::*which) {
  Caches& g = Global();
  std::lock_guard lock(g.mu);
  return g.*which;
}

}  // namespace

std::shared_ptr<Cache> OfflineSessionCache() { return Load(&Caches::offline_session); }
std::shared_ptr<Cache> MfaMechCache() { return Load(&Caches::mfa_mech); }
std::shared_ptr<Cache> OfflinePwCache() { return Load(&Caches::offline_pw); }

void Initialize(Clock clock) {
  auto make = [&] { return std::make_shared<Cache>(kDefaultLifetime, kSweepInterval, clock); };
  std::shared_ptr<Cache> session = make(), mech = make(), pw = make();
  Caches& g = Global();
  std::lock_guard lock(g.mu);
  // The old caches, if any, go when their last user lets go of them.
  g.offline_session = std::move(session);
  g.mfa_mech = std::move(mech);
  g.offline_pw = std::move(pw);
}

void ResetForTesting() {
  std::shared_ptr<Cache> a, b, c;
  Caches& g = Global();
  {
    std::lock_guard lock(g.mu);
    a = std::move(g.offline_session);
    b = std::move(g.mfa_mech);
    c = std::move(g.offline_pw);
  }
}

std::optional<std::any> Get(const std::shared_ptr<Cache>& cache, std::string_view key) {
  if (!cache) return std::nullopt;
  return cache->Get(key);
}

void Set(const std::shared_ptr<Cache>& cache, std::string_view key, std::any value) {
  if (cache) cache->Set(key, std::move(value));
}

}  // namespace cache
