// The user pipe's vesk requests: the replies byte for byte over a real pipe, and a session
// client under the user's own uid fetching, importing, fetching again and removing.
#include "agent/lrpcmsg/vesk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "agent/logon/testing/logon_fixture.h"
#include "agent/logonpipe/testing/replies.h"
#include "agent/logonpipe/wire.h"
#include "cloudsim/device.h"
#include "core/utf.h"
#include "lrpc/pipeio/pipeio.h"
#include "lrpc/server.h"
#include "lrpc/simple.h"
#include "platform/brand/brand.h"
#include "platform/win32.h"
#include "settings/seal.h"
#include "settings/store.h"
#include "vesk/cert.h"
#include "vesk/platform.h"
#include "vesk/records.h"
#include "vesk/resource.h"
#include "vesk/testing/fixtures.h"
#include "winsim/accounts/accounts.h"
#include "winsim/core/machine.h"
#include "winsim/netapi/profiles.h"
#include "winsim/testing/temp_machine.h"

namespace agent {
namespace {

using std::chrono::steady_clock;
using vesk::testing::Fixture;

constexpr char kUserPipeSddl[] = "D:(A;;GRGW;;;WD)(A;;GRGW;;;SY)";

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
// A reply as the simple protocol writes it: tagged values, then the end tag.
std::string Code(uint32_t code) {
  return B({3, static_cast<int>(code & 0xff), static_cast<int>(code >> 8 & 0xff), 0, 0});
}
std::string Text(const std::string& s) { return B({4}) + s + B({0}); }
std::string ErrorBytes(const std::string& text) {
  return Code(0x8001) + Text(text) + Text(text) + B({0});
}
const std::string kGet = B({3, 2, 0, 0, 0, 0});
const std::string kGetWithValue = B({3, 2, 0, 0, 0, 3, 1, 0, 0, 0, 0});
const std::string kRemove = B({3, 3, 0, 0, 0, 0});

// The user pipe served with WindowsMsgs, as the agent serves it.
class UserPipe {
 public:
  explicit UserPipe(std::string leaf) : path_("\\\\.\\pipe\\" + leaf) {
    auto s = lrpc::NewBasicSessionServer(path_, lrpc::WindowsListenPipePermission{kUserPipeSddl},
                                         lrpc::NewSimpleMessageServer);
    EXPECT_TRUE(s.ok()) << s.error().text();
    server_ = std::move(*s);
    EXPECT_TRUE(server_->RegisterMsgsById(HandlersOf(WindowsMsgs())).ok());
    EXPECT_TRUE(server_->Start().ok());
  }
  ~UserPipe() {
    (void)server_->Stop();
    (void)server_->Wait();
  }
  const std::string& path() const { return path_; }

  // One connection: each request's reply, read up to its end tag.
  std::vector<std::string> Exchange(const std::vector<std::string>& requests) {
    auto wide = core::Utf8ToUtf16(path_);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    auto file = pipeio::PipeFile::Wrap(h);
    EXPECT_TRUE(file.ok());
    pipeio::PipeFile* conn = file->get();
    lrpc::simpleMessager messager(std::move(*file));
    std::vector<std::string> replies;
    for (const std::string& r : requests) {
      (void)conn->SetReadDeadline(steady_clock::now() + std::chrono::seconds(10));
      EXPECT_TRUE(conn->Write(r.data(), r.size()).ok());
      auto values = messager.readMessage();
      EXPECT_TRUE(values.ok());
      // Written back with the protocol's own writer: the bytes the server sent.
      replies.push_back(values.ok() ? Encode(*values) : "(no reply)");
    }
    (void)messager.Close();
    return replies;
  }

 private:
  static std::string Encode(const lrpc::ValueList& values) {
    class Sink : public pipeio::Conn {
     public:
      core::Result<size_t> Read(void*, size_t) override { return pipeio::ErrEOF; }
      core::Result<size_t> Write(const void* d, size_t n) override {
        out->append(static_cast<const char*>(d), n);
        return n;
      }
      core::Status Close() override { return core::Ok(); }
      std::string* out;
    };
    std::string out;
    auto sink = std::make_unique<Sink>();
    sink->out = &out;
    lrpc::simpleMessager writer(std::move(sink));
    (void)writer.writeMessage(values);
    return out;
  }

  std::string path_;
  std::unique_ptr<lrpc::SessionServer> server_;
};

// Any caller's bundle is pending: the tests of the refusals need no logon.
class EveryonesBundle : public vesk::resourcePlatformInterface {
 public:
  explicit EveryonesBundle(std::vector<uint8_t> p12) : p12_(std::move(p12)) {}
  std::optional<vesk::VeskResource> GetResource(const std::string& uid) override {
    if (!for_uid.empty() && uid != for_uid) return std::nullopt;
    return vesk::VeskResource{p12_, "", "vesk.tenant.example"};
  }
  std::string GetUid(const std::string&) override { return ""; }
  void SetResource(const std::string&, std::optional<vesk::VeskResource>) override {}
  std::string for_uid;  // empty: anyone

