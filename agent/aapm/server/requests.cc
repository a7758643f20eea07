#include "agent/aapm/server/requests.h"

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "agent/aapm/server/handler.h"
#include "core/format.h"
#include "lrpc/lrpc2/wire.h"
#include "platform/logging/logging.h"
#include "rest/kesmo/kesmo.h"

namespace aapm::server {
namespace {

using common::SecretStringData;
using lrpc::Value;
using lrpc::ValueList;

const std::string kNotAuthorized = "Not authorized";
const std::string kBadParameter = "Bad parameter";
const std::string kNoInput = "No input parameter for SetAccount";

// A request value as its log lines show it: "%v" gives `text`, "%T" its kind.
struct Shown {
  std::string text;
  std::string_view kind;
};
std::string FormatValue(const Shown& v) { return v.text; }
std::string_view FormatTypeName(const Shown& v) { return v.kind; }

Shown Show(const Value& v) { return {lrpc2::Printable(v), lrpc::KindName(v)}; }

// As Show, but a value that could carry text says only how long it is: what was sent in place
// of the account record may be the record itself, password and all.
Shown ShowSize(const Value& v) {
  std::string text = std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, lrpc::Bytes>) {
          return core::Format("(length %d)", x.size());
        } else if constexpr (std::is_same_v<T, lrpc::StringList> ||
                             std::is_same_v<T, lrpc::StringMap>) {
          return core::Format("(%d elements)", x.size());
        } else {
          return lrpc2::Printable(v);
        }
      },
      v);
  return {std::move(text), lrpc::KindName(v)};
}

bool privileged(const lrpc::SessionCtxt& ctx) {
  auto admin = ctx.IsPrivileged();
  return admin.ok() && *admin;
}

ValueList Reply(int32_t status, Value text, Value third) {
  return ValueList{status, std::move(text), std::move(third)};
}

const std::string* AsString(const ValueList& values, size_t i) {
  return i < values.size() ? std::get_if<std::string>(&values[i]) : nullptr;
}
const uint32_t* AsUint32(const ValueList& values, size_t i) {
  return i < values.size() ? std::get_if<uint32_t>(&values[i]) : nullptr;
}
const bool* AsBool(const ValueList& values, size_t i) {
  return i < values.size() ? std::get_if<bool>(&values[i]) : nullptr;
}

// A value of the wrong kind is logged with `format` ("%v" the value, "%T" its kind); a list
// that ends before it is refused without a line.
template <typename T>
const T* Expect(const T* got, const ValueList& values, size_t i, const char* format) {
  if (got == nullptr && i < values.size()) {
    Shown shown = Show(values[i]);
    logging::Errorf(format, shown, shown);
  }
  return got;
}

lrpc::StringList Messages(const std::vector<errors::Warning>& warnings) {
  lrpc::StringList out;
  for (const auto& w : warnings) out.push_back(w.Message);
  return out;
}
lrpc::StringList Details(const std::vector<errors::Warning>& warnings) {
  lrpc::StringList out;
  for (const auto& w : warnings) out.push_back(w.Detail);
  return out;
}

}  // namespace

