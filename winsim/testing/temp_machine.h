// Test fixtures: a machine of its own for each test, and children run as another account.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "winsim/init/init.h"

namespace winsim::testing {

// A fresh machine in a temporary folder, made current for this process (and, through
// WINSIM_ROOT, for the processes it starts); removed again at the end of the test.
class TempMachine {
 public:
  explicit TempMachine(const InitOptions& options = {});
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Runs `body` in a forked child with real and effective uid and gid `uid` (and the given
// supplementary groups) and returns its exit status, or 128 + the signal that ended it.
// The child never returns into the test framework.
int RunAsUid(uid_t uid, const std::function<int()>& body, const std::vector<gid_t>& groups = {});

// Runs `body` in a forked child as this user and returns its exit status (as above).
int RunInChild(const std::function<int()>& body);

inline constexpr uid_t kNobodyUid = 65534;

}  // namespace winsim::testing
