#include <gtest/gtest.h>

#include "cloudsim/fixture/fixture.h"
#include "rest/cloudclient.h"

namespace rest {
namespace {

class VersionOperationsTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetProcessStateForTesting(); }
  std::shared_ptr<CloudClient> Anonymous() {
    auto config = std::make_shared<CloudClientConfig>();
    config->Service = cloud_.url();
    config->SrcHeader = "tivvet";
    auto c = GetAnonymousCloudClient(config);
    EXPECT_TRUE(c.ok()) << c.error().text();
    return c.ok() ? *c : nullptr;
  }
  void Reply(const std::string& path, int status, const std::string& body) {
    cloud_.server->Handle("POST", path, [status, body](const cloudsim::Request&) {
      cloudsim::Reply r;
      r.status = status;
      r.body = body;
      return r;
    });
  }

  cloudsim::testing::CloudFixture cloud_;
};

TEST_F(VersionOperationsTest, PingIsAnyTwoHundred) {
  auto client = Anonymous();
  ASSERT_NE(client, nullptr);
  // A service without the route answers 404: the transport's status error.
  auto missing = client->Ping();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().FindHttpStatus(), 404);
  EXPECT_NE(missing.error().text().find("POST to health/ping failed with code 404"),
            std::string::npos)
      << missing.error().text();
  Reply("/health/ping", 200, "not even JSON");
  EXPECT_TRUE(client->Ping().ok());
  ASSERT_FALSE(cloud_.server->Log().empty());
  EXPECT_EQ(cloud_.server->Log().back().body, "");  // no request body
}

TEST_F(VersionOperationsTest, BackendVersionTable) {
  const struct {
    int status;
    std::string body;
    std::string version;  // empty: an error whose text is `error`
    std::string error;
  } cases[] = {
      {200, R"({"success":true,"Result":{"Cloud":"24.5.1234"}})", "24.5.1234", ""},
      {200, R"({"success":false,"Result":null,"Message":"not now"})", "",
       "Failed to get backend version: not now"},
      {200, R"({"success":true,"Result":{"Cloud":24}})", "",
       "the backend version reply has no text \"Cloud\""},
      {200, R"({"success":true,"Result":{}})", "",
       "the backend version reply has no text \"Cloud\""},
      {500, "oops", "", "POST to SysInfo/Version failed with code 500, body: oops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    cloudsim::Fault fault;
    fault.reply = cloudsim::Reply{c.status, c.body, "application/json", {}};
    fault.times = 1;
    cloud_.server->SetFault("/SysInfo/Version", fault);
    auto client = Anonymous();
    ASSERT_NE(client, nullptr);
    auto version = client->GetBackendVersion();
    if (!c.version.empty()) {
      ASSERT_TRUE(version.ok()) << version.error().text();
      EXPECT_EQ(*version, c.version);
    } else {
      ASSERT_FALSE(version.ok());
      EXPECT_EQ(version.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace rest