ValueList CheckoutPassword(lrpc::SessionCtxt& ctx, const ValueList& values) {
  const int32_t bad = lrpc2::LRPC2_WRELL_BAD_PARAMETER;
  if (!privileged(ctx)) {
    logging::Debug("CheckoutPassword called by non-privileged process.");
    return Reply(lrpc2::LRPC2_WRELL_NOT_AUTHORIZED, kNotAuthorized, SecretStringData());
  }
  const std::string* resource =
      Expect(AsString(values, 0), values, 0,
             "CheckoutPassword error: First parameter %v of type %T.  Expect string type.");
  if (resource == nullptr) return Reply(bad, kBadParameter, SecretStringData());
  const std::string* account =
      Expect(AsString(values, 1), values, 1,
             "CheckoutPassword error: Second parameter %v of type %T.  Expect string type.");
  if (account == nullptr) return Reply(bad, kBadParameter, SecretStringData());
  // Any lifetime goes to the worker as it is, 0 included: the check-out tool refuses 0 itself.
  const uint32_t* lifetime =
      Expect(AsUint32(values, 2), values, 2,
             "CheckoutPassword error: Third parameter %v of type %T.  Expect uint32 type.");
  if (lifetime == nullptr) return Reply(bad, kBadParameter, SecretStringData());
  const uint32_t* type =
      Expect(AsUint32(values, 3), values, 3,
             "CheckoutPassword error: Fourth parameter %v of type %T. Expect uint32 type.");
  if (type == nullptr) return Reply(bad, kBadParameter, SecretStringData());
  if (*type > rest::WrellThisDevice) {
    logging::Errorf("CheckoutPassword error: Account type %d is not supported.", *type);
    return Reply(bad, kBadParameter, SecretStringData());
  }

  auto password = handler()->CheckoutPassword(*resource, *account, *lifetime,
                                              static_cast<WrellTargetType>(*type));
  if (!password.ok()) {
    logging::Errorf("CheckoutPassword error: %v", password.error());
    return Reply(lrpc2::LRPC2_WRELL_FAILURE, password.error().text(), SecretStringData());
  }
  return Reply(lrpc2::LRPC2_WRELL_SUCCESS, lrpc::Nil{}, std::move(*password));
}

ValueList SetAccount(lrpc::SessionCtxt& ctx, const ValueList& values) {
  const int32_t bad = lrpc2::LRPC2_WRELL_BAD_PARAMETER;
  if (!privileged(ctx)) {
    logging::Debug("SetAccount called by non-privileged process.");
    return Reply(lrpc2::LRPC2_WRELL_NOT_AUTHORIZED, kNotAuthorized, SecretStringData());
  }
  if (values.empty() || std::holds_alternative<lrpc::Nil>(values[0])) {
    logging::Error(kNoInput);
    return Reply(bad, kNoInput, lrpc::Nil{});
  }
  const auto* record = std::get_if<SecretStringData>(&values[0]);
  if (record == nullptr) {
    Shown shown = ShowSize(values[0]);
    logging::Errorf("SetAccount error:  parameter %v of type %T. Expect secret string.", shown,
                    shown);
    return Reply(bad, kBadParameter, lrpc::Nil{});
  }
  // The decoder's errors never quote the text, which holds the password.
  auto decoded = kesmo::AccountSettingsFromJson(record->cleartext);
  if (!decoded.ok()) {
    std::string text = core::Format(
        "Internal error.  Failed to unmarshal account information from Json: %v", decoded.error());
    logging::Error(text);
    return Reply(bad, std::move(text), lrpc::Nil{});
  }
  AccountSettings settings = std::move(*decoded);
  // The worker sees the password only as a secret, and only when one was given: an empty
  // "Password" keeps the stored one.
  if (!settings.Password.empty()) {
    settings.EncryptedPassword = SecretStringData(std::move(settings.Password));
  }
  settings.Password.clear();

  SetAccountResult result = handler()->SetAccount(settings);
  lrpc::StringList messages = Messages(result.warnings);
  lrpc::StringList details = Details(result.warnings);
  if (!result.id.ok()) {
    return ValueList{lrpc2::LRPC2_WRELL_FAILURE, result.id.error().text(), std::move(messages),
                     std::move(details)};
  }
  return ValueList{lrpc2::LRPC2_WRELL_SUCCESS, lrpc::Nil{}, std::move(messages),
                   std::move(details)};
}

ValueList DeleteAccount(lrpc::SessionCtxt& ctx, const ValueList& values) {
  if (!privileged(ctx)) {
    logging::Debug("DeleteAccount called by non-privileged process.");
    return ValueList{lrpc2::LRPC2_WRELL_NOT_AUTHORIZED, kNotAuthorized};
  }
  const std::string* account =
      Expect(AsString(values, 0), values, 0,
             "DeleteAccount error: First parameter %v of type %T.  Expect string type.");
  if (account == nullptr) return ValueList{lrpc2::LRPC2_WRELL_BAD_PARAMETER, kBadParameter};
  // The request names no target type: the tools delete only accounts of this computer.
  auto deleted = handler()->DeleteAccount(*account, rest::WrellSystem);
  if (!deleted.ok()) return ValueList{lrpc2::LRPC2_WRELL_FAILURE, deleted.error().text()};
  return ValueList{lrpc2::LRPC2_WRELL_SUCCESS, std::string()};
}

