// The four request handlers over the real password-management pipe, with a client in a
// separate process (as the tools are) and a recording fake behind them: every reply shape,
// the caller check before anything else, each refusal's log line, and what reaches the worker.
#include "agent/aapm/server/requests.h"

#include <gtest/gtest.h>

#include <functional>

#include "agent/aapm/server/testing/client.h"
#include "agent/aapm/server/testing/pipe_server.h"
#include "agent/aapm/server/testing/recording_handler.h"
#include "lrpc/lrpc2/crypto/crypto.h"
#include "platform/logging/testing/log_capture.h"
#include "winsim/testing/temp_machine.h"

namespace aapm::server {
namespace {

using common::SecretStringData;
using lrpc::Nil;
using lrpc::StringList;
using lrpc::ValueList;
using testing::Call;
using testing::Describe;
using testing::RecordingHandler;

using testing::Request;

class RequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client holds the same table: an account that is not an administrator cannot read
    // the installation secrets.
    lrpccrypto::SetDesBuiltinKeys(testing::TestKeys());
    SetHandler(fake_);
    auto server = testing::PipeServer::Start(AapmMsgs());
    ASSERT_TRUE(server.ok()) << server.error().text();
    server_ = std::move(*server);
  }
  void TearDown() override {
    server_.reset();
    SetHandler(nullptr);
  }

  // Sends `requests` over one connection from a client process under `uid`; gives each
  // reply as Describe writes it, or "error: ..." for an exchange that failed.
  std::vector<std::string> FromChild(uid_t uid, const std::vector<Request>& requests) {
    return testing::Exchange(uid, requests, server_->endpoint());
  }
  std::string FromChild(uid_t uid, const Request& request) {
    auto replies = FromChild(uid, std::vector<Request>{request});
    return replies.empty() ? "" : replies[0];
  }

  winsim::testing::TempMachine machine_;
  logging::testing::LogCapture log_{"aapm_requests_test.log", "TRACE"};
  std::shared_ptr<RecordingHandler> fake_ = std::make_shared<RecordingHandler>();
  std::unique_ptr<testing::PipeServer> server_;
};

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = winsim::testing::kNobodyUid;

SecretStringData Record(const std::string& json) { return SecretStringData(json); }

const ValueList kCheckout = {std::string("web01"), std::string("admin"), uint32_t{60}, uint32_t{1}};
const ValueList kRotate = {std::string("web01"), std::string("admin"), uint32_t{2}, true};

ValueList Checkout(const std::string& account) {
  return {std::string("web01"), std::string(account), uint32_t{60}, uint32_t{1}};
}
ValueList Rotate(const std::string& account) {
  return {std::string("web01"), std::string(account), uint32_t{2}, true};
}
SecretStringData Named(const std::string& account) {
  return Record(R"({"Name":")" + account + R"("})");
}

struct ReplyCase {
  const char* name;
  uid_t uid;
  Request request;
  std::string reply;  // as Describe writes it
  size_t calls;       // calls that reach the fake
  std::string log;    // a line the service logs, if any
};

