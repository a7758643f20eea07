// Named mutexes, events and paging-file mappings that processes share.
//
// A named object is a file of the machine's object folder (<root>/objects, mode 1777 like the
// pipe folder): one page of state, then, for a mapping, its data. Every process that holds a
// handle maps the file and holds a shared flock() on it, so the kernel knows who holds the
// name: a process that finds a file no one holds (its exclusive flock succeeds) takes it away,
// as Windows destroys an object with its last handle. A new object is made complete in a
// temporary file, locked, and only then linked under its name, so nobody sees it half made.
// The file's owner and mode come from the object's descriptor (anyone it lets in may open the
// file for reading and writing); the descriptor is also checked against the caller's token.
//
// A mutex is a robust, recursive, process-shared pthread mutex in the state page, so a thread
// that ends while owning it leaves it abandoned (the next wait gives WAIT_ABANDONED). An event
// is a flag under a robust mutex with a process-shared condition.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/utf.h"
#include "winsim/core/handles.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/core/session.h"
#include "winsim/pipes/api.h"
#include "winsim/pipes/objects.h"
#include "winsim/pipes/objects_api.h"
#include "winsim/pipes/sync.h"
#include "winsim/security/descriptor.h"
#include "winsim/security/security.h"

namespace winsim {
namespace {

constexpr size_t kPage = 4096;
constexpr uint32_t kMagic = 0x4A424F57;  // "WOBJ"
enum Kind : uint32_t { kMutex = 1, kEvent = 2, kSection = 3 };

struct State {
  std::atomic<uint32_t> magic;
  uint32_t kind;
  pthread_mutex_t lock;  // the mutex itself; for an event, the guard of its flag
  pthread_cond_t cond;
  uint32_t manual_reset;
  uint32_t signaled;
  uint32_t protect;
  uint64_t size;  // a mapping's data bytes, whole pages
  char sddl[2048];
};
static_assert(sizeof(State) <= kPage);

const GenericMappingTable kMutexMapping{0x00020001, 0x00020000, 0x00120000, MUTEX_ALL_ACCESS};
const GenericMappingTable kEventMapping{0x00020001, 0x00020002, 0x00120000, EVENT_ALL_ACCESS};
const GenericMappingTable kSectionMapping{0x00020005, 0x00020002, 0x00020008, SECTION_ALL_ACCESS};

const GenericMappingTable& MappingOf(Kind kind) {
  return kind == kMutex ? kMutexMapping : kind == kEvent ? kEventMapping : kSectionMapping;
}
ACCESS_MASK AllAccess(Kind kind) { return MappingOf(kind).all; }

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// One object's file as this process maps it; shared by its handles and views.
struct Mapped {
  int fd = -1;
  State* state = nullptr;
  size_t bytes = 0;  // mapped length: the state page and any data
  std::string path;  // empty for an unnamed object
  bool owned_at_close = false;

  ~Mapped() {
    // A mutex still owned by a thread of ours stays mapped: the kernel marks it abandoned when
    // that thread ends, which needs the memory.
    if (state != nullptr && !owned_at_close) munmap(state, bytes);
    if (fd < 0) return;
    if (!path.empty() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody else holds the name: it goes with us.
      struct stat ours {}, now {};
      if (fstat(fd, &ours) == 0 && lstat(path.c_str(), &now) == 0 && ours.st_ino == now.st_ino &&
          ours.st_dev == now.st_dev) {
        unlink(path.c_str());
      }
    }
    close(fd);
  }
};

// Views of mappings, by address, each keeping its object alive.
struct Views {
  std::mutex mu;
  std::map<uintptr_t, std::pair<size_t, std::shared_ptr<Mapped>>> by_address;
};
Views& AllViews() {
  static Views* views = new Views;
  return *views;
}

timespec DeadlineAfter(DWORD ms) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

class SharedObject : public SharedWaitable {
 public:
  SharedObject(std::shared_ptr<Mapped> mapped, Kind kind, ACCESS_MASK granted)
      : mapped_(std::move(mapped)), kind_(kind), granted_(granted) {}

  void OnClose() override {
    if (kind_ == kMutex && OwnedByThisProcess()) mapped_->owned_at_close = true;
  }