ValueList RotatePassword(lrpc::SessionCtxt& ctx, const ValueList& values) {
  const int32_t bad = lrpc2::LRPC2_WRELL_BAD_PARAMETER;
  if (!privileged(ctx)) {
    logging::Debug("RotatePassword called by non-privileged process.");
    return Reply(lrpc2::LRPC2_WRELL_NOT_AUTHORIZED, kNotAuthorized, lrpc::StringList());
  }
  const std::string* resource =
      Expect(AsString(values, 0), values, 0,
             "RotatePassword error: First parameter %v of type %T. Expect string type.");
  if (resource == nullptr) return Reply(bad, kBadParameter, lrpc::StringList());
  const std::string* account =
      Expect(AsString(values, 1), values, 1,
             "RotatePassword error: Second parameter %v of type %T. Expect string type.");
  if (account == nullptr) return Reply(bad, kBadParameter, lrpc::StringList());
  const uint32_t* type =
      Expect(AsUint32(values, 2), values, 2,
             "RotatePassword error: Third parameter %v of type %T. Expect uint32 type.");
  if (type == nullptr) return Reply(bad, kBadParameter, lrpc::StringList());
  const bool* force =
      Expect(AsBool(values, 3), values, 3,
             "RotatePassword error: Fourth parameter %v of type %T. Expect bool type.");
  if (force == nullptr) return Reply(bad, kBadParameter, lrpc::StringList());
  if (*type > rest::WrellThisDevice) {
    logging::Errorf("RotatePassword error: Account type %d is not supported.", *type);
    return Reply(bad, kBadParameter, lrpc::StringList());
  }

  RotateResult result =
      handler()->RotatePassword(*resource, *account, static_cast<WrellTargetType>(*type), *force);
  if (!result.status.ok()) {
    return Reply(lrpc2::LRPC2_WRELL_FAILURE, result.status.error().text(),
                 lrpc::StringList(std::move(result.details)));
  }
  // Details that come with a success are not sent.
  return Reply(lrpc2::LRPC2_WRELL_SUCCESS, std::string(), lrpc::StringList());
}

namespace {

// The status 1 reply of each id, for a handler that threw: the connection keeps its reply.
ValueList InternalError(uint16_t id) {
  const std::string kText = "Internal error";
  const int32_t failed = lrpc2::LRPC2_WRELL_FAILURE;
  switch (id) {
    case kCheckoutPasswordMsg:
      return Reply(failed, kText, SecretStringData());
    case kSetAccountMsg:
      return ValueList{failed, kText, lrpc::StringList(), lrpc::StringList()};
    case kDeleteAccountMsg:
      return ValueList{failed, kText};
    default:
      return Reply(failed, kText, lrpc::StringList());
  }
}

agent::LrpcMsg Entry(uint16_t id, const char* name,
                     ValueList (*serve)(lrpc::SessionCtxt&, const ValueList&)) {
  auto guarded = [id, name, serve](lrpc::SessionCtxt& ctx,
                                   const ValueList& values) -> std::optional<ValueList> {
    try {
      return serve(ctx, values);
    } catch (const std::exception&) {
      // The exception's text is left out: it may quote what the request carried.
      logging::Errorf("Catching error in %s", name);
    } catch (...) {
      logging::Errorf("Catching error in %s", name);
    }
    return InternalError(id);
  };
  return agent::LrpcMsg{name, lrpc::MessageHandler{name, guarded}};
}

}  // namespace

const agent::LrpcMsgMap& AapmMsgs() {
  static const auto* table = new agent::LrpcMsgMap{
      {kCheckoutPasswordMsg, Entry(kCheckoutPasswordMsg, "CheckoutPassword", &CheckoutPassword)},
      {kSetAccountMsg, Entry(kSetAccountMsg, "SetAccount", &SetAccount)},
      {kDeleteAccountMsg, Entry(kDeleteAccountMsg, "DeleteAccount", &DeleteAccount)},
      {kRotatePasswordMsg, Entry(kRotatePasswordMsg, "RotatePassword", &RotatePassword)},
  };
  return *table;
}

}  // namespace aapm::server