 private:
  std::vector<uint8_t> p12_;
};

class UserPipeReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settings::SetSetting(vesk::kFeatureSetting, false, true).ok());
  }
  void TearDown() override { vesk::testing::ResetPlatformInstancesForTesting(); }
  void Pending(const std::string& fixture, const std::string& for_uid = "") {
    resources_ = std::make_unique<EveryonesBundle>(Fixture(fixture));
    resources_->for_uid = for_uid;
    vesk::testing::SetPlatformInstancesForTesting(&platform_, resources_.get());
  }
  std::string Records() {
    return settings::GetStringSetting(vesk::kRecordsSetting).value_or("(absent)");
  }

  winsim::testing::TempMachine machine_;
  vesk::platformConcrete platform_;
  std::unique_ptr<EveryonesBundle> resources_;
};

TEST_F(UserPipeReplies, RefusalsByteForByte) {
  UserPipe pipe("ostrel_user");
  ASSERT_TRUE(settings::SetSetting(vesk::kFeatureSetting, false, false).ok());
  Pending("alice.p12");
  EXPECT_EQ(pipe.Exchange({kGet, kRemove}),
            (std::vector<std::string>{ErrorBytes("Vesk feature is disable"),
                                      ErrorBytes("Vesk feature is disable")}));
  ASSERT_TRUE(settings::SetSetting(vesk::kFeatureSetting, false, true).ok());
  // A value with the request, even with a bundle pending.
  EXPECT_EQ(pipe.Exchange({kGetWithValue}),
            std::vector<std::string>{ErrorBytes("Invalid number of argument")});
  // Another user's bundle is pending, not the caller's (root, the local system account).
  Pending("alice.p12", "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(pipe.Exchange({kGet}),
            std::vector<std::string>{ErrorBytes("No vesk resource in the ostrel")});
  // No record: removed, nothing changes.
  EXPECT_EQ(pipe.Exchange({kRemove}), std::vector<std::string>{Code(0x8003) + B({0})});
  EXPECT_EQ(Records(), "(absent)");
  // A bundle without a CA, and one that cannot be read, leave no record.
  Pending("no_ca.p12");
  EXPECT_EQ(pipe.Exchange({kGet}),
            std::vector<std::string>{ErrorBytes("Cannot apply system certificate")});
  resources_ = std::make_unique<EveryonesBundle>(std::vector<uint8_t>{0x30, 0x00});
  vesk::testing::SetPlatformInstancesForTesting(&platform_, resources_.get());
  EXPECT_EQ(pipe.Exchange({kGet}),
            std::vector<std::string>{ErrorBytes("Cannot analyse the vesk resource")});
  EXPECT_EQ(Records(), "(absent)");
}

TEST_F(UserPipeReplies, TheBundleInStandardBase64AndTheEmptyPassword) {
  UserPipe pipe("ostrel_user");
  Pending("alice.p12");
  auto replies = pipe.Exchange({kGet});
  const std::vector<uint8_t> p12 = Fixture("alice.p12");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], Code(0x8002) + Text("") + Text(settings::Base64Encode(p12)) + B({0}));
  // Recorded for the caller, with the user certificate's thumbprint.
  auto info = vesk::AnalysisVeskPkcs12(p12, "");
  EXPECT_EQ(Records(), "S-1-5-18|" + info->VeskThumbprint);
}

// A platform whose CA installation waits until the test lets it go.
class HeldInstall : public vesk::platformConcrete {
 public:
  core::Status InstallCA(const vesk::Certificate* certificate) override {
    entered.set_value();
    (void)release.get_future().wait_for(std::chrono::seconds(10));
    return vesk::platformConcrete::InstallCA(certificate);
  }
  std::promise<void> entered, release;
};

TEST_F(UserPipeReplies, TheFeatureCheckComesBeforeTheLock) {
  UserPipe pipe("ostrel_user");
  HeldInstall held;
  resources_ = std::make_unique<EveryonesBundle>(Fixture("alice.p12"));
  vesk::testing::SetPlatformInstancesForTesting(&held, resources_.get());
  auto entered = held.entered.get_future();
  std::thread inside([&] { (void)pipe.Exchange({kGet}); });
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // One request holds the lock; with the feature off another is answered all the same.
  ASSERT_TRUE(settings::SetSetting(vesk::kFeatureSetting, false, false).ok());
  auto started = steady_clock::now();
  EXPECT_EQ(pipe.Exchange({kRemove}),
            std::vector<std::string>{ErrorBytes("Vesk feature is disable")});
  EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(5));
  held.release.set_value();
  inside.join();
}