// Every row of the reply table and the refusals, each answered by its own account's script;
// the rows of each caller go over one connection.
TEST_F(RequestsTest, ReplyTable) {
  fake_->SetCheckout(core::Error("Account does not exist"), "co-failed");
  fake_->SetSetAccount({std::string("acct-7"), {{"m1", "d1"}, {"m2", "d2"}}}, "set-warned");
  fake_->SetSetAccount({core::Error("Password cannot be empty"), {}}, "set-failed");
  fake_->SetDelete(core::Error("Account does not exist"), "del-failed");
  fake_->SetRotate({core::Ok(), {"ignored"}}, "rot-done");
  fake_->SetRotate({core::Error("Failed to rotate password from X: busy"),
                    {"Job ID: j-1", "Report URL: https://r/%41"}},
                   "rot-refused");
  fake_->SetRotate({core::Error("no client"), {}}, "rot-failed");
  const ReplyCase cases[] = {
      // 1400
      {"checkout done",
       kRoot,
       {1400, Checkout("co-done")},
       R"(int32 0 | <nil> | SecretString "pw")",
       1,
       ""},
      {"checkout failed",
       kRoot,
       {1400, Checkout("co-failed")},
       R"(int32 1 | string "Account does not exist" | SecretString "")",
       1,
       "CheckoutPassword error: Account does not exist"},
      {"checkout by a non-administrator",
       kNobody,
       {1400, Checkout("co-nobody")},
       R"(int32 2 | string "Not authorized" | SecretString "")",
       0,
       "CheckoutPassword called by non-privileged process."},
      {"checkout of type 4",
       kRoot,
       {1400, {std::string("r"), std::string("a"), uint32_t{60}, uint32_t{4}}},
       R"(int32 3 | string "Bad parameter" | SecretString "")",
       0,
       "CheckoutPassword error: Account type 4 is not supported."},
      {"checkout with a number for the resource",
       kRoot,
       {1400, {uint32_t{7}, std::string("a"), uint32_t{60}, uint32_t{0}}},
       R"(int32 3 | string "Bad parameter" | SecretString "")",
       0,
       "CheckoutPassword error: First parameter 7 of type uint32.  Expect string type."},
      {"checkout with nil for the account",
       kRoot,
       {1400, {std::string("r"), Nil{}, uint32_t{60}, uint32_t{0}}},
       R"(int32 3 | string "Bad parameter" | SecretString "")",
       0,
       "CheckoutPassword error: Second parameter <nil> of type <nil>.  Expect string type."},
      {"checkout with a text lifetime",
       kRoot,
       {1400, {std::string("r"), std::string("a"), std::string("60"), uint32_t{0}}},
       R"(int32 3 | string "Bad parameter" | SecretString "")",
       0,
       "CheckoutPassword error: Third parameter 60 of type string.  Expect uint32 type."},
      {"checkout with a signed type",
       kRoot,
       {1400, {std::string("r"), std::string("a"), uint32_t{60}, int32_t{1}}},
       R"(int32 3 | string "Bad parameter" | SecretString "")",
       0,
       "CheckoutPassword error: Fourth parameter 1 of type int32. Expect uint32 type."},
      {"checkout without values",
       kRoot,
       {1400, {}},
       R"(int32 3 | string "Bad parameter" | SecretString "")",
       0,
       ""},
      // 1401
      {"set done with two warnings",
       kRoot,
       {1401, {Named("set-warned")}},
       R"(int32 0 | <nil> | []string{"m1", "m2"} | []string{"d1", "d2"})",
       1,
       ""},
      {"set failed",
       kRoot,
       {1401, {Named("set-failed")}},
       R"(int32 1 | string "Password cannot be empty" | []string{} | []string{})",
       1,
       ""},
      {"set by a non-administrator",
       kNobody,
       {1401, {Named("set-nobody")}},
       R"(int32 2 | string "Not authorized" | SecretString "")",
       0,
       "SetAccount called by non-privileged process."},
      {"set without values",
       kRoot,
       {1401, {}},
       R"(int32 3 | string "No input parameter for SetAccount" | <nil>)",
       0,
       "No input parameter for SetAccount"},
      {"set with nil",
       kRoot,
       {1401, {Nil{}}},
       R"(int32 3 | string "No input parameter for SetAccount" | <nil>)",
       0,
       "No input parameter for SetAccount"},
      {"set with a plain string",
       kRoot,
       {1401, {std::string(R"({"Name":"plain"})")}},
       R"(int32 3 | string "Bad parameter" | <nil>)",
       0,
       "SetAccount error:  parameter (length 16) of type string. Expect secret string."},
      {"set with a list",
       kRoot,
       {1401, {StringList{"a", "b"}}},
       R"(int32 3 | string "Bad parameter" | <nil>)",
       0,
       "SetAccount error:  parameter (2 elements) of type []string. Expect secret string."},
      {"set whose record carries an encrypted password",
       kRoot,
       {1401, {Record(R"({"Name":"admin","EncryptedPassword":"x"})")}},
       "int32 3 | string \"Internal error.  Failed to unmarshal account information from Json: "
       "json: cannot unmarshal string into field EncryptedPassword of type SecretString\" | <nil>",
       0,
       "Internal error.  Failed to unmarshal account information from Json: json: cannot "
       "unmarshal string into field EncryptedPassword of type SecretString"},
      {"set whose record is not JSON",
       kRoot,
       {1401, {Record(R"({"Name":)")}},
       "int32 3 | string \"Internal error.  Failed to unmarshal account information from Json: "
       "invalid JSON: syntax error at byte 9\" | <nil>",
       0,
       ""},
      // 1402
      {"delete done", kRoot, {1402, {std::string("del-done")}}, R"(int32 0 | string "")", 1, ""},
      {"delete failed",
       kRoot,
       {1402, {std::string("del-failed")}},
       R"(int32 1 | string "Account does not exist")",
       1,
       ""},
      {"delete by a non-administrator",
       kNobody,
       {1402, {std::string("del-nobody")}},
       R"(int32 2 | string "Not authorized")",
       0,
       "DeleteAccount called by non-privileged process."},
      {"delete with a number",
       kRoot,
       {1402, {int32_t{5}}},
       R"(int32 3 | string "Bad parameter")",
       0,
       "DeleteAccount error: First parameter 5 of type int32.  Expect string type."},
      {"delete without values", kRoot, {1402, {}}, R"(int32 3 | string "Bad parameter")", 0, ""},
      // 1403
      {"rotate done, details dropped",
       kRoot,
       {1403, Rotate("rot-done")},
       R"(int32 0 | string "" | []string{})",
       1,
       ""},
      {"rotate refused",
       kRoot,
       {1403, Rotate("rot-refused")},
       R"(int32 1 | string "Failed to rotate password from X: busy" | )"
       R"([]string{"Job ID: j-1", "Report URL: https://r/%41"})",
       1,
       ""},
      {"rotate failed without details",
       kRoot,
       {1403, Rotate("rot-failed")},
       R"(int32 1 | string "no client" | []string{})",
       1,
       ""},
      {"rotate by a non-administrator",
       kNobody,
       {1403, Rotate("rot-nobody")},
       R"(int32 2 | string "Not authorized" | []string{})",
       0,
       "RotatePassword called by non-privileged process."},
      {"rotate of type 4",
       kRoot,
       {1403, {std::string("r"), std::string("a"), uint32_t{4}, false}},
       R"(int32 3 | string "Bad parameter" | []string{})",
       0,
       "RotatePassword error: Account type 4 is not supported."},
      {"rotate with a number for force",
       kRoot,
       {1403, {std::string("r"), std::string("a"), uint32_t{0}, uint32_t{1}}},
       R"(int32 3 | string "Bad parameter" | []string{})",
       0,
       "RotatePassword error: Fourth parameter 1 of type uint32. Expect bool type."},
      {"rotate with a secret resource",
       kRoot,
       {1403, {SecretStringData("s3"), std::string("a"), uint32_t{0}, true}},
       R"(int32 3 | string "Bad parameter" | []string{})",
       0,
       "RotatePassword error: First parameter ****** of type SecretString. Expect string type."},
      {"rotate without force",
       kRoot,
       {1403, {std::string("r"), std::string("a"), uint32_t{0}}},
       R"(int32 3 | string "Bad parameter" | []string{})",
       0,
       ""},
  };
  size_t calls = 0;
  for (uid_t uid : {kRoot, kNobody}) {
    std::vector<const ReplyCase*> rows;
    std::vector<Request> requests;
    for (const ReplyCase& c : cases) {
      if (c.uid != uid) continue;
      rows.push_back(&c);
      requests.push_back(c.request);
      calls += c.calls;
    }
    auto replies = FromChild(uid, requests);
    ASSERT_EQ(replies.size(), rows.size()) << replies.back();
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(replies[i], rows[i]->reply) << rows[i]->name;
    }
  }
  EXPECT_EQ(fake_->Calls().size(), calls);
  for (const Call& call : fake_->Calls()) {
    EXPECT_EQ(call.account.find("nobody"), std::string::npos) << call.op << " " << call.account;
  }
  std::string log = log_.Read();
  for (const ReplyCase& c : cases) {
    if (!c.log.empty()) {
      EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ": " << c.log;
    }
  }
  // Nothing of a refused record reached the log.
  EXPECT_EQ(log.find(R"("Name":"plain")"), std::string::npos);
}