  DWORD WaitShared(DWORD ms) override {
    if ((granted_ & SYNCHRONIZE) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return WAIT_FAILED;
    }
    State* s = mapped_->state;
    if (kind_ == kSection) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (kind_ == kMutex) {
      int r = Lock(&s->lock, ms);
      if (r == 0) return WAIT_OBJECT_0;
      if (r == EOWNERDEAD) {
        pthread_mutex_consistent(&s->lock);
        return WAIT_ABANDONED_0;
      }
      if (r == ETIMEDOUT || r == EBUSY) return WAIT_TIMEOUT;
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (!LockGuard()) return WAIT_FAILED;
    timespec deadline = DeadlineAfter(ms);
    int r = 0;
    while (s->signaled == 0 && r == 0) {
      if (ms == 0) {
        r = ETIMEDOUT;
      } else if (ms == INFINITE) {
        r = pthread_cond_wait(&s->cond, &s->lock);
      } else {
        r = pthread_cond_timedwait(&s->cond, &s->lock, &deadline);
      }
      if (r == EOWNERDEAD) {
        pthread_mutex_consistent(&s->lock);
        r = 0;
      }
    }
    bool got = s->signaled != 0;
    if (got && s->manual_reset == 0) s->signaled = 0;
    pthread_mutex_unlock(&s->lock);
    return got ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }

  BOOL Release() {
    if (kind_ != kMutex) return Fail(ERROR_INVALID_HANDLE);
    if ((granted_ & MUTEX_MODIFY_STATE) == 0) return Fail(ERROR_ACCESS_DENIED);
    if (pthread_mutex_unlock(&mapped_->state->lock) != 0) return Fail(ERROR_NOT_OWNER);
    return TRUE;
  }

  BOOL ChangeEvent(bool set) {
    if (kind_ != kEvent) return Fail(ERROR_INVALID_HANDLE);
    if ((granted_ & EVENT_MODIFY_STATE) == 0) return Fail(ERROR_ACCESS_DENIED);
    State* s = mapped_->state;
    if (!LockGuard()) return FALSE;
    s->signaled = set ? 1 : 0;
    if (set) pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->lock);
    return TRUE;
  }

  Kind kind() const { return kind_; }
  ACCESS_MASK granted() const { return granted_; }
  const std::shared_ptr<Mapped>& mapped() const { return mapped_; }

 private:
  static int Lock(pthread_mutex_t* m, DWORD ms) {
    if (ms == INFINITE) return pthread_mutex_lock(m);
    if (ms == 0) return pthread_mutex_trylock(m);
    timespec deadline = DeadlineAfter(ms);
    return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
  }

  bool LockGuard() {
    int r = pthread_mutex_lock(&mapped_->state->lock);
    if (r == EOWNERDEAD) {
      pthread_mutex_consistent(&mapped_->state->lock);
      r = 0;
    }
    if (r != 0) SetLastError(ERROR_INVALID_HANDLE);
    return r == 0;
  }

  // Whether a thread of this process owns the mutex (glibc records the owner's thread id).
  bool OwnedByThisProcess() const {
    pid_t owner = mapped_->state->lock.__data.__owner;
    return owner > 0 && syscall(SYS_tgkill, getpid(), owner, 0) == 0;
  }

  std::shared_ptr<Mapped> mapped_;
  const Kind kind_;
  const ACCESS_MASK granted_;
};

void InitState(State* s, Kind kind, bool initial, bool manual_reset, DWORD protect, uint64_t size,
               const std::string& sddl) {
  std::memset(static_cast<void*>(s), 0, sizeof(State));
  s->kind = kind;
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  if (kind == kMutex) pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&s->lock, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&s->cond, &ca);
  pthread_condattr_destroy(&ca);
  s->manual_reset = manual_reset ? 1 : 0;
  s->signaled = (kind == kEvent && initial) ? 1 : 0;
  s->protect = protect;
  s->size = size;
  std::strncpy(s->sddl, sddl.c_str(), sizeof(s->sddl) - 1);
  s->magic.store(kMagic, std::memory_order_release);
}

struct Request {
  Kind kind;
  bool create;
  ACCESS_MASK desired;
  const SECURITY_ATTRIBUTES* attributes = nullptr;
  bool initial = false;       // mutex: owned at once; event: signalled
  bool manual_reset = false;  // event
  DWORD protect = PAGE_READWRITE;
  uint64_t size = 0;  // mapping, whole pages
};

// The default descriptor of an object made without one: its maker, the system and the
// administrators in full.
std::string DefaultSddl() {
  return "D:(A;;GA;;;" + TokenUserSid(*CallerToken()) + ")(A;;GA;;;SY)(A;;GA;;;BA)";
}

// The file name of an object name, or empty with `error` set.
std::string ObjectPath(LPCWSTR name, DWORD& error) {
  std::string text = core::Utf16ZToUtf8(name);
  std::string ns = "g.";
  if (text.rfind("Global\\", 0) == 0) {
    text = text.substr(7);
  } else {
    bool local = text.rfind("Local\\", 0) == 0;
    if (local) text = text.substr(6);
    DWORD session = CurrentSessionId();
    if (session != 0) ns = "s" + std::to_string(session) + ".";
  }
  if (text.empty() || text.find('\\') != std::string::npos || text.size() > 255) {
    error = ERROR_BAD_PATHNAME;
    return {};
  }
  std::string file = ns;
  const char* hex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      file.push_back(static_cast<char>(c));
    } else {
      file.push_back('%');
      file.push_back(hex[c >> 4]);
      file.push_back(hex[c & 15]);
    }
  }
  return (ObjectsDir() / file).string();
}

