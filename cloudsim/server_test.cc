#include "cloudsim/server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "winsim/testing/temp_machine.h"

namespace cloudsim {
namespace {

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct CurlReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string error;
};

// A plain libcurl POST that trusts only the given CA file.
CurlReply Post(const std::string& url, const std::string& ca_file, const std::string& body,
               long timeout_ms = 5000) {
  CurlReply r;
  CURL* c = curl_easy_init();
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  r.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.error = err;
  curl_easy_cleanup(c);
  return r;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = CertificateAuthority::Generate("cloudsim test CA");
    ASSERT_TRUE(ca.ok());
    ca_ = std::make_unique<CertificateAuthority>(std::move(ca).value());
    ca_file_ = temp_.path() / "ca.pem";
    std::ofstream(ca_file_) << ca_->CertPem();
    server_ = std::make_unique<Server>(*ca_);
    ASSERT_TRUE(server_->Start().ok());
  }
  void TearDown() override {
    server_->Stop();
    std::filesystem::remove(ca_file_);
  }
  std::unique_ptr<CertificateAuthority> ca_;
  winsim::testing::TempDir temp_;
  std::filesystem::path ca_file_;
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, RoutesLogsAndUnknownPaths) {
  server_->Handle("POST", "/echo", [](const Request& req) {
    Reply r;
    r.body = req.body;
    return r;
  });
  auto ok = Post(server_->BaseUrl() + "/echo", ca_file_, R"({"a":1})");
  ASSERT_EQ(ok.code, CURLE_OK) << ok.error;
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"a":1})");
  auto missing = Post(server_->BaseUrl() + "/nope", ca_file_, "");
  EXPECT_EQ(missing.status, 404);
  auto log = server_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/echo");
  EXPECT_EQ(log[0].body, R"({"a":1})");
  EXPECT_TRUE(log[0].Header("content-type").has_value());
}

TEST_F(ServerTest, UntrustedClientsAreRefused) {
  auto other = CertificateAuthority::Generate("another CA");
  ASSERT_TRUE(other.ok());
  auto other_file = ca_file_.string() + ".other";
  std::ofstream(other_file) << other->CertPem();
  auto r = Post(server_->BaseUrl() + "/x", other_file, "");
  EXPECT_EQ(r.code, CURLE_PEER_FAILED_VERIFICATION);
  std::filesystem::remove(other_file);
}

TEST_F(ServerTest, ScriptedFaults) {
  server_->Handle("POST", "/p", [](const Request&) { return EnvelopeReply(true, "42", ""); });
  Fault status;
  status.reply = Reply{502, "<html>bad gateway</html>", "text/html", {}};
  status.times = 1;
  server_->SetFault("/p", status);
  EXPECT_EQ(Post(server_->BaseUrl() + "/p", ca_file_, "").status, 502);
  auto normal = Post(server_->BaseUrl() + "/p", ca_file_, "");
  EXPECT_EQ(normal.status, 200);
  EXPECT_EQ(normal.body, R"({"Message":null,"Result":42,"success":true})");

  Fault slow;
  slow.before_headers = std::chrono::milliseconds(1500);
  server_->SetFault("/p", slow);
  auto timed_out = Post(server_->BaseUrl() + "/p", ca_file_, "", 300);
  EXPECT_EQ(timed_out.code, CURLE_OPERATION_TIMEDOUT);

  Fault cut;
  cut.close_in_body = true;
  cut.reply = Reply{200, std::string(1000, 'x'), "application/json", {}};
  server_->SetFault("/p", cut);
  auto partial = Post(server_->BaseUrl() + "/p", ca_file_, "");
  EXPECT_NE(partial.code, CURLE_OK);

  Fault redirect;
  redirect.redirect_to = "/elsewhere";
  redirect.redirect_status = 307;
  server_->SetFault("/p", redirect);
  auto moved = Post(server_->BaseUrl() + "/p", ca_file_, "");
  EXPECT_EQ(moved.status, 307);
}

}  // namespace
}  // namespace cloudsim
