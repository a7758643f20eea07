// Named pipes on Unix stream sockets.
//
// "\\.\pipe\NAME" is the socket <root>/pipe/NAME, which the process that creates the first
// instance binds and listens on; its owner and mode come from the pipe's descriptor, so the
// kernel refuses a client that the descriptor refuses. One I/O thread per process accepts
// clients, binds each to a free instance and completes overlapped reads and writes.
//
// Opening a pipe is a short exchange, so that the client learns at once whether it got an
// instance, as CreateFileW does on Windows: after connect() the client sends a header (a magic
// word, its CreateFileW flags with the security quality of service, and the access it asks
// for), and the server's I/O thread answers one byte: accepted, busy (no free instance) or
// denied (the descriptor refuses the peer's token, checked again against SO_PEERCRED).
//
// Who is at the other end is what the kernel recorded for the socket (SO_PEERCRED and
// SO_PEERGROUPS: the client as it connected, the server as it began to listen) and the program
// it ran then; a pipe end holds that record while it is connected, and OpenProcess of the
// peer's pid gives it (winsim/process/process.h). A client opens only a socket: no link in the
// pipe folder, which every account may write, leads it to another server. Handshakes that wait
// for their header are bounded per account and per name, so that one account's idle
// connections cannot keep another's from being answered.
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/utf.h"
#include "winsim/core/fork.h"
#include "winsim/core/handles.h"
#include "winsim/core/kernel.h"
#include "winsim/core/machine.h"
#include "winsim/pipes/anonymous.h"
#include "winsim/pipes/api.h"
#include "winsim/pipes/peer.h"
#include "winsim/pipes/sync.h"
#include "winsim/process/process.h"

namespace winsim {
namespace {

constexpr char kMagic[4] = {'W', 'S', 'P', '1'};
constexpr size_t kHeaderSize = 12;  // magic, flags, desired access
enum : uint8_t { kAnswerAccepted = 0, kAnswerBusy = 1, kAnswerDenied = 2 };
// A client that connects and never sends its header is dropped after this long.
constexpr auto kHandshakeTime = std::chrono::seconds(5);
// Connections of one account, and of all, that may wait for their header at one name; those
// beyond are closed at once (their CreateFileW sees a busy pipe and may try again).
constexpr size_t kMaxPendingPerAccount = 16;
constexpr size_t kMaxPendingPerName = 256;
// How long a listener rests when the process has no descriptor left to accept with.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(50);
// How long CreateFileW waits for the server's answer.
constexpr int kAnswerWaitMs = 5000;
constexpr DWORD kDefaultBufferSize = 4096;
// Overlapped status of a failed operation: the Windows code under a flag of our own.
constexpr ULONG_PTR kStatusErrorFlag = 0xE0000000u;

// A socket shared by the handle that owns it and the I/O thread's poll set, so that its
// descriptor is never closed, and its number reused, while a poll still watches it.
struct Socket {
  explicit Socket(int f) : fd(f) {}
  ~Socket() { close(fd); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  // Ends both directions now: the peer sees the end of the stream at once.
  void Shutdown() { shutdown(fd, SHUT_RDWR); }
  const int fd;
};

class PipeEnd;

struct PipeName {
  std::string path;  // Linux path of the socket file
  std::shared_ptr<Socket> listener;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string sddl;
  DWORD max_instances = PIPE_UNLIMITED_INSTANCES;
  DWORD out_size = 0, in_size = 0;
  std::vector<PipeEnd*> instances;  // removed by each instance's Shutdown
  // Set when accept ran out of descriptors: the listener is not polled until then.
  std::optional<std::chrono::steady_clock::time_point> accept_paused_until;
};

struct Handshake {
  std::shared_ptr<Socket> sock;
  std::shared_ptr<PipeName> name;
  PeerCredentials peer;
  std::optional<std::string> image;  // the client's program when it was accepted
  std::chrono::steady_clock::time_point deadline;
  std::string header;
};

struct PendingIo {
  uint64_t id;
  PipeEnd* end;  // valid while queued: the end's Shutdown removes its operations first
  std::shared_ptr<Socket> sock;
  bool write;
  char* buffer;
  DWORD length;
  DWORD done;
  OVERLAPPED* ov;
  std::shared_ptr<Event> event;
  int claims = 0;  // waiters doing this operation themselves; the I/O thread leaves it to them
};

// A thread that does the I/O it waits for, registered while it polls without the lock.
struct Waiter {
  int wake_fd;  // this thread's own: written to make its poll return
  const WaitTarget* target;
  bool woken = false;
};

// Everything below is guarded by DispatcherMutex.
struct Engine {
  std::map<std::string, std::shared_ptr<PipeName>> names;  // by socket path
  std::vector<Handshake> handshakes;
  std::vector<PendingIo> ios;
  std::vector<Waiter*> waiters;
  uint64_t next_id = 1;
  int wake_fd = -1;
  bool started = false;  // the I/O thread runs
  bool forked = false;   // made by fork(): no I/O thread, the waiters drive (see IoDriver)
  bool driving = false;  // forked: a waiter is in EngineStepLocked
};

Engine* g_engine = new Engine;  // per process; made anew in a forked child

void StartEngineLocked();

// Tells the I/O thread (started on first need), or a forked child's driving waiter, that the
// work changed.
void Wake() {
  StartEngineLocked();
  {
    uint64_t one = 1;
    ssize_t n = write(g_engine->wake_fd, &one, sizeof(one));
    (void)n;
  }
}

bool TargetHas(const WaitTarget& target, const Waitable* object) {
  for (size_t i = 0; i < target.count; ++i) {
    if (target.objects[i].get() == object) return true;
  }
  return false;
}

// Makes the polls of the waiters that wait for `changed` or `ov` (neither: every waiter) return.
void InterruptWaitersLocked(const Waitable* changed, const OVERLAPPED* ov) {
  for (Waiter* w : g_engine->waiters) {
    if (w->woken) continue;
    bool wanted = (changed == nullptr && ov == nullptr) || (ov != nullptr && w->target->ov == ov) ||
                  (changed != nullptr && TargetHas(*w->target, changed));
    if (!wanted) continue;
    w->woken = true;
    uint64_t one = 1;
    ssize_t n = write(w->wake_fd, &one, sizeof(one));
    (void)n;
  }
}

void CompleteLocked(OVERLAPPED* ov, const std::shared_ptr<Event>& event, DWORD error, DWORD bytes) {
  ov->InternalHigh = bytes;
  ov->Internal = error == ERROR_SUCCESS ? 0 : (kStatusErrorFlag | error);
  if (event) event->SetLocked();
  if (!g_engine->waiters.empty()) InterruptWaitersLocked(event.get(), ov);
  // A forked child's driving waiter may be waiting for just this.
  if (g_engine->forked && g_engine->driving) Wake();
}

std::shared_ptr<Event> EventOf(HANDLE handle) {
  // The low bit of hEvent asks Windows not to queue a completion packet; it is no part of
  // the handle.
  auto value = reinterpret_cast<uintptr_t>(handle) & ~uintptr_t{1};
  if (value == 0) return nullptr;
  return LookupHandleAs<Event>(reinterpret_cast<HANDLE>(value));
}

class PipeEnd : public Object {
 public:
  enum State { kListening, kConnected, kDisconnected, kClosed };

