// CreateProcessW on posix_spawn. The child's standard streams are the descriptors of the
// handles the caller gives (duplicated first, so that one stream's descriptor cannot be
// overwritten by another's), every other inheritable descriptor stays open at its number, and
// a thread per child waits for its end and signals its handles.
#include "winsim/process/spawn/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <thread>

#include "core/utf.h"
#include "winsim/core/handles.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/pipes/sync.h"
#include "winsim/process/spawn/api.h"

extern char** environ;

namespace winsim {
namespace {

constexpr DWORD kSignalBase = 0xC0000000u;
// The flags a caller may pass; each is a window or console matter that has no meaning here.
constexpr DWORD kAcceptedFlags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                                 CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_NEW_CONSOLE;

// What a child's handles share; guarded by DispatcherMutex.
struct ChildState {
  pid_t pid = 0;
  bool ended = false;
  DWORD exit_code = STILL_ACTIVE;
};

class ChildObject : public Waitable {
 public:
  explicit ChildObject(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
  bool IsSignaledLocked() const override { return state_->ended; }
  const std::shared_ptr<ChildState>& state() const { return state_; }

 private:
  std::shared_ptr<ChildState> state_;
};
class ChildProcess : public ChildObject {
  using ChildObject::ChildObject;
};
// The child's main thread ends with it, as far as anyone here can tell.
class ChildThread : public ChildObject {
  using ChildObject::ChildObject;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

DWORD SpawnError(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Why `program` cannot be run, as CreateProcessW reports it; 0 when it can be tried.
DWORD ProgramRefusal(const std::filesystem::path& program) {
  struct stat st {};
  if (stat(program.c_str(), &st) != 0) {
    if (errno != ENOENT) return SpawnError(errno);
    struct stat parent {};
    bool folder = stat(program.parent_path().c_str(), &parent) == 0 && S_ISDIR(parent.st_mode);
    return folder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  return 0;
}

// A UTF-16 environment block ("NAME=value\0...\0\0") as "NAME=value" texts.
std::vector<std::string> EnvironmentBlock(const char16_t* block) {
  std::vector<std::string> out;
  while (*block != 0) {
    std::u16string_view entry(block);
    out.push_back(core::Utf16ToUtf8(entry));
    block += entry.size() + 1;
  }
  return out;
}

struct Descriptors {
  std::vector<int> owned;  // duplicates made for the spawn, closed after it
  ~Descriptors() {
    for (int fd : owned) close(fd);
  }
};

}  // namespace

std::vector<std::string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [&](size_t k) { return k < n && (line[k] == u' ' || line[k] == u'\t'); };
  // The program: quotes open and close, nothing is escaped.
  std::u16string arg;
  bool quoted = false;
  while (i < n && (quoted || !blank(i))) {
    if (line[i] == u'"') {
      quoted = !quoted;
    } else {
      arg.push_back(line[i]);
    }
    ++i;
  }
  args.push_back(core::Utf16ToUtf8(arg));
  quoted = false;
  for (;;) {
    while (blank(i)) ++i;
    if (i >= n) break;
    arg.clear();
    for (;;) {
      size_t slashes = 0;
      while (i < n && line[i] == u'\\') {
        ++slashes;
        ++i;
      }
      bool copy = true;
      if (i < n && line[i] == u'"') {
        if (slashes % 2 == 0) {
          if (quoted && i + 1 < n && line[i + 1] == u'"') {
            ++i;  // "" inside quotes: a literal quote
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        slashes /= 2;
      }
      arg.append(slashes, u'\\');
      if (i >= n || (!quoted && blank(i))) break;
      if (copy) arg.push_back(line[i]);
      ++i;
    }
    args.push_back(core::Utf16ToUtf8(arg));
  }
  return args;
}

}  // namespace winsim

extern "C" {

BOOL WINAPI CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                           LPSECURITY_ATTRIBUTES process_attributes,
                           LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                           DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                           LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION process_information) {
  using winsim::Fail;
  if (startup_info == nullptr || process_information == nullptr ||
      (application_name == nullptr && command_line == nullptr) ||
      (creation_flags & ~winsim::kAcceptedFlags) != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // An environment block in the ANSI code page is not served.
  if (environment != nullptr && (creation_flags & CREATE_UNICODE_ENVIRONMENT) == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::vector<std::string> args =
      command_line != nullptr ? winsim::SplitCommandLine(std::u16string_view(command_line))
                              : std::vector<std::string>{core::Utf16ZToUtf8(application_name)};
  std::string program_text =
      application_name != nullptr ? core::Utf16ZToUtf8(application_name) : args[0];
  if (program_text.empty()) return Fail(ERROR_PATH_NOT_FOUND);
  std::filesystem::path program = winsim::MapWindowsPath(program_text);
  if (DWORD refused = winsim::ProgramRefusal(program)) return Fail(refused);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* actions;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(actions);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&actions, &attr};
  // A Windows child inherits no signal mask, and SIGPIPE ends no Windows program.
  sigset_t none, pipe_default;
  sigemptyset(&none);
  sigemptyset(&pipe_default);
  sigaddset(&pipe_default, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe_default);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  if (current_directory != nullptr) {
    std::filesystem::path dir = winsim::MapWindowsPath(core::Utf16ZToUtf8(current_directory));
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }

  winsim::Descriptors descriptors;
  std::set<const winsim::Object*> std_objects;
  if (startup_info->dwFlags & STARTF_USESTDHANDLES) {
    const HANDLE handles[3] = {startup_info->hStdInput, startup_info->hStdOutput,
                               startup_info->hStdError};
    int sources[3] = {-1, -1, -1};
    for (int slot = 0; slot < 3; ++slot) {
      auto object = winsim::LookupHandleAs<winsim::FdObject>(handles[slot]);
      DWORD flags = 0;
      if (!object || !inherit_handles || !winsim::GetHandleFlags(handles[slot], &flags) ||
          (flags & HANDLE_FLAG_INHERIT) == 0) {
        continue;
      }
      std_objects.insert(object.get());
      int copy = fcntl(object->fd(), F_DUPFD_CLOEXEC, 3);
      if (copy < 0) return Fail(winsim::SpawnError(errno));
      descriptors.owned.push_back(copy);
      sources[slot] = copy;
    }
    for (int slot = 0; slot < 3; ++slot) {
      if (sources[slot] >= 0) {
        posix_spawn_file_actions_adddup2(&actions, sources[slot], slot);
      } else {
        posix_spawn_file_actions_addclose(&actions, slot);
      }
    }
  }
  std::vector<std::shared_ptr<winsim::Object>> inherited;
  if (inherit_handles) {
    inherited = winsim::InheritableObjects();
    for (const auto& object : inherited) {
      auto fd_object = std::dynamic_pointer_cast<winsim::FdObject>(object);
      if (!fd_object || std_objects.count(object.get()) || fd_object->fd() <= 2) continue;
      // The same number: posix_spawn clears close-on-exec for it.
      posix_spawn_file_actions_adddup2(&actions, fd_object->fd(), fd_object->fd());
    }
  }

  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (environment != nullptr) {
    env_texts = winsim::EnvironmentBlock(static_cast<const char16_t*>(environment));
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(),
                        environment != nullptr ? envp.data() : environ);
  if (err != 0) return Fail(winsim::SpawnError(err));

  auto state = std::make_shared<winsim::ChildState>();
  state->pid = pid;
  std::thread([state] {
    int status = 0;
    while (waitpid(state->pid, &status, 0) < 0 && errno == EINTR) {
    }
    DWORD code = WIFEXITED(status)     ? static_cast<DWORD>(WEXITSTATUS(status))
                 : WIFSIGNALED(status) ? winsim::kSignalBase + static_cast<DWORD>(WTERMSIG(status))
                                       : winsim::kSignalBase;
    std::lock_guard lock(winsim::DispatcherMutex());
    state->exit_code = code;
    state->ended = true;
    winsim::NotifyDispatcherLocked();
  }).detach();

  auto flags_of = [](LPSECURITY_ATTRIBUTES sa) -> DWORD {
    return sa != nullptr && sa->bInheritHandle ? HANDLE_FLAG_INHERIT : 0;
  };
  process_information->hProcess = winsim::InsertHandle(
      std::make_shared<winsim::ChildProcess>(state), flags_of(process_attributes));
  process_information->hThread = winsim::InsertHandle(std::make_shared<winsim::ChildThread>(state),
                                                      flags_of(thread_attributes));
  process_information->dwProcessId = static_cast<DWORD>(pid);
  process_information->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (exit_code == nullptr) return winsim::Fail(ERROR_INVALID_PARAMETER);
  auto child = winsim::LookupHandleAs<winsim::ChildProcess>(process);
  if (!child) return winsim::Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(winsim::DispatcherMutex());
  *exit_code = child->state()->exit_code;
  return TRUE;
}

}  // extern "C"
