// The caller of one pipe connection: its SID, whether it is an administrator, its process and
// program, and properties that handlers add.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <string>

#include "core/result.h"
#include "lrpc/pipeio/pipeio.h"

namespace lrpc {

class SessionCtxt {
 public:
  virtual ~SessionCtxt() = default;
  // The value stored under `name`; an empty std::any when there is none.
  virtual std::any Get(const std::string& name) const = 0;
  virtual core::Result<int32_t> GetProcessId() const = 0;
  // The full path of the client's program as it was when the connection was accepted (a
  // process may execute another program after it connected; a handler that trusts the path
  // trusts what opened the pipe, not what its pid runs now).
  virtual core::Result<std::string> GetProgram() const = 0;
  virtual core::Result<bool> IsPrivileged() const = 0;
  virtual void Set(const std::string& name, std::any value) = 0;
};

class SessionCtxtBase : public SessionCtxt {
 public:
  std::any Get(const std::string& name) const override;
  void Set(const std::string& name, std::any value) override;

 private:
  std::unique_ptr<std::map<std::string, std::any>> prop;  // made on the first Set
};

// Identifies the client of `conn` (which the context uses but never closes) by impersonating
// it for a moment; when that fails the context is anonymous. Never fails.
core::Result<std::unique_ptr<SessionCtxt>> NewSessionCtxt(pipeio::Conn* conn);

// What IsPrivileged tests: the local Administrators group.
inline constexpr char kAdministratorsSid[] = "S-1-5-32-544";

}  // namespace lrpc
