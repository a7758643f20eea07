#include "tools/aapm/aapm/client/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/logging/testing/log_capture.h"
#include "winsim/testing/temp_machine.h"

namespace aapm::client {
namespace {

using common::SecretStringData;
using lrpc::Nil;
using lrpc::StringList;
using lrpc::ValueList;

// What the fake session saw and what it answers.
struct Script {
  std::optional<core::Error> write_error;
  core::Result<ValueList> reply = ValueList{};
  std::vector<std::pair<lrpc::Value, ValueList>> requests;
  int closes = 0;
};

class FakeMessageClient : public lrpc::MessageClient {
 public:
  explicit FakeMessageClient(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  core::Status Close() override {
    ++script_->closes;
    return core::Error("closing is never an error of the client");
  }
  core::Status Connect() override { return core::Ok(); }
  bool IsNamedMessagesSupported() const override { return false; }
  core::Result<ValueList> ReadResponse() override { return script_->reply; }
  core::Status WriteRequest(const lrpc::Value& id, const ValueList& values) override {
    script_->requests.emplace_back(id, values);
    if (script_->write_error) return *script_->write_error;
    return core::Ok();
  }

 private:
  std::shared_ptr<Script> script_;
};

std::unique_ptr<AapmClient> ClientFor(const std::shared_ptr<Script>& script) {
  return CreateAapmConnectionWithClient(std::make_unique<FakeMessageClient>(script));
}

enum class Op { kCheckout, kSet, kDelete, kRotate };

lrpc::Value T(const char* text) { return std::string(text); }

struct Case {
  std::string name;
  Op op;
  ValueList reply;
  std::string error;  // empty: success
  std::string password = "";
  std::vector<std::string> details = {};
  std::vector<errors::Warning> warnings = {};
  std::string log = "";  // a line the log must hold
};

// The outcome of one operation as (error text or "", what came with it).
struct Outcome {
  std::string error;
  std::string password;
  std::vector<std::string> details;
  std::vector<errors::Warning> warnings;
};

Outcome Perform(AapmClient& client, Op op) {
  Outcome o;
  auto text = [](const core::Status& s) { return s.ok() ? "" : s.error().text(); };
  switch (op) {
    case Op::kCheckout: {
      auto r = client.CheckoutPassword("db1", "sa", 5, 2);
      if (r.ok()) {
        o.password = r->ClearText();
      } else {
        o.error = r.error().text();
      }
      break;
    }
    case Op::kSet: {
      auto r = client.SetAccount(SecretStringData(R"({"Name":"sa"})"));
      o.error = text(r.status);
      o.warnings = r.warnings;
      break;
    }
    case Op::kDelete:
      o.error = text(client.DeleteAccount("sa"));
      break;
    case Op::kRotate: {
      auto r = client.RotatePassword("db1", "sa", 2, true);
      o.error = text(r.status);
      o.details = r.details;
      break;
    }
  }
  return o;
}

TEST(AapmClientTest, RepliesAreCheckedValueByValue) {
  winsim::testing::TempMachine machine;
  logging::testing::LogCapture log("client_test.log", "TRACE");
  const SecretStringData empty;
  const StringList none;
  const StringList two = {"grant skipped", "role unknown"};
  const std::vector<Case> cases = {
      // 1400
      {"checkout ok", Op::kCheckout, {0, Nil{}, SecretStringData("pw 100%")}, "", "pw 100%"},
      {"checkout not authorized", Op::kCheckout, {2, T("Not authorized"), empty}, "Not authorized"},
      {"checkout bad parameter", Op::kCheckout, {3, T("Bad parameter"), empty}, "Bad parameter"},
      {"checkout worker text",
       Op::kCheckout,
       {1, T("Account does not exist"), empty},
       "Account does not exist"},
      {"checkout empty password",
       Op::kCheckout,
       {0, Nil{}, empty},
       "Empty password not supported",
       "",
       {},
       {},
       "Empty password not supported"},
      {"checkout short", Op::kCheckout, {0, Nil{}}, "Response shorter than expected"},
      {"checkout nothing", Op::kCheckout, {}, "Response shorter than expected"},
      {"checkout status uint32",
       Op::kCheckout,
       {uint32_t{0}, Nil{}, SecretStringData("pw")},
       "Wrong type of status received from cloud"},
      {"checkout plain password",
       Op::kCheckout,
       {0, Nil{}, std::string("pw")},
       "Wrong result type received from cloud",
       "",
       {},
       {},
       "Wrong type received Expected SecretString actual string"},
      {"checkout refusal without text",
       Op::kCheckout,
       {1, Nil{}, empty},
       "Wrong type received from cloud"},
      {"checkout refusal with a list",
       Op::kCheckout,
       {1, StringList{"x"}, empty},
       "Wrong type received from cloud"},
      // 1401
      {"set ok", Op::kSet, {0, Nil{}, none, none}, ""},
      {"set ok with warnings",
       Op::kSet,
       {0, Nil{}, two, StringList{"d1", "d2"}},
       "",
       "",
       {},
       {{"grant skipped", "d1"}, {"role unknown", "d2"}}},
      {"set two messages one detail",
       Op::kSet,
       {0, Nil{}, two, StringList{"d1"}},
       "",
       "",
       {},
       {{"grant skipped", "N/A"}, {"role unknown", "N/A"}},
       "Failed to get warning details: Internal error"},
      {"set nil lists", Op::kSet, {0, Nil{}, Nil{}, Nil{}}, ""},
      {"set failure keeps warnings",
       Op::kSet,
       {1, T("no such role"), two, StringList{"a", "b"}},
       "no such role",
       "",
       {},
       {{"grant skipped", "a"}, {"role unknown", "b"}}},
      {"set not authorized",
       Op::kSet,
       {2, T("Not authorized"), empty},
       "Wrong type received from cloud",
       "",
       {},
       {},
       "Wrong type received Expected string actual SecretString"},
      {"set bad parameter",
       Op::kSet,
       {3, T("Bad parameter"), Nil{}},
       "Response shorter than expected"},
      {"set one value", Op::kSet, {0}, "Response shorter than expected"},
      {"set status text",
       Op::kSet,
       {std::string("0"), Nil{}, none, none},
       "Bad type for status response"},
      {"set text of the wrong kind",
       Op::kSet,
       {1, uint32_t{7}, none, none},
       "Wrong type received from cloud",
       "",
       {},
       {},
       "Wrong type received Expected string actual uint32"},
      {"set details missing", Op::kSet, {0, Nil{}, none}, "Response shorter than expected"},
      // 1402
      {"delete ok", Op::kDelete, {0, std::string("")}, ""},
      {"delete ok bare", Op::kDelete, {0}, ""},
      {"delete status only", Op::kDelete, {1}, "Response shorter than expected"},
      {"delete refused",
       Op::kDelete,
       {1, T("Failed to delete account. 50% done")},
       "Failed to delete account. 50% done"},
      {"delete nothing", Op::kDelete, {}, "Response shorter than expected"},
      {"delete status bool", Op::kDelete, {true, std::string("")}, "Bad type for status response"},
      {"delete refusal of the wrong kind",
       Op::kDelete,
       {3, int32_t{5}},
       "Wrong type received from cloud"},
      // 1403
      {"rotate ok", Op::kRotate, {0, std::string(""), none}, ""},
      {"rotate ok ignores a list", Op::kRotate, {0, std::string(""), StringList{"x"}}, ""},
      {"rotate refused",
       Op::kRotate,
       {1, T("checked out"), StringList{"Job ID: j-1", "Report URL: https://r/?q=%41"}},
       "checked out",
       "",
       {"Job ID: j-1", "Report URL: https://r/?q=%41"}},
      {"rotate short", Op::kRotate, {1, T("x")}, "Response shorter than expected"},
      {"rotate status uint32",
       Op::kRotate,
       {uint32_t{1}, T("x"), none},
       "Bad type for status response"},
      {"rotate text nil",
       Op::kRotate,
       {1, Nil{}, none},
       "Wrong type received",
       "",
       {},
       {},
       "Wrong type received Expected string actual <nil>"},
      {"rotate details nil",
       Op::kRotate,
       {2, T("Not authorized"), Nil{}},
       "Wrong type received",
       "",
       {},
       {},
       "Wrong type received Expected []string actual <nil>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>();
    script->reply = c.reply;
    auto client = ClientFor(script);
    ASSERT_NE(client, nullptr);
    Outcome o = Perform(*client, c.op);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.password, c.password);
    EXPECT_EQ(o.details, c.details);
    EXPECT_EQ(o.warnings, c.warnings);
    if (!c.log.empty()) {
      EXPECT_NE(log.Read().find(c.log), std::string::npos) << c.log;
    }
    // The session stays usable for Close, which never fails.
    EXPECT_TRUE(client->Close().ok());
    EXPECT_EQ(script->closes, 1);
  }
  const std::string all = log.Read();
  EXPECT_NE(all.find("The lengths of the messages and details do not match"), std::string::npos);
  EXPECT_NE(all.find("Response received"), std::string::npos);
}

TEST(AapmClientTest, RequestsCarryTheKindsThePipeExpects) {
  auto script = std::make_shared<Script>();
  auto client = ClientFor(script);
  script->reply = ValueList{0, Nil{}, SecretStringData("pw")};
  ASSERT_TRUE(client->CheckoutPassword("", "sa", 5, 0).ok());
  script->reply = ValueList{0, Nil{}, StringList{}, StringList{}};
  ASSERT_TRUE(client->SetAccount(SecretStringData(R"({"Password":"x"})")).status.ok());
  script->reply = ValueList{0, std::string("")};
  ASSERT_TRUE(client->DeleteAccount("sa").ok());
  script->reply = ValueList{0, std::string(""), StringList{}};
  ASSERT_TRUE(client->RotatePassword("db1", "sa", 2, true).status.ok());
  ASSERT_EQ(script->requests.size(), 4u);
  using R = std::pair<lrpc::Value, ValueList>;
  EXPECT_EQ(script->requests[0],
            (R{uint16_t{1400}, {std::string(""), std::string("sa"), uint32_t{5}, uint32_t{0}}}));
  EXPECT_EQ(script->requests[1], (R{uint16_t{1401}, {SecretStringData(R"({"Password":"x"})")}}));
  EXPECT_EQ(script->requests[2], (R{uint16_t{1402}, {std::string("sa")}}));
  EXPECT_EQ(script->requests[3],
            (R{uint16_t{1403}, {std::string("db1"), std::string("sa"), uint32_t{2}, true}}));
}

TEST(AapmClientTest, ASessionErrorIsTheOperationsErrorUnchanged) {
  auto script = std::make_shared<Script>();
  auto client = ClientFor(script);
  script->reply = core::Error("EOF");
  EXPECT_EQ(client->CheckoutPassword("", "sa", 1, 0).error().text(), "EOF");
  EXPECT_EQ(client->DeleteAccount("sa").error().text(), "EOF");
  EXPECT_EQ(client->RotatePassword("", "sa", 0, false).status.error().text(), "EOF");
  EXPECT_EQ(client->SetAccount(SecretStringData("{}")).status.error().text(), "EOF");
  script->write_error = core::Error("broken pipe");
  EXPECT_EQ(client->CheckoutPassword("", "sa", 1, 0).error().text(), "broken pipe");
  EXPECT_EQ(script->requests.size(), 5u);
}

TEST(AapmClientTest, NoSessionGivesNoClient) {
  winsim::testing::TempMachine machine;
  logging::testing::LogCapture log("client_test.log");
  EXPECT_EQ(CreateAapmConnectionWithClient(nullptr), nullptr);
  EXPECT_NE(log.Read().find("Error while creating aapm connection with client"), std::string::npos);
}

TEST(AapmClientTest, WithoutThePipeTheConnectionIsNoneAtOnceAndTheLogSaysWhy) {
  winsim::testing::TempMachine machine;
  logging::testing::LogCapture log("client_test.log");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(AapmConnection(), nullptr);
  // The dialer retries only a busy pipe; a missing one fails at once.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  const std::string text = log.Read();
  const size_t at = text.find("Can't connect to  LRPC server ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("ostrel_aapm", at), std::string::npos) << text;
}

TEST(ParseTargetNameTest, SplitsAtTheLastSlash) {
  struct Row {
    std::string name, type;
    std::string account, target;  // account "!" : the format error
  };
  for (const Row& r : std::vector<Row>{
           {"db1/sa", "database", "sa", "db1"},
           {"east/db1/sa", "database", "sa", "east/db1"},
           {"sa", "system", "sa", ""},
           {"corp/admin", "domain", "admin", "corp"},
           {"web01/sa", "system", "sa", "web01"},
           {"sa", "domain", "!", ""},
           {"sa", "database", "!", ""},
           {"/sa", "system", "!", ""},
           {"/sa", "database", "!", ""},
           {"db1/", "system", "!", ""},
           {"db1/", "database", "!", ""},
           {"/", "system", "!", ""},
           {"a//b", "database", "b", "a/"},
       }) {
    SCOPED_TRACE(r.name + " as " + r.type);
    auto parsed = ParseTargetName(r.name, r.type);
    if (r.account == "!") {
      ASSERT_FALSE(parsed.ok());
      EXPECT_TRUE(errors::Is(parsed.error(), errors::ERR_BAD_TARGET_NAME_FORMAT));
      EXPECT_EQ(errors::AsCLIError(parsed.error())->Errno(), 111);
      EXPECT_EQ(parsed.error().text(),
                "Please specify target in which the account belongs to in format <target "
                "name>/<account name>");
    } else {
      ASSERT_TRUE(parsed.ok());
      EXPECT_EQ(parsed->account, r.account);
      EXPECT_EQ(parsed->target, r.target);
    }
  }
}

}  // namespace
}  // namespace aapm::client