  PipeEnd(bool server, bool overlapped) : server_(server), overlapped_(overlapped) {}
  ~PipeEnd() override { Shutdown(); }
  void OnClose() override { Shutdown(); }

  // Closing the last handle: pending operations are aborted, the peer sees the end of the
  // stream, and the last instance of a name takes the name away.
  void Shutdown() {
    {
      std::lock_guard lock(DispatcherMutex());
      ShutdownLocked();
    }
    DispatcherCond().notify_all();
  }

  void ShutdownLocked() {
    if (state == kClosed) return;
    CancelLocked(nullptr, ERROR_OPERATION_ABORTED);
    if (sock) sock->Shutdown();
    sock.reset();
    peer_record.reset();
    state = kClosed;
    if (name) {
      auto& inst = name->instances;
      inst.erase(std::remove(inst.begin(), inst.end(), this), inst.end());
      if (inst.empty()) RetireNameLocked(name);
      name.reset();
    }
    Wake();
  }

  // Aborts this end's pending operations (one, when `ov` is given) with `error`; gives
  // whether there was any.
  bool CancelLocked(OVERLAPPED* ov, DWORD error) {
    bool found = false;
    auto& ios = g_engine->ios;
    for (auto it = ios.begin(); it != ios.end();) {
      if (it->end == this && (ov == nullptr || it->ov == ov)) {
        CompleteLocked(it->ov, it->event, error, it->done);
        it = ios.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    if (connect_ov != nullptr && (ov == nullptr || ov == connect_ov)) {
      CompleteLocked(connect_ov, connect_event, error, 0);
      connect_ov = nullptr;
      connect_event.reset();
      found = true;
    }
    return found;
  }

  static void RetireNameLocked(const std::shared_ptr<PipeName>& n) {
    // Remove the socket file only while it is still ours.
    struct stat st {};
    if (lstat(n->path.c_str(), &st) == 0 && st.st_dev == n->dev && st.st_ino == n->ino) {
      unlink(n->path.c_str());
    }
    n->listener->Shutdown();
    g_engine->names.erase(n->path);
    auto& hs = g_engine->handshakes;
    hs.erase(std::remove_if(hs.begin(), hs.end(), [&](const Handshake& h) { return h.name == n; }),
             hs.end());
  }

  const bool server_;
  const bool overlapped_;
  State state = kConnected;
  std::shared_ptr<PipeName> name;  // server ends
  std::shared_ptr<Socket> sock;
  PeerCredentials peer;
  // What OpenProcess gives for the peer's pid while this end is connected.
  std::shared_ptr<PeerProcessRecord> peer_record;
  DWORD client_flags = 0;  // server ends: the client's CreateFileW flags
  bool data_read = false;
  bool connect_waiting = false;  // a blocking ConnectNamedPipe waits
  OVERLAPPED* connect_ov = nullptr;
  std::shared_ptr<Event> connect_event;
};

// ---- the I/O thread ----

void SendAnswer(const Socket& sock, uint8_t answer) {
  ssize_t n = send(sock.fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)n;
}

// Gives the handshake's client an instance, or refuses it.
void FinishHandshakeLocked(Handshake& h) {
  if (h.header.compare(0, 4, kMagic, 4) != 0) return;
  auto it = g_engine->names.find(h.name->path);
  if (it == g_engine->names.end() || it->second != h.name) return;
  DWORD flags = 0, access = 0;
  std::memcpy(&flags, h.header.data() + 4, 4);
  std::memcpy(&access, h.header.data() + 8, 4);
  if (!PeerMayOpenPipe(h.peer, h.name->sddl, access)) {
    SendAnswer(*h.sock, kAnswerDenied);
    return;
  }
  PipeEnd* chosen = nullptr;
  for (PipeEnd* end : h.name->instances) {
    if (end->state != PipeEnd::kListening) continue;
    if (end->connect_ov != nullptr || end->connect_waiting) {
      chosen = end;
      break;
    }
    if (chosen == nullptr) chosen = end;
  }
  if (chosen == nullptr) {
    SendAnswer(*h.sock, kAnswerBusy);
    return;
  }
  SendAnswer(*h.sock, kAnswerAccepted);
  chosen->sock = h.sock;
  chosen->peer = h.peer;
  chosen->peer_record = std::make_shared<PeerProcessRecord>(
      h.peer.pid, ProcessCredentials{h.peer.uid, h.peer.gid, h.peer.groups}, h.image);
  chosen->client_flags = flags;
  chosen->data_read = false;
  chosen->state = PipeEnd::kConnected;
  if (chosen->connect_ov != nullptr) {
    CompleteLocked(chosen->connect_ov, chosen->connect_event, ERROR_SUCCESS, 0);
    chosen->connect_ov = nullptr;
    chosen->connect_event.reset();
  }
}

void AcceptLocked(const std::shared_ptr<PipeName>& name) {
  for (;;) {
    int fd = accept4(name->listener->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the connection stays queued, and polling the listener again now
      // would only spin. It rests a moment instead.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        name->accept_paused_until = std::chrono::steady_clock::now() + kAcceptBackOff;
      }
      return;
    }
    auto sock = std::make_shared<Socket>(fd);
    PeerCredentials peer;
    if (!ReadPeerCredentials(fd, peer)) continue;
    size_t of_name = 0, of_account = 0;
    for (const Handshake& h : g_engine->handshakes) {
      if (h.name != name) continue;
      ++of_name;
      of_account += h.peer.uid == peer.uid;
    }
    // Closed at once: the client's open fails as busy.
    if (of_name >= kMaxPendingPerName || of_account >= kMaxPendingPerAccount) continue;
    // The program is read now, before the client could execute another.
    std::optional<std::string> image = ProcessImageNow(peer.pid);
    g_engine->handshakes.push_back(Handshake{sock,
                                             name,
                                             std::move(peer),
                                             std::move(image),
                                             std::chrono::steady_clock::now() + kHandshakeTime,
                                             {}});
  }
}

// Gives false when the handshake is over (finished or failed).
bool ReadHandshakeLocked(Handshake& h) {
  char buf[kHeaderSize];
  ssize_t n = recv(h.sock->fd, buf, kHeaderSize - h.header.size(), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  h.header.append(buf, static_cast<size_t>(n));
  if (h.header.size() < kHeaderSize) return true;
  FinishHandshakeLocked(h);
  return false;
}

// Gives false when the operation is complete.
bool PerformLocked(PendingIo& io) {
  ssize_t n;
  if (io.write) {
    n = send(io.sock->fd, io.buffer + io.done, io.length - io.done, MSG_NOSIGNAL | MSG_DONTWAIT);
  } else {
    n = recv(io.sock->fd, io.buffer, io.length, MSG_DONTWAIT);
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n < 0 || (n == 0 && !io.write)) {
    CompleteLocked(io.ov, io.event, io.write ? ERROR_NO_DATA : ERROR_BROKEN_PIPE, io.done);
    return false;
  }
  io.done += static_cast<DWORD>(n);
  if (!io.write) {
    io.end->data_read = true;
  } else if (io.done < io.length) {
    return true;
  }
  CompleteLocked(io.ov, io.event, ERROR_SUCCESS, io.done);
  return false;
}

// One round of the I/O work: waits (without the lock) until a socket is ready, `deadline`
// passes, or a wake, then performs what is ready. Called with DispatcherMutex held through
// `lock`; gives false when `engine` is no longer this process's (a forked child's copy).
bool EngineStepLocked(Engine* engine, std::unique_lock<std::mutex>& lock,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
  enum Kind { kWakeItem, kListenItem, kHandshakeItem, kIoItem };
  struct Item {
    Kind kind;
    std::shared_ptr<PipeName> name;
    std::shared_ptr<Socket> sock;
    uint64_t id = 0;
  };
  std::vector<pollfd> fds;
  std::vector<Item> items;
  fds.push_back({engine->wake_fd, POLLIN, 0});
  items.push_back({kWakeItem, nullptr, nullptr});
  auto now = std::chrono::steady_clock::now();
  int timeout = -1;
  auto shorten = [&](std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    int ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
    timeout = timeout < 0 ? ms : std::min(timeout, ms);
  };
  if (deadline) shorten(*deadline);
  for (auto& [path, name] : engine->names) {
    if (name->accept_paused_until) {
      if (*name->accept_paused_until > now) {
        shorten(*name->accept_paused_until);
        continue;
      }
      name->accept_paused_until.reset();
    }
    fds.push_back({name->listener->fd, POLLIN, 0});
    items.push_back({kListenItem, name, name->listener});
  }
  for (auto& h : engine->handshakes) {
    fds.push_back({h.sock->fd, POLLIN, 0});
    items.push_back({kHandshakeItem, nullptr, h.sock});
    shorten(h.deadline + std::chrono::milliseconds(1));
  }
  for (auto& io : engine->ios) {
    if (io.claims > 0) continue;
    fds.push_back({io.sock->fd, static_cast<short>(io.write ? POLLOUT : POLLIN), 0});
    items.push_back({kIoItem, nullptr, io.sock, io.id});
  }
  lock.unlock();
  int ready = poll(fds.data(), fds.size(), timeout);
  lock.lock();
  if (engine != g_engine) return false;
  if (ready < 0) return true;
  bool changed = false;
  for (size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    const Item& item = items[i];
    switch (item.kind) {
      case kWakeItem: {
        uint64_t count;
        ssize_t n = read(engine->wake_fd, &count, sizeof(count));
        (void)n;
        break;
      }
      case kListenItem:
        if (engine->names.count(item.name->path) && engine->names[item.name->path] == item.name) {
          AcceptLocked(item.name);
        }
        break;
      case kHandshakeItem: {
        auto& hs = engine->handshakes;
        for (auto it = hs.begin(); it != hs.end(); ++it) {
          if (it->sock != item.sock) continue;
          if (!ReadHandshakeLocked(*it)) {
            hs.erase(it);
            changed = true;
          }
          break;
        }
        break;
      }
      case kIoItem: {
        auto& ios = engine->ios;
        for (auto it = ios.begin(); it != ios.end(); ++it) {
          if (it->id != item.id) continue;
          if (it->claims == 0 && !PerformLocked(*it)) {
            ios.erase(it);
            changed = true;
          }
          break;
        }
        break;
      }
    }
  }
  now = std::chrono::steady_clock::now();
  auto& hs = engine->handshakes;
  hs.erase(
      std::remove_if(hs.begin(), hs.end(), [&](const Handshake& h) { return h.deadline <= now; }),
      hs.end());
  if (changed) DispatcherCond().notify_all();
  return true;
}

void EngineLoop(Engine* engine) {
  std::unique_lock lock(DispatcherMutex());
  while (EngineStepLocked(engine, lock, std::nullopt)) {
  }
}

void StartEngineLocked() {
  if (g_engine->wake_fd < 0) g_engine->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (g_engine->started || g_engine->forked) return;
  g_engine->started = true;
  std::thread(EngineLoop, g_engine).detach();
}

// This thread's wake descriptor, made on its first wait that does I/O.
struct ThreadWakeFd {
  ~ThreadWakeFd() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
};
thread_local ThreadWakeFd t_wake_fd;

// A waiter performs the pending operations it waits for itself: it polls their sockets (and its
// wake descriptor) without the lock, so that the bytes reach it with no hand-off between threads.
bool DriveOwnLocked(Engine* engine, std::unique_lock<std::mutex>& lock,
                    std::optional<std::chrono::steady_clock::time_point> deadline,
                    const WaitTarget& target) {
  struct Claim {
    uint64_t id;
    std::shared_ptr<Socket> sock;  // keeps the descriptor from being closed while polled
    bool write;
  };
  std::vector<Claim> claims;
  for (auto& io : engine->ios) {
    bool wanted = (target.ov != nullptr && io.ov == target.ov) ||
                  (io.event && TargetHas(target, io.event.get()));
    if (!wanted) continue;
    claims.push_back({io.id, io.sock, io.write});
  }
  if (claims.empty()) return false;
  if (t_wake_fd.fd < 0) t_wake_fd.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (t_wake_fd.fd < 0) return false;
  for (auto& io : engine->ios) {
    for (const Claim& c : claims) {
      if (c.id == io.id) ++io.claims;
    }
  }
  std::vector<pollfd> fds;
  fds.reserve(claims.size() + 1);
  fds.push_back({t_wake_fd.fd, POLLIN, 0});
  for (const Claim& c : claims) {
    fds.push_back({c.sock->fd, static_cast<short>(c.write ? POLLOUT : POLLIN), 0});
  }
  int timeout = -1;
  if (deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
  }
  Waiter self{t_wake_fd.fd, &target};
  engine->waiters.push_back(&self);
  lock.unlock();
  int ready = poll(fds.data(), fds.size(), timeout);
  lock.lock();
  auto& ws = engine->waiters;
  ws.erase(std::remove(ws.begin(), ws.end(), &self), ws.end());
  if (self.woken) {
    uint64_t count;
    ssize_t n = read(self.wake_fd, &count, sizeof(count));
    (void)n;
  }
  bool changed = false, left_pending = false;
  for (size_t i = 0; i < claims.size(); ++i) {
    auto& ios = engine->ios;
    auto it = std::find_if(ios.begin(), ios.end(),
                           [&](const PendingIo& io) { return io.id == claims[i].id; });
    if (it == ios.end()) continue;  // completed or cancelled meanwhile
    --it->claims;
    if (ready > 0 && fds[i + 1].revents != 0 && !PerformLocked(*it)) {
      ios.erase(it);
      changed = true;
      continue;
    }
    if (it->claims == 0) left_pending = true;
  }
  // What is still pending when this waiter stops waiting is the I/O thread's again.
  if (left_pending) Wake();
  if (changed) DispatcherCond().notify_all();
  return true;
}

// In a forked child, a waiter does the I/O; one at a time, the others wait to be notified.
bool DriveLocked(std::unique_lock<std::mutex>& lock,
                 std::optional<std::chrono::steady_clock::time_point> deadline,
                 const WaitTarget& target) {
  Engine* engine = g_engine;
  if (!engine->forked) return DriveOwnLocked(engine, lock, deadline, target);
  if (engine->driving) return false;
  StartEngineLocked();
  engine->driving = true;
  EngineStepLocked(engine, lock, deadline);
  engine->driving = false;
  // Another waiter may take over the driving now.
  DispatcherCond().notify_all();
  return true;
}

void InterruptDriverLocked(const Waitable* changed) {
  if (g_engine->forked && g_engine->driving) Wake();
  if (!g_engine->waiters.empty()) InterruptWaitersLocked(changed, nullptr);
}

// A forked child must not act for its parent's pipes: it starts over, without an I/O thread.
// (The dispatcher's own fork handler gives the child a fresh lock.)
void AtForkChild() {
  RemakeInChild(g_engine);  // the parent's state stays behind, as its thread does
  g_engine->forked = true;
}
[[maybe_unused]] const bool g_atfork = [] {
  AddForkHandlers(kForkRankDispatcher, {nullptr, nullptr, AtForkChild});
  return true;
}();
[[maybe_unused]] const bool g_driver = [] {
  SetIoDriver({DriveLocked, InterruptDriverLocked});
  return true;
}();

// ---- helpers of the calls ----

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

HANDLE FailHandle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// The socket path of "\\.\pipe\NAME", or empty when the name is no valid local pipe name.
std::string PipePath(LPCWSTR name) {
  if (name == nullptr) return {};
  std::string text = core::Utf16ZToUtf8(name);
  constexpr std::string_view kPrefix = "\\\\.\\pipe\\";
  if (text.size() <= kPrefix.size()) return {};
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != kPrefix[i]) return {};
  }
  std::string rest = text.substr(kPrefix.size());
  if (rest.find_first_of("\\/") != std::string::npos || rest == "." || rest == "..") return {};
  std::string path = MapWindowsPath(text).string();
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return {};
  return path;
}

sockaddr_un UnixAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

DWORD ErrnoToWindows(int e) {
  switch (e) {
    case ENOENT:
    case ECONNREFUSED:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EAGAIN:
      return ERROR_PIPE_BUSY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Whether a live server listens on the socket file at `path`.
bool SocketIsLive(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  sockaddr_un addr = UnixAddress(path);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  int e = errno;
  close(fd);
  return rc == 0 || e == EAGAIN || e == EACCES || e == EPERM;
}

// Binds and listens on `path`, with the owner and mode of the descriptor from the start: the
// socket is made under a private name and moved into place only when it is protected, and
// never over a name that another process took in the meantime.
DWORD CreateListenerLocked(const std::string& path, const std::string& sddl, PipeName& out) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    // A live server keeps its name. Anything else there is dead: a socket left by a server
    // that ended without closing, or an entry that is no socket at all (a link planted to
    // lead clients elsewhere, a file), which no pipe ever makes. The sticky folder lets only
    // the entry's owner or root remove it; only root takes a non-socket entry away, an
    // account's own pipe name stays its own business.
    if (S_ISSOCK(st.st_mode) ? SocketIsLive(path) : geteuid() != 0) return ERROR_ACCESS_DENIED;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return ERROR_ACCESS_DENIED;
  }
  FileProtection protection = FileProtectionForSddl(sddl);
  if (geteuid() != 0) {
    // Only root may give a file away; another account's pipe is its own.
    protection.owner = geteuid();
    protection.group = getegid();
  }
  static std::atomic<unsigned> counter{0};
  std::string dir = std::filesystem::path(path).parent_path().string();
  for (int attempt = 0; attempt < 8; ++attempt) {
    char leaf[64];
    std::snprintf(leaf, sizeof(leaf), "/.new-%d-%u", static_cast<int>(getpid()),
                  counter.fetch_add(1));
    std::string temp = dir + leaf;
    if (temp.size() >= sizeof(sockaddr_un{}.sun_path)) return ERROR_INVALID_NAME;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return ErrnoToWindows(errno);
    auto sock = std::make_shared<Socket>(fd);
    sockaddr_un addr = UnixAddress(temp);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      if (errno == EADDRINUSE) continue;
      return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToWindows(errno);
    }
    auto drop = [&](DWORD code) {
      unlink(temp.c_str());
      return code;
    };
    if (protection.owner != geteuid() || protection.group != getegid()) {
      if (chown(temp.c_str(), protection.owner, protection.group) != 0) {
        return drop(ERROR_ACCESS_DENIED);
      }
    }
    if (chmod(temp.c_str(), protection.mode) != 0) return drop(ERROR_ACCESS_DENIED);
    if (listen(fd, 64) != 0) return drop(ErrnoToWindows(errno));
    struct stat tst {};
    if (lstat(temp.c_str(), &tst) != 0) return drop(ERROR_GEN_FAILURE);
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      return drop(ERROR_ACCESS_DENIED);
    }
    out.listener = sock;
    out.dev = tst.st_dev;
    out.ino = tst.st_ino;
    return ERROR_SUCCESS;
  }
  return ERROR_ACCESS_DENIED;
}

std::shared_ptr<PipeEnd> LookupPipe(HANDLE handle) { return LookupHandleAs<PipeEnd>(handle); }

ULONG PeerPidOrSelf(const PipeEnd& end, bool want_server) {
  if (end.server_ == want_server) return static_cast<ULONG>(getpid());
  return static_cast<ULONG>(end.peer.pid);
}

}  // namespace
}  // namespace winsim