class Session : public lrpc::SessionCtxtBase {
 public:
  core::Result<int32_t> GetProcessId() const override { return 1; }
  core::Result<std::string> GetProgram() const override { return std::string("p"); }
  core::Result<bool> IsPrivileged() const override { return false; }
};

TEST_F(UserPipeReplies, ACallerWithoutASidIsRefused) {
  Pending("alice.p12");
  Session none, number, empty;
  number.Set("Sid", 5);
  empty.Set("Sid", std::string());
  for (lrpc::SessionCtxt* ctx : std::initializer_list<lrpc::SessionCtxt*>{&none, &number, &empty}) {
    EXPECT_EQ(veskGetCertificatesHandle(*ctx, {}), createErrorReply("Invalid user sid"));
    EXPECT_EQ(veskRemoveCertificatesHandle(*ctx, {}), createErrorReply("Invalid user sid"));
  }
  EXPECT_EQ(createErrorReply("x"),
            (lrpc::ValueList{uint32_t{0x8001}, std::string("x"), std::string("x")}));
  EXPECT_EQ(WindowsMsgs().at(2).Name, "VeskGetCertificatesRequest");
  EXPECT_EQ(WindowsMsgs().at(3).Name, "VeskRemoveCertificatesRequest");
  EXPECT_EQ(WindowsMsgs().size(), 2u);
}

// ---- a session client of the user's own, after the user's logon

constexpr uid_t kAliceUid = 4201, kBobUid = 4202;

std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> RunClient(uid_t uid, const std::string& pipe,
                                   const std::vector<std::string>& steps) {
  std::vector<std::string> args = {pipe};
  args.insert(args.end(), steps.begin(), steps.end());
  auto r = winsim::testing::RunProgram(VESK_SESSION_CLIENT, "vesk_session_client", args, uid);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return Lines(r.out);
}

// "uint32 32770 | string "" | string "<base64>"": the bundle's bytes.
std::vector<uint8_t> BundleOf(const std::string& line) {
  const std::string head = "uint32 32770 | string \"\" | string \"";
  if (line.rfind(head, 0) != 0 || line.back() != '"') return {};
  return settings::Base64Decode(line.substr(head.size(), line.size() - head.size() - 1))
      .value_or(std::vector<uint8_t>{});
}

// The service's world at a user's logon: the logon handler's own fixture (machine, tenant,
// enrolled computer), with the tenant's vesk host and each user's bundle.
class UserPipeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(settings::SetSetting(vesk::kFeatureSetting, false, true).ok());
    ASSERT_TRUE(settings::SetSetting("EnableCertPinning", false, false).ok());
    f_.AddCloudUser(testing::PasswordUser("alice@example.com", "Alice", "pw-a"));
    f_.AddCloudUser(testing::PasswordUser("bob@example.com", "Bob", "pw-b"));
    const std::string prefix = brand::COMPANY == "Quessard" ? "/talvenor" : "/serveragent";
    device_ = std::make_unique<cloudsim::DeviceService>(*f_.cloud.tenant, *f_.cloud.server, f_.mfa,
                                                        prefix);
    cloudsim::DeviceTenantState state;
    auto alice = Fixture("alice.p12"), bob = Fixture("bob.p12");
    state.bundles = {{"alice@example.com", std::string(alice.begin(), alice.end())},
                     {"bob@example.com", std::string(bob.begin(), bob.end())}};
    device_->Set(state);
  }
  void TearDown() override { vesk::testing::ResetPlatformInstancesForTesting(); }

  // A logon through the logon handler: its answer, and the local account it provisioned.
  std::string LogOn(const std::string& user, const std::string& answer) {
    auto started = testing::ParseReplies(f_.Serve(EncodeInitAuthRequest(user)));
    EXPECT_TRUE(started.ok() && started->size() == 1u);
    if (!started.ok() || started->empty()) return "";
    auto done = testing::ParseReplies(
        f_.Serve(EncodeChallengeResponseRequest(0, (*started)[0].session_id, "mech-0-0", answer)));
    EXPECT_TRUE(done.ok() && done->size() == 1u && (*done)[0].login());
    return done.ok() && !done->empty() ? (*done)[0].user : "";
  }
  // The account gets its uid and its profile, as at its first Windows logon.
  std::string FirstWindowsLogon(const std::string& account, uid_t uid) {
    EXPECT_TRUE(winsim::accounts::BindUid(account, uid).ok());
    auto sid = winsim::CreateUserProfile(account);
    EXPECT_TRUE(sid.ok());
    return sid.value_or("");
  }

  testing::LogonFixture f_;
  std::unique_ptr<cloudsim::DeviceService> device_;
};

