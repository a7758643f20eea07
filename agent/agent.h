// The working core of the service: it starts the two local RPC pipes (the user pipe and the
// password-management pipe), opens the logon pipe and accepts its connections, reports the
// agent to the cloud and, under the second brand, uploads the device's information; and it
// shuts all of that down in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "agent/logonpipe/pipe_stream.h"
#include "agent/logonpipe/stream.h"
#include "agent/lrpcmsg/msgmap.h"
#include "core/result.h"
#include "lrpc/server.h"

namespace agent {

// The serving loop of one logon connection, run on the connection's own task; it closes the
// connection when it ends.
using ConnectionLoop = std::function<void()>;
// Builds the handler of one accepted logon connection (newConnectionHandler).
using ConnectionHandlerFactory =
    std::function<core::Result<ConnectionLoop>(std::unique_ptr<Stream> connection)>;

// Which local RPC pipe a message table is registered on.
enum class Pipe { kUser, kAapm };

// One line of the registration list: a table, its pipe, the feature it needs (empty: none) and
// what the log says once it is registered.
struct ServiceTable {
  Pipe pipe;
  const LrpcMsgMap& (*table)();
  std::string feature;
  std::string registered;
};

// The tables the service registers, in order.
const std::vector<ServiceTable>& RegisteredTables();

// "\\.\pipe\<service>_user" and "\\.\pipe\ostrel_aapm".
std::string UserPipePath(std::string_view service_name);
inline constexpr char kAapmPipePath[] = "\\\\.\\pipe\\ostrel_aapm";

// One started local RPC service.
struct Sessionsvr_info {
  std::unique_ptr<lrpc::SessionServer> server;
  std::string endpoint;
  std::string info;
};

// Builds the user pipe and the password-management pipe services and registers on them every
// table of `tables` whose feature is enabled; the list is [user pipe, password-management pipe].
core::Result<std::vector<Sessionsvr_info>> Register_services(
    std::string_view service_name, const std::vector<ServiceTable>& tables = RegisteredTables());

class Agent {
 public:
  virtual ~Agent() = default;
  virtual core::Status initialize() = 0;
  virtual core::Status run() = 0;
  virtual core::Status shutdown() = 0;
};

// What an agent is made of beyond the settings; the service passes the real parts, tests
// their own.
struct AgentParts {
  std::string service_name;  // names the logon and user pipes
  ConnectionHandlerFactory newConnectionHandler;
  std::vector<ServiceTable> tables = RegisteredTables();
  // Whether the computer is enrolled in device management (mdm::IsEnrolled).
  std::function<core::Result<bool>()> isMdmEnrolled = [] { return core::Result<bool>(false); };
  // The device task's wait between uploads; false when the stop came first.
  std::function<bool(std::chrono::nanoseconds, std::stop_token)> sleep;
  // Main brand when true: the agent information report; else the device information task.
  std::optional<bool> main_brand;  // none: by COMPANY
};

class ostrelAgent : public Agent {
 public:
  explicit ostrelAgent(AgentParts parts);
  ~ostrelAgent() override;
  ostrelAgent(const ostrelAgent&) = delete;
  ostrelAgent& operator=(const ostrelAgent&) = delete;

  core::Status initialize() override;
  core::Status run() override;
  core::Status shutdown() override;

 private:
  bool Stopping();
  void handleConnection(std::unique_ptr<PipeStream> connection);
  void shutdownServices(std::vector<Sessionsvr_info>& servers);
  core::Status startBackgroundJobs();

  const AgentParts parts_;
  const bool main_brand_;

  std::mutex mu_;  // guards the fields below
  bool stopping_ = false;
  bool accepting_ = false;  // the accept loop runs
  std::condition_variable accept_done_;
  std::shared_ptr<LogonPipeListener> listener;
  std::vector<Sessionsvr_info> servers;
  std::stop_source stop_;
};

// The agent-information report to the cloud (main brand): "AgentVersion", "OperatingSystem".
core::Status sendAgentInformation();

// One upload of the device's information (second brand); the device id is the cloud's name
// for this computer.
core::Status UploadDeviceInformation(const std::string& device_id,
                                     const std::function<core::Result<bool>()>& isMdmEnrolled);

}  // namespace agent