TEST_F(RequestsTest, ValuesReachTheWorkerAsSent) {
  ASSERT_EQ(
      FromChild(kRoot, {1400, {std::string(""), std::string("admin"), uint32_t{0}, uint32_t{3}}}),
      R"(int32 0 | <nil> | SecretString "pw")");
  ASSERT_EQ(FromChild(kRoot, {1403, kRotate}), R"(int32 0 | string "" | []string{})");
  ASSERT_EQ(FromChild(kRoot, {1402, {std::string("admin"), uint32_t{2}}}),
            R"(int32 0 | string "")");
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  // A lifetime of 0 is the tool's to refuse; values behind the last one are ignored.
  EXPECT_EQ(calls[0].op, "CheckoutPassword");
  EXPECT_EQ(calls[0].resource, "");
  EXPECT_EQ(calls[0].account, "admin");
  EXPECT_EQ(calls[0].lifetime, 0u);
  EXPECT_EQ(calls[0].type, rest::WrellThisDevice);
  EXPECT_EQ(calls[1].op, "RotatePassword");
  EXPECT_EQ(calls[1].resource, "web01");
  EXPECT_EQ(calls[1].type, rest::WrellDatabase);
  EXPECT_TRUE(calls[1].force);
  // The delete request names no type: always this computer's resource.
  EXPECT_EQ(calls[2].op, "DeleteAccount");
  EXPECT_EQ(calls[2].type, rest::WrellSystem);
}