TEST_F(UserPipeSession, FetchImportFetchAgainAndRemove) {
  // alice logs on through the service: her bundle is pending for the account it set up.
  ASSERT_EQ(LogOn("alice@example.com", "pw-a"), "alice");
  const std::string alice_ = FirstWindowsLogon("alice", kAliceUid);
  ASSERT_TRUE(vesk::GetResource(alice_));
  // bob has an account of the service's, but he did not log on through it now.
  winsim::accounts::NewUser bob;
  bob.name = "bob";
  ASSERT_TRUE(winsim::accounts::CreateUser(bob).ok());
  ASSERT_TRUE(settings::SetSetting("user-ours-bob", false, std::string("bob@example.com")).ok());
  FirstWindowsLogon("bob", kBobUid);

  UserPipe pipe("ostrel_user");
  const auto info = vesk::AnalysisVeskPkcs12(Fixture("alice.p12"), "");
  ASSERT_TRUE(info.ok());
  std::string upper = info->VeskThumbprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string file_windows =
      std::string("C:\\Users\\alice\\") + vesk::kUserCertificatesFolder + upper;
  const auto file = winsim::MapWindowsPath(file_windows);

  auto lines = RunClient(kAliceUid, pipe.path(), {"get", "import"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(BundleOf(lines[0]), Fixture("alice.p12"));
  EXPECT_EQ(lines[1], "imported " + file_windows);
  EXPECT_TRUE(std::filesystem::exists(file));
  // The CA and its setting, alice's browser settings and her record.
  auto roots = vesk::testing::RootThumbprints();
  EXPECT_EQ(std::count(roots.begin(), roots.end(), info->CAThumbprint), 1);
  EXPECT_EQ(settings::GetStringSetting(vesk::kCaThumbprintSetting).value_or(""),
            info->CAThumbprint);
  EXPECT_EQ(vesk::testing::UserValueNames(alice_, vesk::kChromeKey).size(), 1u);
  EXPECT_EQ(vesk::testing::UserDword(
                alice_, std::string(vesk::kZoneDomainsKey) + "\\vesk.tenant.example", "https"),
            2u);
  EXPECT_EQ(vesk::GetRecordByIdentifier(alice_), info->VeskThumbprint);

  // Again: the imported file goes with the first setup, and the setup is made anew.
  lines = RunClient(kAliceUid, pipe.path(), {"get"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(BundleOf(lines[0]), Fixture("alice.p12"));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(vesk::GetRecordByIdentifier(alice_), info->VeskThumbprint);
  EXPECT_EQ(vesk::testing::UserValueNames(alice_, vesk::kChromeKey).size(), 1u);

  // bob has nothing pending.
  EXPECT_EQ(
      RunClient(kBobUid, pipe.path(), {"get"}),
      std::vector<std::string>{
          R"(uint32 32769 | string "No vesk resource in the ostrel" | string "No vesk resource in the ostrel")"});

  // Request 3 takes alice's setup away; the CA and the pending bundle stay.
  EXPECT_EQ(RunClient(kAliceUid, pipe.path(), {"remove"}),
            std::vector<std::string>{"uint32 32771"});
  EXPECT_EQ(vesk::GetRecordByIdentifier(alice_), "");
  EXPECT_TRUE(vesk::testing::UserValueNames(alice_, vesk::kChromeKey).empty());
  EXPECT_TRUE(vesk::testing::UserSubkeys(alice_, vesk::kZoneDomainsKey).empty());
  roots = vesk::testing::RootThumbprints();
  EXPECT_EQ(std::count(roots.begin(), roots.end(), info->CAThumbprint), 1);
  EXPECT_EQ(settings::GetStringSetting(vesk::kCaThumbprintSetting).value_or(""),
            info->CAThumbprint);
  EXPECT_TRUE(vesk::GetResource(alice_));

  // The bundle holds alice's private key: no piece of it, raw or in base64, reached the
  // service's log on the whole road (logon, fetch from the cloud, three replies), at TRACE.
  const std::string log = f_.Log();
  const std::vector<uint8_t> p12 = Fixture("alice.p12");
  const std::string raw(p12.begin(), p12.end()), text = settings::Base64Encode(p12);
  EXPECT_NE(log.find("TRACE"), std::string::npos);
  for (const std::string* whole : {&raw, &text}) {
    for (size_t at = 0; at + 24 <= whole->size(); at += 24) {
      ASSERT_EQ(log.find(whole->substr(at, 24)), std::string::npos) << at;
    }
  }
}

}  // namespace
}  // namespace agent