std::shared_ptr<Mapped> MapFile(int fd, const std::string& path, DWORD& error) {
  State* state = static_cast<State*>(mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (state == MAP_FAILED) {
    error = ERROR_ACCESS_DENIED;
    close(fd);
    return nullptr;
  }
  auto m = std::make_shared<Mapped>();
  m->fd = fd;
  m->state = state;
  m->bytes = kPage;
  m->path = path;
  return m;
}

// A fresh object in a file of its own, locked and complete; linked under `path` when given.
// Gives null with `error`; EEXIST in `link_errno` when another process linked the name first.
std::shared_ptr<Mapped> MakeObject(const Request& r, const std::string& path,
                                   const std::string& sddl, DWORD& error, int& link_errno) {
  link_errno = 0;
  int fd;
  std::string tmpl;
  if (path.empty()) {
    fd = memfd_create("winsim-object", MFD_CLOEXEC);
  } else {
    tmpl = (ObjectsDir() / ".new.XXXXXX").string();
    fd = mkostemp(tmpl.data(), O_CLOEXEC);
  }
  if (fd < 0) {
    error = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  FileProtection protection = ObjectFileProtection(sddl);
  bool ok = flock(fd, LOCK_SH) == 0 && fchmod(fd, protection.mode) == 0 &&
            ftruncate(fd, static_cast<off_t>(kPage + r.size)) == 0;
  if (ok && geteuid() == 0 && protection.group != 0) {
    ok = fchown(fd, static_cast<uid_t>(-1), protection.group) == 0;
  }
  if (!ok) {
    close(fd);
    if (!tmpl.empty()) unlink(tmpl.c_str());
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto m = MapFile(fd, "", error);  // closes fd when it fails
  if (!m) {
    if (!tmpl.empty()) unlink(tmpl.c_str());
    return nullptr;
  }
  InitState(m->state, r.kind, r.initial, r.manual_reset, r.protect, r.size, sddl);
  if (!path.empty()) {
    if (link(tmpl.c_str(), path.c_str()) != 0) {
      link_errno = errno;
      error = ERROR_ACCESS_DENIED;
      unlink(tmpl.c_str());
      return nullptr;
    }
    unlink(tmpl.c_str());
    m->path = path;
  }
  return m;
}

// Opens the live object at `path`: null with ERROR_FILE_NOT_FOUND when there is none (a file
// nobody holds is taken away), `retry` set when it went away while we looked.
std::shared_ptr<Mapped> OpenExisting(const std::string& path, DWORD& error, bool& retry) {
  retry = false;
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      error = ERROR_FILE_NOT_FOUND;
    } else {
      // A descriptor that refuses the caller leaves the file closed to it too.
      error = (errno == EACCES || errno == EPERM) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
      if (errno == ELOOP) error = ERROR_ACCESS_DENIED;
    }
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kPage)) {
    close(fd);
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: the object is gone; its name goes too.
    struct stat now {};
    if (lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
      unlink(path.c_str());
    }
    close(fd);
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (flock(fd, LOCK_SH) != 0) {
    close(fd);
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // Taken away in between: look again.
  if (fstat(fd, &st) != 0 || st.st_nlink == 0) {
    close(fd);
    retry = true;
    return nullptr;
  }
  auto m = MapFile(fd, path, error);
  if (!m) return nullptr;
  if (m->state->magic.load(std::memory_order_acquire) != kMagic) {
    error = ERROR_ACCESS_DENIED;
    m->path.clear();
    return nullptr;
  }
  uint64_t size = m->state->size;
  if (m->state->kind == kSection) {
    if (size > (uint64_t{1} << 32) || static_cast<uint64_t>(st.st_size) < kPage + size) {
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
  }
  return m;
}

HANDLE Grant(std::shared_ptr<Mapped> m, Kind kind, ACCESS_MASK desired, DWORD last_error) {
  State* s = m->state;
  if (s->kind != kind) return FailHandle(ERROR_INVALID_HANDLE);
  ACCESS_MASK granted = 0;
  std::string sddl(s->sddl, strnlen(s->sddl, sizeof(s->sddl)));
  if (desired == MAXIMUM_ALLOWED) desired = AllAccess(kind);
  if (!AccessCheckSddl(*CallerToken(), sddl, desired, MappingOf(kind), &granted)) {
    return FailHandle(ERROR_ACCESS_DENIED);
  }
  SetLastError(last_error);
  return InsertHandle(std::make_shared<SharedObject>(std::move(m), kind, granted));
}

HANDLE CreateOrOpen(const Request& r, LPCWSTR name) {
  bool named = name != nullptr && name[0] != 0;
  if (!named && !r.create) return FailHandle(ERROR_INVALID_PARAMETER);
  std::string sddl;
  if (r.create) {
    if (r.attributes != nullptr && r.attributes->lpSecurityDescriptor != nullptr) {
      auto text = SddlFromSecurityDescriptor(r.attributes->lpSecurityDescriptor);
      if (!text.ok()) return FailHandle(ERROR_INVALID_SECURITY_DESCR);
      sddl = *text;
    } else {
      sddl = DefaultSddl();
    }
    if (sddl.size() >= sizeof(State::sddl)) return FailHandle(ERROR_INVALID_SECURITY_DESCR);
  }
  DWORD error = ERROR_SUCCESS;
  int link_errno = 0;
  if (!named) {
    auto m = MakeObject(r, "", sddl, error, link_errno);
    if (!m) return FailHandle(error);
    if (r.kind == kMutex && r.initial) pthread_mutex_lock(&m->state->lock);
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<SharedObject>(std::move(m), r.kind, AllAccess(r.kind)));
  }
  std::string path = ObjectPath(name, error);
  if (path.empty()) return FailHandle(error);
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool retry = false;
    auto existing = OpenExisting(path, error, retry);
    if (existing) {
      if (r.create) {
        return Grant(std::move(existing), r.kind, AllAccess(r.kind), ERROR_ALREADY_EXISTS);
      }
      return Grant(std::move(existing), r.kind, r.desired, ERROR_SUCCESS);
    }
    if (retry) continue;
    if (error != ERROR_FILE_NOT_FOUND) return FailHandle(error);
    if (!r.create) return FailHandle(ERROR_FILE_NOT_FOUND);
    auto made = MakeObject(r, path, sddl, error, link_errno);
    if (made) {
      if (r.kind == kMutex && r.initial) pthread_mutex_lock(&made->state->lock);
      SetLastError(ERROR_SUCCESS);
      return InsertHandle(
          std::make_shared<SharedObject>(std::move(made), r.kind, AllAccess(r.kind)));
    }
    if (link_errno != EEXIST) return FailHandle(error);
    // Another process made it just now: open theirs.
  }
  return FailHandle(ERROR_ACCESS_DENIED);
}

std::shared_ptr<SharedObject> LookupShared(HANDLE h) { return LookupHandleAs<SharedObject>(h); }

}  // namespace

