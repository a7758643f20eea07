#include "lrpc/session.h"

#include <cstdlib>
#include <functional>

#include "core/format.h"
#include "platform/logging/logging.h"
#include "platform/winapi/winapi.h"
#include "platform/windows/system.h"
#include "platform/windows/token.h"

namespace lrpc {

std::any SessionCtxtBase::Get(const std::string& name) const {
  if (!prop) return {};
  auto it = prop->find(name);
  if (it == prop->end()) return {};
  return it->second;
}

void SessionCtxtBase::Set(const std::string& name, std::any value) {
  if (!prop) prop = std::make_unique<std::map<std::string, std::any>>();
  (*prop)[name] = std::move(value);
}

namespace {

const core::Error kErrNoPipeHandle = core::Error("Cannot get the internel pipe handle");

HANDLE getPipeHandle(pipeio::Conn* conn) {
  HANDLE h = conn != nullptr ? conn->PipeHandle() : nullptr;
  if (h == nullptr) logging::Errorf("Catching error %v", "connection is not a pipe connection");
  return h;
}

// Runs `callback` with the client's token while the calling thread impersonates the client.
core::Status getClientInfo(pipeio::Conn* conn,
                           const std::function<core::Status(HANDLE)>& callback) {
  HANDLE pipe = getPipeHandle(conn);
  if (pipe == nullptr) return kErrNoPipeHandle;
  RETURN_IF_ERROR(winapi::ImpersonateNamedPipeClient(pipe));
  core::Status result = [&]() -> core::Status {
    ASSIGN_OR_RETURN(windows::TokenHandle token, windows::GetCurrentToken(true));
    if (!token) return core::Error("the impersonating thread has no token");
    return callback(token.get());
  }();
  auto reverted = winapi::RevertToSelf();
  if (!reverted.ok()) {
    // A thread that still acts as its client must serve nobody else.
    logging::Errorf("Cannot revert to self after impersonating a pipe client: %v",
                    reverted.error());
    std::abort();
  }
  return result;
}

class session : public SessionCtxtBase {
 public:
  explicit session(pipeio::Conn* conn) : conn(conn) {}

  core::Result<int32_t> GetProcessId() const override {
    HANDLE pipe = getPipeHandle(conn);
    if (pipe == nullptr) return kErrNoPipeHandle;
    ASSIGN_OR_RETURN(uint32_t pid, winapi::GetNamedPipeClientProcessId(pipe));
    return static_cast<int32_t>(pid);
  }

  core::Result<std::string> GetProgram() const override { return program; }

  core::Result<bool> IsPrivileged() const override { return isAdmins; }

  // The client's program, read once when the connection is accepted.
  core::Result<std::string> ReadProgram() const {
    ASSIGN_OR_RETURN(int32_t pid, GetProcessId());
    return windows::GetProcessNameById(static_cast<uint32_t>(pid));
  }

  pipeio::Conn* conn;
  bool isAdmins = false;
  core::Result<std::string> program = core::Error("not read yet");
};

}  // namespace

core::Result<std::unique_ptr<SessionCtxt>> NewSessionCtxt(pipeio::Conn* conn) {
  auto s = std::make_unique<session>(conn);
  // Taken now, at accept: a client can execute another program once connected, and what its
  // pid runs later says nothing about what opened the pipe.
  s->program = s->ReadProgram();
  auto st = getClientInfo(conn, [&](HANDLE token) -> core::Status {
    std::string sid;
    auto got = windows::GetSidFromToken(token);
    if (got.ok()) {
      sid = *got;
    } else {
      logging::Errorf("Failed on getting client sid: %v", got.error());
    }
    s->Set("Sid", sid);
    auto admin = windows::IsAdminsFromToken(token);
    if (admin.ok()) {
      s->isAdmins = *admin;
    } else {
      logging::Errorf("Failed on check whether has admin right or not: %v", admin.error());
    }
    logging::Debugf("Request connection for 'sid = %v' is admin = %v", sid, s->isAdmins);
    return core::Ok();
  });
  if (!st.ok()) {
    logging::Debugf("Getting client info is fails. Set anonymous privilege. %v", st.error());
  }
  return std::unique_ptr<SessionCtxt>(std::move(s));
}

}  // namespace lrpc