using winsim::DispatcherCond;
using winsim::DispatcherMutex;
using winsim::Fail;
using winsim::PipeEnd;

namespace {
// Why a read or write cannot go on in a pipe end's state, or 0 when it can.
DWORD TransferRefusal(PipeEnd::State state) {
  switch (state) {
    case PipeEnd::kListening:
      return ERROR_PIPE_LISTENING;
    case PipeEnd::kDisconnected:
      return ERROR_PIPE_NOT_CONNECTED;
    case PipeEnd::kClosed:
      return ERROR_INVALID_HANDLE;
    case PipeEnd::kConnected:
      break;
  }
  return 0;
}
}  // namespace

extern "C" {

HANDLE WINAPI CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                               DWORD out_buffer_size, DWORD in_buffer_size, DWORD,
                               LPSECURITY_ATTRIBUTES attributes) {
  std::string path = winsim::PipePath(name);
  if (path.empty()) return winsim::FailHandle(ERROR_INVALID_NAME);
  if ((open_mode & PIPE_ACCESS_DUPLEX) == 0 || max_instances == 0 ||
      max_instances > PIPE_UNLIMITED_INSTANCES) {
    return winsim::FailHandle(ERROR_INVALID_PARAMETER);
  }
  // Message mode and non-blocking pipes are not needed by the system.
  if ((pipe_mode & (PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) != 0) {
    return winsim::FailHandle(ERROR_NOT_SUPPORTED);
  }
  auto sddl = winsim::PipeDescriptorSddl(attributes);
  if (!sddl) return winsim::FailHandle(ERROR_INVALID_SECURITY_DESCR);

  auto end = std::make_shared<PipeEnd>(true, (open_mode & FILE_FLAG_OVERLAPPED) != 0);
  {
    std::lock_guard lock(DispatcherMutex());
    auto& names = winsim::g_engine->names;
    auto it = names.find(path);
    std::shared_ptr<winsim::PipeName> pipe_name;
    if (it != names.end()) {
      pipe_name = it->second;
      if ((open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0) {
        return winsim::FailHandle(ERROR_ACCESS_DENIED);
      }
      // 255 means no limit at all, as on Windows: a client that holds many instances of a
      // pipe open to users must not lock everyone else out of it.
      if (pipe_name->max_instances != PIPE_UNLIMITED_INSTANCES &&
          pipe_name->instances.size() >= pipe_name->max_instances) {
        return winsim::FailHandle(ERROR_PIPE_BUSY);
      }
    } else {
      pipe_name = std::make_shared<winsim::PipeName>();
      pipe_name->path = path;
      pipe_name->sddl = *sddl;
      pipe_name->max_instances = max_instances;
      pipe_name->out_size = out_buffer_size;
      pipe_name->in_size = in_buffer_size;
      DWORD error = winsim::CreateListenerLocked(path, *sddl, *pipe_name);
      if (error != ERROR_SUCCESS) return winsim::FailHandle(error);
      names.emplace(path, pipe_name);
    }
    end->name = pipe_name;
    end->state = PipeEnd::kListening;
    pipe_name->instances.push_back(end.get());
    winsim::Wake();
  }
  SetLastError(ERROR_SUCCESS);
  return winsim::InsertHandle(end);
}

BOOL WINAPI ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  auto end = winsim::LookupPipe(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (!end->server_) return Fail(ERROR_INVALID_FUNCTION);
  if (end->overlapped_ && overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<winsim::Event> event;
  if (overlapped != nullptr) event = winsim::EventOf(overlapped->hEvent);
  std::unique_lock lock(DispatcherMutex());
  if (end->state == PipeEnd::kConnected) return Fail(ERROR_PIPE_CONNECTED);
  if (end->state == PipeEnd::kClosed) return Fail(ERROR_INVALID_HANDLE);
  if (end->connect_ov != nullptr || end->connect_waiting) return Fail(ERROR_PIPE_LISTENING);
  end->state = PipeEnd::kListening;
  if (overlapped != nullptr) {
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
    if (event) event->ResetLocked();
    end->connect_ov = overlapped;
    end->connect_event = event;
    winsim::Wake();
    return Fail(ERROR_IO_PENDING);
  }
  end->connect_waiting = true;
  winsim::Wake();
  while (end->state == PipeEnd::kListening) winsim::WaitDispatcherLocked(lock, std::nullopt);
  end->connect_waiting = false;
  if (end->state != PipeEnd::kConnected) return Fail(ERROR_NO_DATA);
  return TRUE;
}

BOOL WINAPI DisconnectNamedPipe(HANDLE pipe) {
  auto end = winsim::LookupPipe(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (!end->server_) return Fail(ERROR_INVALID_FUNCTION);
  {
    std::lock_guard lock(DispatcherMutex());
    if (end->state == PipeEnd::kClosed) return Fail(ERROR_INVALID_HANDLE);
    end->CancelLocked(nullptr, ERROR_PIPE_NOT_CONNECTED);
    if (end->sock) end->sock->Shutdown();
    end->sock.reset();
    end->peer_record.reset();
    end->state = PipeEnd::kDisconnected;
    winsim::Wake();
  }
  DispatcherCond().notify_all();
  return TRUE;
}

HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD desired_access, DWORD,
                          LPSECURITY_ATTRIBUTES attributes, DWORD creation_disposition,
                          DWORD flags_and_attributes, HANDLE) {
  if (name == nullptr) return winsim::FailHandle(ERROR_INVALID_PARAMETER);
  if (winsim::IsNullDeviceName(core::Utf16ZToUtf8(name))) {
    if (creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING) {
      return winsim::FailHandle(ERROR_INVALID_PARAMETER);
    }
    return winsim::OpenNullDevice(desired_access, attributes);
  }
  std::string path = winsim::PipePath(name);
  if (path.empty()) {
    std::string text = core::Utf16ZToUtf8(name);
    // Only pipes are files here; a plain path is a call the stand-in does not serve.
    bool is_pipe = text.size() >= 9 && (text[0] == '\\' && text[1] == '\\' && text[2] == '.');
    return winsim::FailHandle(is_pipe ? ERROR_INVALID_NAME : ERROR_NOT_SUPPORTED);
  }
  if (creation_disposition != OPEN_EXISTING) return winsim::FailHandle(ERROR_INVALID_PARAMETER);
  // The name must be a socket itself: the entry is pinned without following a link and the
  // connection made through it, so that nothing planted in the folder can lead elsewhere.
  int entry = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry < 0) return winsim::FailHandle(winsim::ErrnoToWindows(errno));
  winsim::Socket entry_holder(entry);  // closes it
  struct stat st {};
  if (fstat(entry, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return winsim::FailHandle(ERROR_ACCESS_DENIED);
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return winsim::FailHandle(winsim::ErrnoToWindows(errno));
  auto sock = std::make_shared<winsim::Socket>(fd);
  sockaddr_un addr = winsim::UnixAddress("/proc/self/fd/" + std::to_string(entry));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    return winsim::FailHandle(winsim::ErrnoToWindows(errno));
  }
  char header[winsim::kHeaderSize];
  std::memcpy(header, winsim::kMagic, 4);
  std::memcpy(header + 4, &flags_and_attributes, 4);
  std::memcpy(header + 8, &desired_access, 4);
  if (send(fd, header, sizeof(header), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(header))) {
    return winsim::FailHandle(ERROR_PIPE_BUSY);
  }
  pollfd pfd{fd, POLLIN, 0};
  uint8_t answer = winsim::kAnswerBusy;
  if (poll(&pfd, 1, winsim::kAnswerWaitMs) != 1 || recv(fd, &answer, 1, 0) != 1) {
    // The server went away, or has no time for us: the same as no free instance.
    return winsim::FailHandle(ERROR_PIPE_BUSY);
  }
  if (answer == winsim::kAnswerDenied) return winsim::FailHandle(ERROR_ACCESS_DENIED);
  if (answer != winsim::kAnswerAccepted) return winsim::FailHandle(ERROR_PIPE_BUSY);
  // The server is the account its listening socket was made under, whatever its process
  // became since (a set-user-id program it executed shows another account in /proc).
  winsim::PeerCredentials server;
  if (!winsim::ReadPeerCredentials(fd, server)) return winsim::FailHandle(ERROR_GEN_FAILURE);
  auto end = std::make_shared<PipeEnd>(false, (flags_and_attributes & FILE_FLAG_OVERLAPPED) != 0);
  end->sock = sock;
  end->peer_record = std::make_shared<winsim::PeerProcessRecord>(
      server.pid, winsim::ProcessCredentials{server.uid, server.gid, server.groups},
      winsim::ProcessImageNow(server.pid));
  end->peer = std::move(server);
  end->state = PipeEnd::kConnected;
  SetLastError(ERROR_SUCCESS);
  return winsim::InsertHandle(end);
}

BOOL WINAPI WaitNamedPipeW(LPCWSTR name, DWORD) {
  // Every instance of a name here is served by one listening socket, whose backlog waits for
  // the server; so a pipe that exists is one worth opening.
  std::string path = winsim::PipePath(name);
  if (path.empty()) return Fail(ERROR_INVALID_NAME);
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return Fail(ERROR_FILE_NOT_FOUND);
  return TRUE;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read,
                     LPOVERLAPPED overlapped) {
  if (auto fd_file = winsim::LookupHandleAs<winsim::FdFile>(file)) {
    return fd_file->Read(buffer, to_read, read, overlapped);
  }
  auto end = winsim::LookupPipe(file);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (end->overlapped_ && overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (buffer == nullptr && to_read > 0) return Fail(ERROR_NOACCESS);
  std::shared_ptr<winsim::Event> event;
  if (overlapped != nullptr) event = winsim::EventOf(overlapped->hEvent);
  if (read != nullptr) *read = 0;
  std::unique_lock lock(DispatcherMutex());
  for (;;) {
    if (DWORD refused = TransferRefusal(end->state)) return Fail(refused);
    auto sock = end->sock;
    ssize_t n = to_read == 0 ? 0 : recv(sock->fd, buffer, to_read, MSG_DONTWAIT);
    if (n > 0 || to_read == 0) {
      end->data_read = end->data_read || n > 0;
      if (overlapped != nullptr) {
        winsim::CompleteLocked(overlapped, event, ERROR_SUCCESS, static_cast<DWORD>(n));
        lock.unlock();
        DispatcherCond().notify_all();
      }
      if (read != nullptr) *read = static_cast<DWORD>(n);
      return TRUE;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return Fail(ERROR_BROKEN_PIPE);
    if (errno == EINTR) continue;
    if (overlapped != nullptr) {
      overlapped->Internal = STATUS_PENDING;
      overlapped->InternalHigh = 0;
      if (event) event->ResetLocked();
      winsim::g_engine->ios.push_back(winsim::PendingIo{winsim::g_engine->next_id++, end.get(),
                                                        sock, false, static_cast<char*>(buffer),
                                                        to_read, 0, overlapped, event});
      winsim::Wake();
      return Fail(ERROR_IO_PENDING);
    }
    lock.unlock();
    pollfd pfd{sock->fd, POLLIN, 0};
    poll(&pfd, 1, -1);
    lock.lock();
  }
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  if (auto fd_file = winsim::LookupHandleAs<winsim::FdFile>(file)) {
    return fd_file->Write(buffer, to_write, written, overlapped);
  }
  auto end = winsim::LookupPipe(file);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (end->overlapped_ && overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (buffer == nullptr && to_write > 0) return Fail(ERROR_NOACCESS);
  std::shared_ptr<winsim::Event> event;
  if (overlapped != nullptr) event = winsim::EventOf(overlapped->hEvent);
  if (written != nullptr) *written = 0;
  const char* data = static_cast<const char*>(buffer);
  DWORD done = 0;
  std::unique_lock lock(DispatcherMutex());
  for (;;) {
    if (DWORD refused = TransferRefusal(end->state)) return Fail(refused);
    auto sock = end->sock;
    while (done < to_write) {
      ssize_t n = send(sock->fd, data + done, to_write - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // The reader closed its end: Windows says the pipe is being closed.
      if (n < 0) return Fail(ERROR_NO_DATA);
      done += static_cast<DWORD>(n);
    }
    if (done == to_write) {
      if (overlapped != nullptr) {
        winsim::CompleteLocked(overlapped, event, ERROR_SUCCESS, done);
        lock.unlock();
        DispatcherCond().notify_all();
      }
      if (written != nullptr) *written = done;
      return TRUE;
    }
    if (overlapped != nullptr) {
      overlapped->Internal = STATUS_PENDING;
      overlapped->InternalHigh = 0;
      if (event) event->ResetLocked();
      // The caller's buffer must stay valid until the operation completes, as on Windows.
      winsim::g_engine->ios.push_back(winsim::PendingIo{winsim::g_engine->next_id++, end.get(),
                                                        sock, true, const_cast<char*>(data),
                                                        to_write, done, overlapped, event});
      winsim::Wake();
      return Fail(ERROR_IO_PENDING);
    }
    lock.unlock();
    pollfd pfd{sock->fd, POLLOUT, 0};
    poll(&pfd, 1, -1);
    lock.lock();
  }
}

BOOL WINAPI GetOverlappedResultEx(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred,
                                  DWORD milliseconds, BOOL) {
  if (!winsim::LookupHandle(file)) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (milliseconds != INFINITE) {
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  }
  const winsim::WaitTarget target{nullptr, 0, overlapped};
  std::unique_lock lock(DispatcherMutex());
  bool looked = false;
  while (overlapped->Internal == STATUS_PENDING) {
    if (milliseconds == 0) {
      // As a wait of no time does (see WaitForMultipleObjects).
      if (looked) return Fail(ERROR_IO_INCOMPLETE);
      looked = true;
      winsim::WaitDispatcherLocked(lock, std::chrono::steady_clock::now(), target);
      continue;
    }
    if (!winsim::WaitDispatcherLocked(lock, deadline, target) &&
        overlapped->Internal == STATUS_PENDING) {
      return Fail(WAIT_TIMEOUT);
    }
  }
  if (transferred != nullptr) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal != 0) {
    return Fail(static_cast<DWORD>(overlapped->Internal & ~winsim::kStatusErrorFlag));
  }
  return TRUE;
}

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred,
                                BOOL wait) {
  return GetOverlappedResultEx(file, overlapped, transferred, wait ? INFINITE : 0, FALSE);
}

BOOL WINAPI CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
  auto end = winsim::LookupPipe(file);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  bool found;
  {
    std::lock_guard lock(DispatcherMutex());
    found = end->CancelLocked(overlapped, ERROR_OPERATION_ABORTED);
  }
  if (!found) return Fail(ERROR_NOT_FOUND);
  DispatcherCond().notify_all();
  return TRUE;
}

BOOL WINAPI CancelIo(HANDLE file) {
  if (!CancelIoEx(file, nullptr) && GetLastError() != ERROR_NOT_FOUND) return FALSE;
  return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE file) {
  auto end = winsim::LookupPipe(file);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  std::shared_ptr<winsim::Socket> sock;
  {
    std::lock_guard lock(DispatcherMutex());
    if (end->state != PipeEnd::kConnected) return Fail(ERROR_PIPE_NOT_CONNECTED);
    sock = end->sock;
  }
  // Windows returns once the reader has taken every byte written.
  for (;;) {
    int queued = 0;
    if (ioctl(sock->fd, SIOCOUTQ, &queued) != 0 || queued == 0) return TRUE;
    pollfd pfd{sock->fd, 0, 0};
    if (poll(&pfd, 1, 1) == 1 && (pfd.revents & (POLLHUP | POLLERR)) != 0) {
      return Fail(ERROR_BROKEN_PIPE);
    }
  }
}

BOOL WINAPI GetNamedPipeInfo(HANDLE pipe, LPDWORD flags, LPDWORD out_buffer_size,
                             LPDWORD in_buffer_size, LPDWORD max_instances) {
  auto end = winsim::LookupPipe(pipe);
  if (!end) {
    return Fail(winsim::LookupHandle(pipe) ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  }
  std::lock_guard lock(DispatcherMutex());
  if (flags != nullptr) *flags = PIPE_TYPE_BYTE | (end->server_ ? PIPE_SERVER_END : 0);
  DWORD out = winsim::kDefaultBufferSize, in = winsim::kDefaultBufferSize;
  DWORD max = PIPE_UNLIMITED_INSTANCES;
  if (end->name) {
    out = end->name->out_size;
    in = end->name->in_size;
    max = end->name->max_instances;
  }
  if (out_buffer_size != nullptr) *out_buffer_size = out;
  if (in_buffer_size != nullptr) *in_buffer_size = in;
  if (max_instances != nullptr) *max_instances = max;
  return TRUE;
}

BOOL WINAPI SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD max_collection_count,
                                    LPDWORD collect_data_timeout) {
  if (!winsim::LookupPipe(pipe)) return Fail(ERROR_INVALID_HANDLE);
  if (max_collection_count != nullptr || collect_data_timeout != nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);  // only for remote pipes
  }
  if (mode != nullptr && (*mode & (PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) != 0) {
    return Fail(ERROR_NOT_SUPPORTED);
  }
  return TRUE;
}

BOOL WINAPI GetNamedPipeClientProcessId(HANDLE pipe, PULONG client_process_id) {
  auto end = winsim::LookupPipe(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (client_process_id == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(DispatcherMutex());
  if (end->server_ && end->state != PipeEnd::kConnected) return Fail(ERROR_PIPE_NOT_CONNECTED);
  *client_process_id = winsim::PeerPidOrSelf(*end, false);
  return TRUE;
}

BOOL WINAPI GetNamedPipeServerProcessId(HANDLE pipe, PULONG server_process_id) {
  auto end = winsim::LookupPipe(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (server_process_id == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(DispatcherMutex());
  if (!end->server_ && end->state != PipeEnd::kConnected) return Fail(ERROR_PIPE_NOT_CONNECTED);
  *server_process_id = winsim::PeerPidOrSelf(*end, true);
  return TRUE;
}

BOOL WINAPI ImpersonateNamedPipeClient(HANDLE pipe) {
  auto end = winsim::LookupPipe(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (!end->server_) return Fail(ERROR_INVALID_FUNCTION);
  winsim::PeerCredentials peer;
  DWORD flags;
  {
    std::lock_guard lock(DispatcherMutex());
    if (end->state != PipeEnd::kConnected) return Fail(ERROR_PIPE_NOT_CONNECTED);
    // Without an explicit quality of service the client's identity is known only once it has
    // written to the pipe.
    if ((end->client_flags & SECURITY_SQOS_PRESENT) == 0 && !end->data_read) {
      return Fail(ERROR_CANNOT_IMPERSONATE);
    }
    peer = end->peer;
    flags = end->client_flags;
  }
  DWORD error = winsim::ImpersonatePeer(peer, flags);
  if (error != ERROR_SUCCESS) return Fail(error);
  return TRUE;
}

}  // extern "C"