std::filesystem::path ObjectsDir() { return RootPath() / "objects"; }

HANDLE CreateSharedEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial,
                         LPCWSTR name) {
  Request r{kEvent, true, EVENT_ALL_ACCESS};
  r.attributes = attributes;
  r.initial = initial != FALSE;
  r.manual_reset = manual_reset != FALSE;
  return CreateOrOpen(r, name);
}

std::optional<BOOL> ChangeSharedEvent(HANDLE handle, bool set) {
  auto object = LookupShared(handle);
  if (!object) return std::nullopt;
  return object->ChangeEvent(set);
}

DWORD WaitWithShared(const std::vector<std::shared_ptr<Waitable>>& objects, bool wait_all,
                     DWORD milliseconds) {
  if (objects.size() == 1) {
    if (auto* shared = dynamic_cast<SharedWaitable*>(objects[0].get())) {
      return shared->WaitShared(milliseconds);
    }
  }
  if (wait_all) {
    // Taking several shared objects at once is not served.
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    for (size_t i = 0; i < objects.size(); ++i) {
      DWORD r;
      if (auto* shared = dynamic_cast<SharedWaitable*>(objects[i].get())) {
        r = shared->WaitShared(0);
      } else {
        std::lock_guard lock(DispatcherMutex());
        r = WAIT_TIMEOUT;
        if (objects[i]->IsSignaledLocked()) {
          objects[i]->OnSatisfiedLocked();
          r = WAIT_OBJECT_0;
        }
      }
      if (r == WAIT_FAILED) return r;
      if (r != WAIT_TIMEOUT) return r + static_cast<DWORD>(i);
    }
    if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) {
      return WAIT_TIMEOUT;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace winsim

extern "C" {

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCWSTR lpName) {
  winsim::Request r{winsim::kMutex, true, MUTEX_ALL_ACCESS};
  r.attributes = lpMutexAttributes;
  r.initial = bInitialOwner != FALSE;
  return winsim::CreateOrOpen(r, lpName);
}

HANDLE WINAPI OpenMutexW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  if (lpName == nullptr) return winsim::FailHandle(ERROR_INVALID_PARAMETER);
  return winsim::CreateOrOpen(winsim::Request{winsim::kMutex, false, dwDesiredAccess}, lpName);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  auto object = winsim::LookupShared(hMutex);
  if (!object) return winsim::Fail(ERROR_INVALID_HANDLE);
  return object->Release();
}

HANDLE WINAPI OpenEventW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  if (lpName == nullptr) return winsim::FailHandle(ERROR_INVALID_PARAMETER);
  return winsim::CreateOrOpen(winsim::Request{winsim::kEvent, false, dwDesiredAccess}, lpName);
}

HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                                 DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                                 LPCWSTR lpName) {
  // Only the paging file backs a mapping here: the stand-in has no file objects.
  if (hFile != INVALID_HANDLE_VALUE) return winsim::FailHandle(ERROR_NOT_SUPPORTED);
  if (flProtect != PAGE_READWRITE && flProtect != PAGE_READONLY) {
    return winsim::FailHandle(ERROR_INVALID_PARAMETER);
  }
  uint64_t size = (uint64_t{dwMaximumSizeHigh} << 32) | dwMaximumSizeLow;
  if (size == 0) return winsim::FailHandle(ERROR_INVALID_PARAMETER);
  if (size > (uint64_t{1} << 30)) return winsim::FailHandle(ERROR_NOT_ENOUGH_MEMORY);
  winsim::Request r{winsim::kSection, true, SECTION_ALL_ACCESS};
  r.attributes = lpFileMappingAttributes;
  r.protect = flProtect;
  r.size = (size + winsim::kPage - 1) / winsim::kPage * winsim::kPage;
  return winsim::CreateOrOpen(r, lpName);
}

HANDLE WINAPI OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
  if (lpName == nullptr) return winsim::FailHandle(ERROR_INVALID_PARAMETER);
  // FILE_MAP_* rights are the section's own.
  return winsim::CreateOrOpen(winsim::Request{winsim::kSection, false, dwDesiredAccess}, lpName);
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                            DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                            SIZE_T dwNumberOfBytesToMap) {
  auto object = winsim::LookupShared(hFileMappingObject);
  if (!object || object->kind() != winsim::kSection) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  ACCESS_MASK need = write ? SECTION_MAP_WRITE : SECTION_MAP_READ;
  if ((object->granted() & need) != need ||
      (write && object->mapped()->state->protect != PAGE_READWRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t offset = (uint64_t{dwFileOffsetHigh} << 32) | dwFileOffsetLow;
  uint64_t size = object->mapped()->state->size;
  // Views start at the allocation granularity (64 KiB).
  if (offset % 65536 != 0 || offset >= size || dwNumberOfBytesToMap > size - offset) {
    SetLastError(offset % 65536 != 0 ? ERROR_MAPPED_ALIGNMENT : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t bytes = dwNumberOfBytesToMap == 0 ? static_cast<size_t>(size - offset)
                                           : static_cast<size_t>(dwNumberOfBytesToMap);
  void* view = mmap(nullptr, bytes, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED,
                    object->mapped()->fd, static_cast<off_t>(winsim::kPage + offset));
  if (view == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto& views = winsim::AllViews();
  std::lock_guard lock(views.mu);
  views.by_address[reinterpret_cast<uintptr_t>(view)] = {bytes, object->mapped()};
  return view;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  std::shared_ptr<winsim::Mapped> keep;  // released after the lock
  auto& views = winsim::AllViews();
  std::lock_guard lock(views.mu);
  auto it = views.by_address.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
  if (it == views.by_address.end()) return winsim::Fail(ERROR_INVALID_ADDRESS);
  munmap(const_cast<void*>(lpBaseAddress), it->second.first);
  keep = std::move(it->second.second);
  views.by_address.erase(it);
  return TRUE;
}

}  // extern "C"
