#include "lrpc/server.h"

#include <chrono>
#include <thread>

#include "core/format.h"
#include "platform/logging/logging.h"

namespace lrpc {

const core::Error ERR_COMMAND_OUT_OF_RANGE =
    core::Error::Sentinel("Command out of supported range");
const core::Error ERR_NOT_CONNECTED = core::Error::Sentinel("Not connected");
const core::Error ERR_ALREADY_CONNECTED = core::Error::Sentinel("Already connected");

core::Result<std::unique_ptr<pipeio::PipeListener>> StartListener(
    const std::string& endpoint, const AccessControlLevel& access) {
  std::string sddl = "D:(A;;GRGW;;;SY)";
  if (access.has_value()) {
    const auto* permission = std::any_cast<WindowsListenPipePermission>(&access);
    if (permission == nullptr) {
      return core::Error("The acl permission data is not windows specific model");
    }
    sddl = permission->SecurityDescriptor;
  }
  return pipeio::PipeListener::Listen(endpoint, sddl);
}

namespace {

// Pauses of the accept task after failures in a row: a listener that keeps failing must not
// spin at full speed.
constexpr auto kFirstBackoff = std::chrono::milliseconds(5);
constexpr auto kMaxBackoff = std::chrono::seconds(1);

// What the server and its tasks share; the tasks hold it, so it outlives every one of them.
struct svrBase {
  std::map<uint16_t, MessageHandler> messageMapById;
  std::map<std::string, MessageHandler> messageMapByName;
  std::string connectionName;
  std::unique_ptr<MessageServer> svr;
  std::atomic<bool> listenerOK{true};
  MessageServerFactory msgsvrFactory;

  std::mutex mu;  // guards the fields below
  std::condition_variable cond;
  bool isRunning = false;
  int wg = 0;                      // running tasks
  std::set<MessageServer*> conns;  // connections being served

  void Add() {
    std::lock_guard lock(mu);
    ++wg;
  }
  void Done() {
    std::lock_guard lock(mu);
    --wg;
    cond.notify_all();
  }
};

core::Result<std::optional<ValueList>> dispatch(svrBase& base, SessionCtxt& ctx, const Value& id,
                                                const ValueList& values) {
  const MessageHandler* handler = nullptr;
  if (const auto* n32 = std::get_if<uint32_t>(&id)) {
    if (*n32 > 0xFFFF) return ERR_COMMAND_OUT_OF_RANGE;
    auto it = base.messageMapById.find(static_cast<uint16_t>(*n32));
    if (it != base.messageMapById.end()) handler = &it->second;
  } else if (const auto* name = std::get_if<std::string>(&id)) {
    auto it = base.messageMapByName.find(*name);
    if (it != base.messageMapByName.end()) handler = &it->second;
  } else if (const auto* n16 = std::get_if<uint16_t>(&id)) {
    auto it = base.messageMapById.find(*n16);
    if (it != base.messageMapById.end()) handler = &it->second;
  } else {
    return core::Errorf("Message id type %s is not supported.", KindName(id));
  }
  auto id_text = [&]() -> std::string {
    if (const auto* n32 = std::get_if<uint32_t>(&id)) return core::Format("%d", *n32);
    if (const auto* n16 = std::get_if<uint16_t>(&id)) return core::Format("%d", *n16);
    return std::get<std::string>(id);
  };
  if (handler == nullptr || !handler->func) {
    return core::Errorf("Message [%v] not supported", id_text());
  }
  const std::string& fname = common::GetFunctionName(*handler);
  logging::Debugf("Ready to call handler for %s[%v] connection %p", fname, id_text(),
                  static_cast<const void*>(&ctx));
  std::optional<ValueList> reply;
  try {
    reply = handler->func(ctx, values);
  } catch (const std::exception& e) {
    return core::Errorf("handler %s failed: %s", fname, e.what());
  } catch (...) {
    return core::Errorf("handler %s failed", fname);
  }
  logging::Debugf("function %s returns.", fname);
  return reply;
}

// The context of a connection whose protocol gave none: nobody in particular.
class anonymousCtxt : public SessionCtxtBase {
 public:
  core::Result<int32_t> GetProcessId() const override {
    return core::Error("Cannot get the internel pipe handle");
  }
  core::Result<std::string> GetProgram() const override {
    return core::Error("Cannot get the internel pipe handle");
  }
  core::Result<bool> IsPrivileged() const override { return false; }
};

void handleConnection(std::shared_ptr<svrBase> base, std::unique_ptr<MessageServer> conn) {
  logging::Debugf("Handle connection %p", static_cast<const void*>(conn.get()));
  std::unique_ptr<SessionCtxt> ctx;
  auto got = conn->GetSessionCtxt();
  if (got.ok()) {
    ctx = std::move(*got);
  } else {
    logging::Error("Cannot get peer connection context");
  }
  if (!ctx) ctx = std::make_unique<anonymousCtxt>();  // anonymous: no "Sid", not privileged
  while (base->listenerOK) {
    auto request = conn->ReadRequest();
    if (!request.ok()) {
      if (request.error() == pipeio::ErrEOF) {
        logging::Trace("Connection closed.");
      } else {
        logging::Debugf("Got error in reading request: %v", request.error());
      }
      break;
    }
    auto reply = dispatch(*base, *ctx, request->id, request->values);
    if (!reply.ok()) {
      logging::Debugf("Got error in processing request. shutdown connection: %v", reply.error());
      break;
    }
    if (reply->has_value()) {
      auto st = conn->WriteResponse(request->reply_ctx, request->id, **reply);
      if (!st.ok()) {
        logging::Debugf("Got error in sending response; %v", st.error());
        break;
      }
    }
  }
  logging::Debugf("Done with connection: %p", static_cast<const void*>(conn.get()));
  {
    std::lock_guard lock(base->mu);
    base->conns.erase(conn.get());
  }
  (void)conn->Close();
  conn.reset();
  base->Done();
}

void run(std::shared_ptr<svrBase> base) {
  auto backoff = kFirstBackoff;
  for (;;) {
    auto accepted = base->svr->Accept();
    if (!accepted.ok()) {
      if (accepted.error().text().find("use of closed network connection") != std::string::npos) {
        break;
      }
      logging::Infof("Ignore error on accept: %v", accepted.error());
      std::unique_lock lock(base->mu);
      base->cond.wait_for(lock, backoff, [&] { return !base->listenerOK.load(); });
      backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
      continue;
    }
    backoff = kFirstBackoff;
    std::unique_ptr<MessageServer> conn = std::move(*accepted);
    {
      std::lock_guard lock(base->mu);
      base->conns.insert(conn.get());
      ++base->wg;
      // A connection accepted just as the server stopped is ended like the idle ones.
      if (!base->listenerOK) conn->InterruptIdle();
    }
    std::thread(handleConnection, base, std::move(conn)).detach();
  }
  logging::Info("Listener closed.  No more requests");
  {
    std::lock_guard lock(base->mu);
    base->isRunning = false;
  }
  base->Done();
}

class BasicSessionServer : public SessionServer {
 public:
  explicit BasicSessionServer(std::shared_ptr<svrBase> base) : base_(std::move(base)) {}

