#include "agent/agent.h"

#include <algorithm>
#include <condition_variable>
#include <exception>

#include "agent/aapm/server/requests.h"
#include "agent/lrpcmsg/control.h"
#include "agent/lrpcmsg/vesk.h"
#include "core/format.h"
#include "lrpc/lrpc2/session.h"
#include "lrpc/simple.h"
#include "platform/auditing/auditing.h"
#include "platform/brand/brand.h"
#include "platform/cache/cache.h"
#include "platform/logging/logging.h"
#include "platform/osapi/osapi.h"
#include "platform/version/version.h"
#include "platform/windows/smbios.h"
#include "platform/windows/system.h"
#include "rest/restclient/restclient.h"
#include "settings/store.h"

namespace agent {
namespace {

// Generic read and write for everyone and the local system account: the handlers test the
// caller themselves.
constexpr char kLocalPipesSddl[] = "D:(A;;GRGW;;;WD)(A;;GRGW;;;SY)";

// Pauses of the logon accept loop after errors in a row (other than a closed listener).
constexpr auto kFirstAcceptBackoff = std::chrono::milliseconds(10);
constexpr auto kMaxAcceptBackoff = std::chrono::seconds(1);
// How long the stop waits for the accept loop to see its listener closed.
constexpr auto kAcceptLoopEndWait = std::chrono::seconds(2);

// The device task's interval: "UpdateDeviceInterval" hours, 8 when absent; a value below one
// hour would upload without pause, and one past a year is taken as a year.
constexpr int64_t kDefaultDeviceIntervalHours = 8;
constexpr int64_t kMaxDeviceIntervalHours = 24 * 366;

bool SleepUnlessStopped(std::chrono::nanoseconds d, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cond;
  std::unique_lock lock(mu);
  return !cond.wait_for(lock, stop, d, [] { return false; });
}

std::chrono::hours DeviceInterval() {
  int64_t hours =
      settings::GetIntSettingWithDefault("UpdateDeviceInterval", kDefaultDeviceIntervalHours).value;
  if (hours < 1) hours = kDefaultDeviceIntervalHours;
  return std::chrono::hours(std::min(hours, kMaxDeviceIntervalHours));
}

void DeviceInformationTask(std::stop_token stop,
                           std::function<core::Result<bool>()> is_mdm_enrolled,
                           std::function<bool(std::chrono::nanoseconds, std::stop_token)> sleep) {
  std::string device_id = osapi::GetDeviceID();
  if (device_id.empty()) {
    logging::Error("The device id is missing");
    return;
  }
  while (!stop.stop_requested()) {
    if (auto st = UploadDeviceInformation(device_id, is_mdm_enrolled); !st.ok()) {
      logging::Errorf("Cannot update device info to cloud : %v", st.error());
    }
    std::chrono::nanoseconds interval = DeviceInterval();
    logging::Debugf("Next update duration %v", interval);
    if (!sleep(interval, stop)) break;
  }
}

// The set-up task of one logon connection: whatever goes wrong while its handler is built
// stays in this task, and a connection without a handler is closed.
void SetUpConnection(ConnectionHandlerFactory factory, std::unique_ptr<PipeStream> connection) {
  try {
    auto loop = factory(std::move(connection));
    if (!loop.ok()) return;  // the factory dropped the connection: the client sees it closed
    std::thread(std::move(*loop)).detach();
  } catch (const std::exception& e) {
    logging::Errorf("Catching error %v", e.what());
  } catch (...) {
    logging::Errorf("Catching error %v", "unknown exception");
  }
}

}  // namespace

const std::vector<ServiceTable>& RegisteredTables() {
  // One line per table: its pipe, the table, the feature it needs, its log line.
  static const auto* tables = new std::vector<ServiceTable>{
      {Pipe::kUser, WindowsMsgs, "", "All Windows user messages registered"},
      {Pipe::kAapm, ControlMsgs, "", "All agent control messages registered"},
      {Pipe::kAapm, aapm::server::AapmMsgs, "AAPM", "All AAPM messages registered"},
  };
  return *tables;
}

std::string UserPipePath(std::string_view service_name) {
  return "\\\\.\\pipe\\" + std::string(service_name) + "_user";
}

namespace {

void RegisterTables(lrpc::SessionServer& server, Pipe pipe,
                    const std::vector<ServiceTable>& tables) {
  for (const ServiceTable& entry : tables) {
    if (entry.pipe != pipe) continue;
    if (!entry.feature.empty() && !settings::IsEnabled(entry.feature)) continue;
    for (const auto& [id, msg] : entry.table()) {
      if (auto st = server.RegisterMsgById(id, msg.Handler); !st.ok()) {
        logging::Errorf("Error in register service %s: %v", msg.Name, st.error());
      }
    }
    logging::Debug(entry.registered);
  }
}

}  // namespace

core::Result<std::vector<Sessionsvr_info>> Register_services(
    std::string_view service_name, const std::vector<ServiceTable>& tables) {
  logging::Debug("Windows specific platform -- Register services");
  const lrpc::WindowsListenPipePermission permission{kLocalPipesSddl};
  std::string user_endpoint = UserPipePath(service_name);
  auto user = lrpc::NewBasicSessionServer(user_endpoint, permission, lrpc::NewSimpleMessageServer);
  if (!user.ok()) {
    logging::Debugf("Error in creating session server: %v", user.error());
    return user.error();
  }
  RegisterTables(**user, Pipe::kUser, tables);
  auto aapm = lrpc::NewBasicSessionServer(kAapmPipePath, permission, lrpc2::NewLrpc2ServerSession);
  if (!aapm.ok()) {
    logging::Debugf("Error in creating session server for AAPM and control messages: %v",
                    aapm.error());
    (void)(*user)->Stop();
    return aapm.error();
  }
  RegisterTables(**aapm, Pipe::kAapm, tables);
  std::vector<Sessionsvr_info> servers;
  servers.push_back({std::move(*user), user_endpoint, "Windows User Pipe Service"});
  servers.push_back(
      {std::move(*aapm), kAapmPipePath, "Application to Application Password Management"});
  return servers;
}

core::Status sendAgentInformation() {
  auto client = restclient::GetClient("");
  if (!client.ok()) {
    logging::Errorf("Cannot get confidential client: %v", client.error());
    return client.error();
  }
  std::string version = version::GetFullVersion();
  rest::TextMap information{{"AgentVersion", version.empty() ? "Version Unknown" : version},
                            {"OperatingSystem", osapi::GetOperatingSystemName()}};
  auto reply = (*client)->UpdateInformation(information);
  if (!reply.ok()) {
    logging::Errorf("Error in sending agent information: %v", reply.error());
    return reply.error();
  }
  const auto& result = *reply;
  if (result && result->is_object() && result->contains("UpdateSuccessful") &&
      (*result)["UpdateSuccessful"].is_boolean() && (*result)["UpdateSuccessful"].get<bool>()) {
    logging::Debug("Agent information updated successfully.");
  } else {
    logging::Info("Agent information is not updated in backend. Continue.");
  }
  return core::Ok();
}

core::Status UploadDeviceInformation(const std::string& device_id,
                                     const std::function<core::Result<bool>()>& isMdmEnrolled) {
  auto enrolled = isMdmEnrolled();
  if (enrolled.ok() && *enrolled) {
    logging::Debug("The computer is already Mdm enrolled. Skipping...");
    return core::Ok();
  }
  ASSIGN_OR_RETURN(auto client, restclient::GetClient(""));
  rest::JsonMap values = rest::JsonMap::object();
  values["MobileManagerVersion"] = version::GetFullVersion();
  values["OSPlatform"] = osapi::GetOperatingSystemName();
  if (auto v = windows::GetVersion(); v.ok()) {
    values["OSBuild"] = v->build;
    values["OSVersion"] = core::Format("%v.%v.%v", v->major, v->minor, v->build);
  }
  if (auto bios = windows::GetSystemInfoBios(); bios.ok() && bios->has_value()) {
    auto field = [&](size_t i) -> rest::JsonMap {
      std::string s = (*bios)->GetStringForField(i);
      return s.empty() ? rest::JsonMap(nullptr) : rest::JsonMap(s);
    };
    values["Model"] = field(1);
    values["ModelName"] = field(1);
    values["Manufacturer"] = field(0);
    values["Serial"] = field(3);
  }
  ASSIGN_OR_RETURN(bool updated, client->UpdateDeviceInformation(device_id, values));
  if (updated) logging::Debug("Successfully to update the device information");
  return core::Ok();
}

ostrelAgent::ostrelAgent(AgentParts parts)
    : parts_(std::move(parts)),
      main_brand_(parts_.main_brand.value_or(!brand::IsQuessardAgent())) {}

ostrelAgent::~ostrelAgent() { stop_.request_stop(); }

bool ostrelAgent::Stopping() {
  std::lock_guard lock(mu_);
  return stopping_;
}

core::Status ostrelAgent::initialize() {
  logging::Debug("Agent initializing");
  {
    std::lock_guard lock(mu_);
    listener.reset();
  }
  cache::Initialize();
  return core::Ok();
}

core::Status ostrelAgent::run() {
  if (main_brand_) {
    // Reported beside the start-up, never before it: a slow or unreachable cloud must not
    // keep the logon pipe closed.
    std::thread([] { (void)sendAgentInformation(); }).detach();
  }
  if (Stopping()) return core::Ok();
  auto built = Register_services(parts_.service_name, parts_.tables);
  if (!built.ok()) {
    logging::Errorf("Error in registering services: %v", built.error());
    return built.error();
  }
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      // The shutdown came first and found nothing to stop: these are stopped here.
      shutdownServices(*built);
      return core::Ok();
    }
    servers = std::move(*built);
    for (size_t i = 0; i < servers.size(); ++i) {
      Sessionsvr_info& s = servers[i];
      if (auto st = s.server->Start(); !st.ok()) {
        logging::Errorf(
            "Error in starting session service %s for endpoint %s: %v, ostrel should be "
            "stopped.",
            s.info, s.endpoint, st.error());
        servers.erase(servers.begin() + static_cast<ptrdiff_t>(i) + 1, servers.end());
        return st.error();
      }
      logging::Debugf("Session service for %s started", s.info);
    }
  }
  if (Stopping()) return core::Ok();
  logging::Debug("Starting listener");
  auto opened = LogonPipeListener::Listen(LogonPipePath(parts_.service_name));
  if (!opened.ok()) {
    logging::Debugf("Unable to open listener: %v", opened.error());
    return opened.error();
  }
  std::shared_ptr<LogonPipeListener> logon = std::move(*opened);
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      (void)logon->Close();
      return core::Ok();
    }
    listener = logon;
    accepting_ = true;
  }
  if (auto st = startBackgroundJobs(); !st.ok()) {
    logging::Debugf("Error in starting background jobs: %v", st.error());
    std::lock_guard lock(mu_);
    accepting_ = false;
    accept_done_.notify_all();
    return st;
  }
  logging::Debug("Listener started");
  core::Error accept_error("");
  auto backoff = kFirstAcceptBackoff;
  std::stop_token stop = stop_.get_token();
  for (;;) {
    auto conn = logon->Accept();
    if (conn.ok()) {
      backoff = kFirstAcceptBackoff;
      std::thread(SetUpConnection, parts_.newConnectionHandler, std::move(*conn)).detach();
      continue;
    }
    accept_error = conn.error();
    if (accept_error.text().find("use of closed network connection") != std::string::npos) break;
    // A listener that keeps failing must not spin.
    if (!SleepUnlessStopped(backoff, stop)) continue;
    backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxAcceptBackoff);
  }
  logging::Debug("Listener closed, no more requests");
  {
    std::lock_guard lock(mu_);
    accepting_ = false;
  }
  accept_done_.notify_all();
  return accept_error;
}

