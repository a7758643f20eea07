#include "cloudsim/tenant.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cloudsim/fixture_file.h"
#include "winsim/testing/temp_machine.h"

namespace cloudsim {
namespace {

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Answer {
  long status = 0;
  std::string body;
};

Answer Call(const std::string& url, const std::string& ca_file, const std::string& body,
            const std::vector<std::string>& headers, const char* method = "POST") {
  Answer a;
  CURL* c = curl_easy_init();
  struct curl_slist* h = nullptr;
  for (const auto& line : headers) h = curl_slist_append(h, line.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  if (std::string(method) == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
  curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  return a;
}

class TenantFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    nlohmann::json fixture = {{"host", "127.0.0.1"},
                              {"ca_pem_out", (dir_ / "ca.pem").string()},
                              {"token_lifetime", 1},
                              {"apps",
                               {{{"app_id", "app"},
                                 {"client_id", "id"},
                                 {"client_secret", "sec"},
                                 {"scopes", {"ostrel"}}},
                                {{"app_id", "ops app+1"},
                                 {"client_id", "id"},
                                 {"client_secret", "sec"},
                                 {"scopes", {"ostrel"}}}}},
                              {"routes",
                               {{{"path", "/open"}, {"body", {{"success", true}}}},
                                {{"path", "/closed"}, {"authorized", true}, {"body", "{}"}}}}};
    std::ofstream(dir_ / "fixture.json") << fixture.dump();
    auto t = StartTenantFromFixture((dir_ / "fixture.json").string());
    ASSERT_TRUE(t.ok()) << t.error().text();
    running_ = std::move(t).value();
    url_ = running_.server->BaseUrl();
    ca_ = (dir_ / "ca.pem").string();
  }
  void TearDown() override {
    if (running_.server) running_.server->Stop();
  }
  Answer Token(const std::string& auth, const std::string& body,
               const std::string& type = "application/x-www-form-urlencoded",
               const std::string& app = "app") {
    return Call(url_ + "/oauth2/token/" + app, ca_, body,
                {"Authorization: " + auth, "Content-Type: " + type});
  }
  winsim::testing::TempDir temp_;
  std::filesystem::path dir_;
  RunningTenant running_;
  std::string url_, ca_;
};

TEST_F(TenantFixtureTest, TheTokenEndpointRefusesWhatTheCloudRefuses) {
  const std::string good = "Basic aWQ6c2Vj";  // id:sec
  struct Case {
    const char* what;
    Answer got;
    long status;
    std::string error;  // the OAuth error code; empty for a token
  };
  const Case cases[] = {
      {"a good request", Token(good, "grant_type=client_credentials&scope=ostrel"), 200, ""},
      {"an unknown app",
       Token(good, "grant_type=client_credentials&scope=ostrel",
             "application/x-www-form-urlencoded", "nope"),
       400, "invalid_request"},
      // The app id is a path segment, decoded as a server decodes a path ("+" stays itself).
      {"an app id the client escapes",
       Token(good, "grant_type=client_credentials&scope=ostrel",
             "application/x-www-form-urlencoded", "ops%20app%2B1"),
       200, ""},
      {"the same app id written as a form",
       Token(good, "grant_type=client_credentials&scope=ostrel",
             "application/x-www-form-urlencoded", "ops+app+1"),
       400, "invalid_request"},
      {"a wrong secret", Token("Basic aWQ6eA==", "grant_type=client_credentials&scope=ostrel"), 401,
       "invalid_client"},
      {"no credentials", Token("", "grant_type=client_credentials&scope=ostrel"), 401,
       "invalid_client"},
      {"another grant", Token(good, "grant_type=password&scope=ostrel"), 400,
       "unsupported_grant_type"},
      {"a JSON body", Token(good, R"({"grant_type":"client_credentials"})", "application/json"),
       400, "invalid_request"},
      {"a scope not granted", Token(good, "grant_type=client_credentials&scope=other"), 400,
       "invalid_scope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got.status, c.status);
    auto j = nlohmann::json::parse(c.got.body);
    if (c.error.empty()) {
      EXPECT_EQ(j["token_type"], "Bearer");
      EXPECT_EQ(j["expires_in"], 1);
    } else {
      EXPECT_EQ(j["error"], c.error);
    }
  }
  auto unknown = nlohmann::json::parse(cases[1].got.body);
  EXPECT_NE(unknown["error_description"].get<std::string>().find("unknown app"), std::string::npos);
}

TEST_F(TenantFixtureTest, AuthorizedRoutesWantAValidTokenAndControlRoutesScriptFaults) {
  auto token =
      nlohmann::json::parse(Token("Basic aWQ6c2Vj", "grant_type=client_credentials&scope=ostrel")
                                .body)["access_token"]
          .get<std::string>();
  EXPECT_EQ(Call(url_ + "/closed", ca_, "{}", {}).status, 401);
  EXPECT_EQ(Call(url_ + "/closed", ca_, "{}", {"Authorization: Bearer " + token}).status, 200);
  EXPECT_EQ(Call(url_ + "/cloudsim/revoke", ca_, "", {}).status, 200);
  EXPECT_EQ(Call(url_ + "/closed", ca_, "{}", {"Authorization: Bearer " + token}).status, 401);
  EXPECT_EQ(Call(url_ + "/open", ca_, "{}", {}).body, R"({"success":true})");
  EXPECT_EQ(
      Call(url_ + "/cloudsim/fault", ca_, R"({"path":"/open","status":503,"times":1})", {}).status,
      200);
  EXPECT_EQ(Call(url_ + "/open", ca_, "{}", {}).status, 503);
  EXPECT_EQ(Call(url_ + "/open", ca_, "{}", {}).status, 200);
  EXPECT_EQ(Call(url_ + "/cloudsim/pin-mode", ca_, R"({"mode":"bogus"})", {}).status, 400);
  EXPECT_EQ(Call(url_ + "/nowhere", ca_, "{}", {}).status, 404);
  auto log = nlohmann::json::parse(Call(url_ + "/cloudsim/log", ca_, "", {}, "GET").body);
  for (const auto& r : log)
    EXPECT_EQ(r["path"].get<std::string>().rfind("/cloudsim/", 0), std::string::npos);
  EXPECT_EQ(log.back()["path"], "/nowhere");
}

TEST(TenantFixtureFileTest, RefusesAHostOffLoopbackAndABrokenFixture) {
  winsim::testing::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  std::ofstream(dir / "remote.json") << R"({"host":"0.0.0.0"})";
  std::ofstream(dir / "broken.json") << R"({"host":)";
  std::ofstream(dir / "badapp.json") << R"({"apps":[{"app_id":"a"}]})";
  for (const char* name : {"remote.json", "broken.json", "badapp.json", "absent.json"}) {
    EXPECT_FALSE(StartTenantFromFixture((dir / name).string()).ok()) << name;
  }
}

}  // namespace
}  // namespace cloudsim
