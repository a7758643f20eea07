// The object through which the service control manager (or a console run) starts and stops
// the agent, and the two ways of running: under the manager's dispatcher, or from a console
// until Ctrl-C.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/agent.h"
#include "core/result.h"

namespace agent::service {

// Makes the agent a start runs; the service passes the real one, tests their own.
using AgentFactory = std::function<std::unique_ptr<Agent>()>;

class Service {
 public:
  explicit Service(AgentFactory make_agent) : make_agent_(std::move(make_agent)) {}
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Opens the service log and the audit log, and starts the run task; returns at once.
  core::Status Start(bool interactive);
  // Ends the run task and shuts the agent down; returns once its servers have stopped.
  core::Status Stop();

 private:
  void run();

  AgentFactory make_agent_;
  std::unique_ptr<Agent> agent;
  std::mutex mu_;  // guards exit_closed_
  std::condition_variable exit_;
  bool exit_closed_ = false;
  std::thread run_task_;
  std::thread agent_task_;
};

// The service library's name for the platform.
inline constexpr char kPlatformName[] = "Windows Service";

// Runs the service under the service control manager; a console run (no dispatcher to connect
// to) waits for Ctrl-C instead. The service-specific exit codes: 1 when Start failed, 2 when
// Stop did.
core::Status RunService(const std::string& name, Service& service);

}  // namespace agent::service