core::Status ostrelAgent::startBackgroundJobs() {
  if (main_brand_) return core::Ok();
  logging::Debug("Schedule to update device information");
  auto sleep = parts_.sleep ? parts_.sleep : SleepUnlessStopped;
  // The task holds nothing of the agent: it ends at its next wait once the agent stops, or
  // with the process.
  std::thread(DeviceInformationTask, stop_.get_token(), parts_.isMdmEnrolled, sleep).detach();
  return core::Ok();
}

void ostrelAgent::shutdownServices(std::vector<Sessionsvr_info>& list) {
  std::vector<bool> skip(list.size(), false);
  for (size_t i = 0; i < list.size(); ++i) {
    if (auto st = list[i].server->Stop(); !st.ok()) {
      logging::Errorf(
          "Error in stopping session service %s for endpoint %s: %v. Will not wait for graceful "
          "shutdown for this service",
          list[i].info, list[i].endpoint, st.error());
      skip[i] = true;
    } else {
      logging::Debugf("Session service for %s stopped", list[i].info);
    }
  }
  logging::Info("All services are requested to stop.  Waiting for completion");
  for (size_t i = 0; i < list.size(); ++i) {
    if (skip[i]) {
      logging::Debugf("Skip waiting for session service %s on endpoint %s.", list[i].info,
                      list[i].endpoint);
      continue;
    }
    if (auto st = list[i].server->Wait(); !st.ok()) {
      logging::Errorf("Error in waiting for service %s to stop on endpoint %s: %v. Skipped.",
                      list[i].info, list[i].endpoint, st.error());
      continue;
    }
    logging::Infof("Session service %s on endpoint %s exited.", list[i].info, list[i].endpoint);
  }
  logging::Info("All services exited");
}

core::Status ostrelAgent::shutdown() {
  logging::Debug("Agent shutting down...");
  std::shared_ptr<LogonPipeListener> logon;
  std::vector<Sessionsvr_info> started;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    stop_.request_stop();
    logon = std::move(listener);
    listener.reset();
    started = std::move(servers);
    servers.clear();
  }
  if (logon) {
    logging::Info("Closing active listener");
    (void)logon->Close();
    // The accept loop's last line belongs before the servers' stop in the log.
    std::unique_lock lock(mu_);
    accept_done_.wait_for(lock, kAcceptLoopEndWait, [this] { return !accepting_; });
    lock.unlock();
    logging::Info("Closed.");
  }
  shutdownServices(started);
  logging::Debug("Shutdown complete");
  auditing::Shutdown();
  logging::Shutdown();
  return core::Ok();
}

}  // namespace agent
