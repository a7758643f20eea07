#include "agent/lrpcmsg/control.h"

#include <string>

#include "lrpc/lrpc2/wire.h"
#include "platform/logging/logging.h"
#include "rest/restclient/info/agentinfo.h"

namespace agent {
namespace {

using lrpc::SessionCtxt;
using lrpc::ValueList;

std::optional<ValueList> handleControlPing(SessionCtxt&, const ValueList&) {
  logging::Debug("Ping to check if Online");
  int32_t status =
      agentinfo::IsOnline() ? lrpc2::LRPC2_CONTROL_CONNECTED : lrpc2::LRPC2_CONTROL_DISCONNECTED;
  return ValueList{status};
}

std::optional<ValueList> handleReloadClientProps(SessionCtxt&, const ValueList&) {
  // The service reads its settings at each use: there is nothing to reload.
  logging::Debug("Reloading Background Jobs");
  logging::Debug("Reloading all settings");
  return ValueList{lrpc2::LRPC2_CONTROL_SUCCESS};
}

std::optional<ValueList> handleRotateLog(SessionCtxt& ctx, const ValueList&) {
  // Every account may open this pipe, and the log keeps a few rotated files only: rotating
  // them away is an administrator's decision.
  auto admin = ctx.IsPrivileged();
  if (!admin.ok() || !*admin) {
    logging::Debug("Log rotation refused: the caller is not an administrator");
    return ValueList{lrpc2::LRPC2_CONTROL_FAILED};
  }
  int32_t status =
      logging::RotateLog() ? lrpc2::LRPC2_CONTROL_SUCCESS : lrpc2::LRPC2_CONTROL_FAILED;
  return ValueList{status};
}

template <typename T>
const T* At(const ValueList& values, size_t i) {
  return i < values.size() ? std::get_if<T>(&values[i]) : nullptr;
}

std::optional<ValueList> handleControlLog2(SessionCtxt&, const ValueList& values) {
  const auto* process = At<std::string>(values, 1);
  const auto* pid = At<int32_t>(values, 2);
  const auto* level = At<int32_t>(values, 3);
  const auto* tag = At<std::string>(values, 6);
  const auto* text = At<std::string>(values, 7);
  if (values.size() < 8 || !process || !pid || !level || !tag || !text) {
    logging::Debug("Invalid argument for ControlLog2");
    return ValueList{true};
  }
  constexpr char kFormat[] = "<%v(%v)> %v %v";
  switch (*level) {
    case 0:  // the client's trace and disabled levels are not logged
    case 6:
      break;
    case 1:
      logging::Debugf(kFormat, *process, *pid, *tag, *text);
      break;
    case 3:
      logging::Warnf(kFormat, *process, *pid, *tag, *text);
      break;
    case 4:
    case 5:
      logging::Errorf(kFormat, *process, *pid, *tag, *text);
      break;
    default:  // 2, and any level the client's numbering does not have
      logging::Infof(kFormat, *process, *pid, *tag, *text);
      break;
  }
  return ValueList{true};
}

LrpcMsg Msg(std::string name, lrpc::HandlerFunc func) {
  return LrpcMsg{name, lrpc::MessageHandler{name, std::move(func)}};
}

}  // namespace

const LrpcMsgMap& ControlMsgs() {
  static const auto* table = new LrpcMsgMap{
      {100, Msg("ControlPing", handleControlPing)},
      {104, Msg("ReloadClientProps", handleReloadClientProps)},
      {115, Msg("RotateLog", handleRotateLog)},
  };
  return *table;
}

const LrpcMsgMap& LogMsgs() {
  static const auto* table = new LrpcMsgMap{{107, Msg("ControlLog2", handleControlLog2)}};
  return *table;
}

}  // namespace agent