  core::Status RegisterMsgById(uint16_t id, MessageHandler handler) override {
    base_->messageMapById[id] = std::move(handler);
    return core::Ok();
  }
  core::Status RegisterMsgByName(const std::string& name, MessageHandler handler) override {
    base_->messageMapByName[name] = std::move(handler);
    return core::Ok();
  }
  core::Status RegisterMsgsById(const std::map<uint16_t, MessageHandler>& table) override {
    for (const auto& [id, h] : table) (void)RegisterMsgById(id, h);
    return core::Ok();
  }
  core::Status RegisterMsgsByName(const std::map<std::string, MessageHandler>& table) override {
    for (const auto& [name, h] : table) (void)RegisterMsgByName(name, h);
    return core::Ok();
  }

  core::Status Start() override {
    logging::Infof("Service starts on end point %s", base_->connectionName);
    if (!base_->listenerOK) return core::Error("Listener not ready");
    {
      std::lock_guard lock(base_->mu);
      if (base_->isRunning) return core::Error("Listener already running");
      base_->isRunning = true;
      ++base_->wg;
    }
    std::thread(run, base_).detach();
    return core::Ok();
  }

  core::Status Stop() override {
    logging::Infof("Stopping service on end point %s", base_->connectionName);
    auto st = base_->svr->Close();
    {
      std::lock_guard lock(base_->mu);
      base_->listenerOK = false;
      // Connections waiting for a request would otherwise keep the service from stopping for
      // as long as their clients like.
      for (MessageServer* conn : base_->conns) conn->InterruptIdle();
      base_->cond.notify_all();
    }
    if (!st.ok()) {
      logging::Errorf("Error in closing end point %s: %v", base_->connectionName, st.error());
      return st;
    }
    return core::Ok();
  }

  core::Status Wait() override {
    logging::Infof("Waiting for all tasks of end point %s to be done", base_->connectionName);
    std::unique_lock lock(base_->mu);
    base_->cond.wait(lock, [&] { return base_->wg == 0; });
    logging::Infof("All tasks of end point %s are done", base_->connectionName);
    return core::Ok();
  }

 private:
  std::shared_ptr<svrBase> base_;
};

}  // namespace

core::Result<std::unique_ptr<SessionServer>> NewBasicSessionServer(
    const std::string& endpoint, const AccessControlLevel& access,
    const MessageServerFactory& factory) {
  std::unique_ptr<MessageServer> svr = factory ? factory(endpoint, access) : nullptr;
  if (!svr) return core::Error("Cannot create new message server.");
  auto base = std::make_shared<svrBase>();
  base->connectionName = endpoint;
  base->svr = std::move(svr);
  base->msgsvrFactory = factory;
  return std::unique_ptr<SessionServer>(new BasicSessionServer(std::move(base)));
}

}  // namespace lrpc
