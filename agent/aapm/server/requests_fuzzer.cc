// Value lists built from the fuzz bytes into the four request handlers, with a recording fake
// behind them: every reply must have its id's shape (count and kinds), statuses 0 and 1 only
// when the worker was asked, and a non-empty secret only in a successful check-out.
//
// Input: byte 0 picks the request (bits 0-1: 1400 + n), the caller (bit 2: an administrator)
// and the fake's answers (bit 3: failures; bit 4: warnings and details). Then values, each a
// tag byte (mod 8) and its bytes: 0 nil, 1 bool (1 byte), 2 int32 (4), 3 uint32 (1 byte, so
// that target types 0 to 255 come up), 4 string (length byte, text), 5 secret (2-byte length,
// text), 6 list of strings (count byte, then length byte and text each), 7 bytes (length
// byte, bytes). Input that runs out ends the list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "agent/aapm/server/handler.h"
#include "agent/aapm/server/requests.h"
#include "agent/aapm/server/testing/recording_handler.h"
#include "lrpc/session.h"
#include "platform/logging/logging.h"

namespace {

using lrpc::Value;
using lrpc::ValueList;

class FuzzCtxt : public lrpc::SessionCtxtBase {
 public:
  explicit FuzzCtxt(bool admin) : admin_(admin) {}
  core::Result<int32_t> GetProcessId() const override { return core::Error("no process"); }
  core::Result<std::string> GetProgram() const override { return core::Error("no process"); }
  core::Result<bool> IsPrivileged() const override { return admin_; }

 private:
  bool admin_;
};

struct Input {
  const uint8_t* p;
  size_t left;
  std::optional<uint8_t> Byte() {
    if (left == 0) return std::nullopt;
    --left;
    return *p++;
  }
  std::optional<std::string> Text(size_t n) {
    if (left < n) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return s;
  }
};

ValueList Values(Input& in) {
  ValueList out;
  while (auto tag = in.Byte()) {
    switch (*tag % 8) {
      case 0:
        out.emplace_back(lrpc::Nil{});
        break;
      case 1: {
        auto b = in.Byte();
        if (!b) return out;
        out.emplace_back((*b & 1) != 0);
        break;
      }
      case 2: {
        auto t = in.Text(4);
        if (!t) return out;
        int32_t v = 0;
        for (int i = 3; i >= 0; --i) v = static_cast<int32_t>((v << 8) | uint8_t((*t)[i]));
        out.emplace_back(v);
        break;
      }
      case 3: {
        auto b = in.Byte();
        if (!b) return out;
        out.emplace_back(uint32_t{*b});
        break;
      }
      case 4:
      case 7: {
        auto n = in.Byte();
        if (!n) return out;
        auto t = in.Text(*n);
        if (!t) return out;
        if (*tag % 8 == 4) {
          out.emplace_back(*t);
        } else {
          out.emplace_back(lrpc::Bytes(t->begin(), t->end()));
        }
        break;
      }
      case 5: {
        auto lo = in.Byte();
        auto hi = in.Byte();
        if (!lo || !hi) return out;
        auto t = in.Text(size_t{*lo} | size_t{*hi} << 8);
        if (!t) return out;
        out.emplace_back(common::SecretStringData(*t));
        break;
      }
      case 6: {
        auto count = in.Byte();
        if (!count) return out;
        lrpc::StringList list;
        for (int i = 0; i < *count; ++i) {
          auto n = in.Byte();
          if (!n) return out;
          auto t = in.Text(*n);
          if (!t) return out;
          list.push_back(*t);
        }
        out.emplace_back(std::move(list));
        break;
      }
    }
  }
  return out;
}

template <typename T>
bool Is(const ValueList& v, size_t i) {
  return i < v.size() && std::holds_alternative<T>(v[i]);
}

bool EmptySecret(const ValueList& v, size_t i) {
  return Is<common::SecretStringData>(v, i) &&
         std::get<common::SecretStringData>(v[i]).cleartext.empty();
}

// The reply has its id's shape for its status.
bool Shaped(uint16_t id, const ValueList& r, int32_t status) {
  switch (id) {
    case 1400:
      if (r.size() != 3 || !Is<common::SecretStringData>(r, 2)) return false;
      if (status == 0) return Is<lrpc::Nil>(r, 1);
      return Is<std::string>(r, 1) && EmptySecret(r, 2);
    case 1401:
      if (status == 0 || status == 1) {
        if (r.size() != 4 || !Is<lrpc::StringList>(r, 2) || !Is<lrpc::StringList>(r, 3)) {
          return false;
        }
        if (std::get<lrpc::StringList>(r[2]).size() != std::get<lrpc::StringList>(r[3]).size()) {
          return false;
        }
        return status == 0 ? Is<lrpc::Nil>(r, 1) : Is<std::string>(r, 1);
      }
      if (r.size() != 3 || !Is<std::string>(r, 1)) return false;
      return status == 2 ? EmptySecret(r, 2) : Is<lrpc::Nil>(r, 2);
    case 1402:
      return r.size() == 2 && Is<std::string>(r, 1) &&
             (status != 0 || std::get<std::string>(r[1]).empty());
    default:
      if (r.size() != 3 || !Is<std::string>(r, 1) || !Is<lrpc::StringList>(r, 2)) return false;
      return status == 1 || std::get<lrpc::StringList>(r[2]).empty();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    // The lines are not what is under test, and would flood the fuzzer's output.
    logging::SetSettingSource(
        [](std::string_view) -> core::Result<std::string> { return std::string("DISABLED"); });
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  Input in{data + 1, size - 1};
  const uint8_t head = data[0];
  const uint16_t id = static_cast<uint16_t>(1400 + (head & 3));
  const bool admin = (head & 4) != 0;
  ValueList values = Values(in);

  auto fake = std::make_shared<aapm::server::testing::RecordingHandler>();
  if (head & 8) {
    core::Error failed("failed");
    fake->SetCheckout(failed);
    fake->SetDelete(failed);
    fake->SetRotate(
        {failed, (head & 16) ? std::vector<std::string>{"Job ID: j"} : std::vector<std::string>{}});
    fake->SetSetAccount({failed, {}});
  } else if (head & 16) {
    fake->SetRotate({core::Ok(), {"dropped"}});
    fake->SetSetAccount({std::string("acct"), {{"m", "d"}, {"m2", "d2"}}});
  }
  aapm::server::SetHandler(fake);

  FuzzCtxt ctx(admin);
  const auto& table = aapm::server::AapmMsgs();
  auto reply = table.at(id).Handler.func(ctx, values);
  if (!reply || reply->empty() || !std::holds_alternative<int32_t>((*reply)[0])) std::abort();
  const int32_t status = std::get<int32_t>((*reply)[0]);
  const bool asked = !fake->Calls().empty();
  if (status < 0 || status > 3) std::abort();
  if ((status <= 1) != asked) std::abort();
  if (!admin && status != 2) std::abort();
  if (fake->Calls().size() > 1) std::abort();
  if (!Shaped(id, *reply, status)) std::abort();
  // The worker only ever sees a password as a secret.
  for (const auto& call : fake->Calls()) {
    if (call.settings && !call.settings->Password.empty()) std::abort();
  }
  aapm::server::SetHandler(nullptr);
  return 0;
}