TEST_F(RequestsTest, ThePasswordReachesTheWorkerOnlyAsASecret) {
  ASSERT_EQ(
      FromChild(kRoot,
                {1401,
                 {Record(R"({"Name":"admin","Password":"n3w-pw","Managed":"true",)"
                         R"("Description":"d","Permissions":[{"Principal":"ops","PType":"Role",)"
                         R"("Rights":"View"}],"Type":3,"EncryptedPassword":null})")}}),
      R"(int32 0 | <nil> | []string{} | []string{})");
  ASSERT_EQ(FromChild(kRoot, {1401, {Record(R"({"Name":"keep","Password":""})")}}),
            R"(int32 0 | <nil> | []string{} | []string{})");
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  const AccountSettings& with = *calls[0].settings;
  EXPECT_EQ(with.Name, "admin");
  EXPECT_EQ(with.Password, "");
  ASSERT_TRUE(with.EncryptedPassword.has_value());
  EXPECT_EQ(with.EncryptedPassword->ClearText(), "n3w-pw");
  EXPECT_EQ(with.Managed, "true");
  EXPECT_EQ(with.Description, std::optional<std::string>("d"));
  ASSERT_EQ(with.Permissions.size(), 1u);
  EXPECT_EQ(with.Permissions[0].Principal, "ops");
  EXPECT_EQ(with.Type, rest::WrellThisDevice);
  // An empty password keeps the stored one: the worker gets none at all.
  const AccountSettings& without = *calls[1].settings;
  EXPECT_EQ(without.Password, "");
  EXPECT_FALSE(without.EncryptedPassword.has_value());
}

TEST_F(RequestsTest, AShortRequestIsAnsweredAndTheConnectionGoesOn) {
  auto replies = FromChild(kRoot, {{1400, {std::string("r"), std::string("a"), uint32_t{60}}},
                                   {1400, kCheckout},
                                   {1402, {}},
                                   {1401, {Record("{}")}}});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], R"(int32 3 | string "Bad parameter" | SecretString "")");
  EXPECT_EQ(replies[1], R"(int32 0 | <nil> | SecretString "pw")");
  EXPECT_EQ(replies[2], R"(int32 3 | string "Bad parameter")");
  EXPECT_EQ(replies[3], R"(int32 0 | <nil> | []string{} | []string{})");
  EXPECT_EQ(fake_->Calls().size(), 2u);
  // A list that ends early is refused without a line of its own.
  EXPECT_EQ(log_.Read().find("Fourth parameter"), std::string::npos);
}

TEST_F(RequestsTest, AnUnprivilegedCallerIsRefusedBeforeAnyValueIsLookedAt) {
  // Values that would each be refused, or reach the worker, from an administrator.
  auto replies = FromChild(kNobody, {{1400, {uint32_t{1}}},
                                     {1401, {std::string("plain")}},
                                     {1402, {int32_t{1}}},
                                     {1403, {}},
                                     {1400, kCheckout}});
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0], R"(int32 2 | string "Not authorized" | SecretString "")");
  EXPECT_EQ(replies[1], R"(int32 2 | string "Not authorized" | SecretString "")");
  EXPECT_EQ(replies[2], R"(int32 2 | string "Not authorized")");
  EXPECT_EQ(replies[3], R"(int32 2 | string "Not authorized" | []string{})");
  EXPECT_EQ(replies[4], R"(int32 2 | string "Not authorized" | SecretString "")");
  EXPECT_TRUE(fake_->Calls().empty());
  std::string log = log_.Read();
  EXPECT_EQ(log.find("Expect"), std::string::npos);
  EXPECT_EQ(log.find("SetAccount error"), std::string::npos);
}

}  // namespace
}  // namespace aapm::server
