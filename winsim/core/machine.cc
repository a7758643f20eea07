#include "winsim/core/machine.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "winsim/core/fork.h"

namespace winsim {
namespace {

struct MachineState {
  std::mutex mu;
  std::optional<std::filesystem::path> root;
  std::string cwd = "C:\\";
};

// A forked child goes on with its parent's root and folder: the state crosses a fork whole, its
// lock (under which no other lock is taken) held around it.
MachineState& State() {
  static MachineState* state = [] {
    AddForkHandlers(kForkRankLeaf, {[] { State().mu.lock(); }, [] { State().mu.unlock(); },
                                    [] { State().mu.unlock(); }});
    return new MachineState;
  }();
  return *state;
}
[[maybe_unused]] MachineState& g_state = State();  // registered while the process starts

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Splits on both separators and resolves "." and ".." without leaving the top.
std::vector<std::string> Components(std::string_view path, std::vector<std::string> base) {
  std::string part;
  auto flush = [&] {
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!base.empty()) base.pop_back();
    } else {
      base.push_back(part);
    }
    part.clear();
  };
  for (char c : path) {
    if (c == '\\' || c == '/') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  return base;
}

// Appends each component, reusing an existing entry that matches without regard to case.
std::filesystem::path Resolve(std::filesystem::path dir, const std::vector<std::string>& parts) {
  for (const auto& p : parts) {
    std::filesystem::path exact = dir / p;
    std::error_code ec;
    if (!std::filesystem::exists(exact, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (EqualFold(name, p)) {
          exact = entry.path();
          break;
        }
      }
    }
    dir = exact;
  }
  return dir;
}

}  // namespace

const std::filesystem::path& RootPath() {
  MachineState& s = State();
  std::lock_guard lock(s.mu);
  if (!s.root) {
    const char* env = std::getenv("WINSIM_ROOT");
    s.root = std::filesystem::path(env != nullptr && *env != '\0' ? env : "/var/lib/winsim");
  }
  return *s.root;
}

void SetRootForTesting(const std::filesystem::path& root) {
  MachineState& s = State();
  std::lock_guard lock(s.mu);
  s.root = root;
}

std::filesystem::path RegistryDir() { return RootPath() / "registry"; }
std::filesystem::path PipeDir() { return RootPath() / "pipe"; }

std::string CurrentWindowsDirectory() {
  MachineState& s = State();
  std::lock_guard lock(s.mu);
  return s.cwd;
}

void SetCurrentWindowsDirectory(std::string path) {
  MachineState& s = State();
  std::lock_guard lock(s.mu);
  s.cwd = std::move(path);
}

std::filesystem::path MapWindowsPath(std::string_view path) {
  // Long-path and device prefixes.
  auto starts = [&](std::string_view prefix) {
    return path.size() >= prefix.size() && EqualFold(path.substr(0, prefix.size()), prefix);
  };
  if (starts("\\\\?\\") || starts("\\??\\")) path.remove_prefix(4);
  if (starts("\\\\.\\pipe\\") || starts("//./pipe/")) {
    return PipeDir() / std::string(path.substr(9));
  }
  char drive = 'C';
  std::vector<std::string> base;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    drive = static_cast<char>(path[0] & ~0x20);
    path.remove_prefix(2);
    if (path.empty() || (path[0] != '\\' && path[0] != '/')) {
      // "C:name" is relative to the current folder when it is on that drive.
      std::string cwd = CurrentWindowsDirectory();
      if (cwd.size() >= 2 && (cwd[0] & ~0x20) == drive) base = Components(cwd.substr(2), {});
    }
  } else if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
    std::string cwd = CurrentWindowsDirectory();
    if (cwd.size() >= 2 && cwd[1] == ':') drive = static_cast<char>(cwd[0] & ~0x20);
  } else {
    std::string cwd = CurrentWindowsDirectory();
    if (cwd.size() >= 2 && cwd[1] == ':') {
      drive = static_cast<char>(cwd[0] & ~0x20);
      base = Components(cwd.substr(2), {});
    }
  }
  std::vector<std::string> parts = Components(path, std::move(base));
  // Drive Z: is the Linux root, where the programs themselves live.
  if (drive == 'Z') return Resolve("/", parts);
  return Resolve(RootPath() / std::string(1, drive), parts);
}

}  // namespace winsim
