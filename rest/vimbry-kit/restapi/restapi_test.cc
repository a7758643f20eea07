#include "rest/vimbry-kit/restapi/restapi.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "cloudsim/fixture/fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace restapi {
namespace {

using cloudsim::Fault;
using cloudsim::Reply;
using cloudsim::testing::CloudFixture;
using cloudsim::testing::FixtureOptions;

Reply JsonReply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

std::string Gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(in.size() + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

class RestApiTest : public ::testing::Test {
 protected:
  RestClient NewClient(const std::string& service = "") {
    auto rc = GetNewRestClient(service.empty() ? cloud_.url() : service, nullptr);
    EXPECT_TRUE(rc.ok()) << rc.error().text();
    return std::move(rc).value();
  }
  void Answer(const std::string& path, int status, const std::string& body) {
    cloud_.server->Handle("POST", path,
                          [=](const cloudsim::Request&) { return JsonReply(status, body); });
  }
  CloudFixture cloud_;
};

// The names of the header lines sent, in order.
std::vector<std::string> HeaderNames(const std::string& block) {
  std::vector<std::string> names;
  std::istringstream in(block);
  std::string line;
  std::getline(in, line);  // the request line
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon != std::string::npos) names.push_back(line.substr(0, colon));
  }
  return names;
}

TEST_F(RestApiTest, SendsTheFixedHeadersInOrderThenTheExtraOnesAndACompactSortedBody) {
  Answer("/sec/call", 200, R"({"success":true})");
  RestClient rc = NewClient(cloud_.url() + "/");
  rc.SourceHeader = "ostrel";
  rc.Headers = {{"Authorization", "Bearer abc"}, {"X-TZOFF", "-120"}};
  std::string wire;
  rc.Client->SetWireObserverForTesting([&](const std::string& block) { wire += block; });
  nlohmann::json args = {{"b", 1}, {"a", "<x>&\u2028"}, {"c", {true, nullptr}}};
  auto r = rc.CallBaseAPI("/sec/call", args);
  ASSERT_TRUE(r.ok()) << r.error().text();

  auto log = cloud_.server->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/sec/call");  // one "/" between service and path
  EXPECT_EQ(log[0].body, R"({"a":"\u003cx\u003e\u0026\u2028","b":1,"c":[true,null]})");
  EXPECT_EQ(log[0].Header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(log[0].Header("X-MARVALEN-NATIVE-CLIENT").value_or(""), "Yes");
  EXPECT_EQ(log[0].Header("X-VRIL-SRC").value_or(""), "ostrel");
  EXPECT_EQ(log[0].Header("Authorization").value_or(""), "Bearer abc");
  EXPECT_NE(log[0].Header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
  EXPECT_FALSE(log[0].Header("Expect").has_value());

  // The server keeps headers sorted by name, so the order is checked on the wire.
  EXPECT_EQ(wire.rfind("POST /sec/call HTTP/1.1\r\n", 0), 0u) << wire;
  std::vector<std::string> ours;
  for (const auto& n : HeaderNames(wire)) {
    if (n == "Content-Type" || n == "X-MARVALEN-NATIVE-CLIENT" || n == "X-VRIL-SRC" ||
        n == "Authorization" || n == "X-TZOFF") {
      ours.push_back(n);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type", "X-MARVALEN-NATIVE-CLIENT",
                                            "X-VRIL-SRC", "Authorization", "X-TZOFF"}))
      << wire;
  auto names = HeaderNames(wire);
  auto ct = std::find(names.begin(), names.end(), "Content-Type");
  auto src = std::find(names.begin(), names.end(), "X-VRIL-SRC");
  EXPECT_EQ(src - ct, 2) << "nothing between the fixed lines: " << wire;
}

TEST_F(RestApiTest, ACallWithoutArgumentsSendsAnEmptyJsonBody) {
  Answer("/x", 200, R"({"success":true})");
  RestClient rc = NewClient();
  ASSERT_TRUE(rc.CallBaseAPI("x", std::nullopt).ok());
  auto log = cloud_.server->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, "");
  EXPECT_EQ(log[0].Header("Content-Length").value_or(""), "0");
  EXPECT_EQ(log[0].Header("Content-Type").value_or(""), "application/json");
}

TEST_F(RestApiTest, RefusesWhatWouldCorruptTheRequest) {
  Answer("/x", 200, R"({"success":true})");
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    Args args;
    std::string error_end = "";  // how the error's text ends, when it matters
  };
  const Case cases[] = {
      {"CR LF in a value", {{"OneTimePass", "123\r\nX-Evil: 1"}}, std::nullopt},
      {"LF in a value", {{"OneTimePass", "123\nX"}}, std::nullopt},
      {"NUL in a value",
       {{"OneTimePass", std::string("1\0"
                                    "2",
                                    3)}},
       std::nullopt},
      {"CR in a name", {{"A\rB", "v"}}, std::nullopt},
      {"text that is not UTF-8", {}, nlohmann::json{{"k", "\xff\xfe"}}},
      // A request may carry a password: its bytes are never told.
      {"a password that is not UTF-8",
       {},
       nlohmann::json{{"Answer", "pw\xe9zq"}, {"User", "bob"}},
       "json: unsupported value: invalid UTF-8 in Answer"},
      {"a number that is not finite", {}, nlohmann::json{{"k", std::nan("")}}},
  };
  for (const auto& c : cases) {
    RestClient rc = NewClient();
    rc.Headers = c.headers;
    auto r = rc.CallRawAPI("/x", c.args);
    ASSERT_FALSE(r.ok()) << c.what;
    if (!c.error_end.empty()) {
      EXPECT_TRUE(r.error().text().ends_with(c.error_end)) << r.error().text();
    }
  }
  EXPECT_TRUE(cloud_.server->Log().empty()) << "nothing may be sent";
}

TEST_F(RestApiTest, TheServiceUrlIsForcedToHttpsWithoutPath) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://h.example:8443/some/path?q=1", "https://h.example:8443"},
      {"https://h.example/", "https://h.example"},
      {"https://[::1]:99", "https://[::1]:99"},
  };
  for (const auto& c : cases) {
    auto rc = GetNewRestClient(c.in, nullptr);
    ASSERT_TRUE(rc.ok()) << c.in;
    EXPECT_EQ(rc->Service, c.want);
    EXPECT_EQ(rc->SourceHeader, "vimbry-kit");
    EXPECT_TRUE(rc->Headers.empty());
  }
  EXPECT_FALSE(GetNewRestClient("https://", nullptr).ok());
  EXPECT_FALSE(GetNewRestClient("::not a url", nullptr).ok());
}

TEST_F(RestApiTest, EachClientKeepsItsOwnCookies) {
  Fault f;
  f.reply = JsonReply(200, R"({"success":true})");
  f.set_cookies = {"session=abc; Path=/"};
  f.times = 1;
  cloud_.server->SetFault("/login", f);
  Answer("/next", 200, R"({"success":true})");
  RestClient a = NewClient(), b = NewClient();
  ASSERT_TRUE(a.CallRawAPI("/login", std::nullopt).ok());
  ASSERT_TRUE(a.CallRawAPI("/next", std::nullopt).ok());
  ASSERT_TRUE(b.CallRawAPI("/next", std::nullopt).ok());
  auto log = cloud_.server->Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].Header("Cookie").value_or(""), "session=abc");
  EXPECT_FALSE(log[2].Header("Cookie").has_value());
  // A client made over an HTTP client that already holds cookies starts with none.
  ASSERT_EQ(a.Client->Cookies().size(), 1u);
  auto c = GetNewRestClient(cloud_.url(), [&] { return a.Client; });
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(a.Client->Cookies().empty());
  ASSERT_TRUE(c->CallRawAPI("/next", std::nullopt).ok());
  EXPECT_FALSE(cloud_.server->Log().back().Header("Cookie").has_value());
}

TEST_F(RestApiTest, FollowsRedirectsOnlyOverHttpsAndKeepsCredentialsOnTheirHost) {
  cloudsim::Server other(*cloud_.ca, "127.0.0.2");
  ASSERT_TRUE(other.Start().ok());
  for (auto* s : {cloud_.server.get(), &other}) {
    s->Handle("POST", "/target", [](const cloudsim::Request& r) {
      return JsonReply(200, R"({"success":true,"Message":")" + r.method + "\"}");
    });
    s->Handle("GET", "/target", [](const cloudsim::Request& r) {
      return JsonReply(200, R"({"success":true,"Message":")" + r.method + "\"}");
    });
  }
  struct Case {
    const char* what;
    int status;
    std::string location;
    bool ok;
    std::string method;  // as it reached the target
    bool credentials;    // Authorization and OneTimePass reached the target
  };
  const std::string same = cloud_.url() + "/target";
  const std::string moved = other.BaseUrl() + "/target";
  const Case cases[] = {
      {"307 repeats the POST", 307, "/target", true, "POST", true},
      {"308 repeats the POST", 308, same, true, "POST", true},
      {"302 turns into a GET", 302, "/target", true, "GET", true},
      {"303 turns into a GET", 303, same, true, "GET", true},
      {"301 turns into a GET", 301, same, true, "GET", true},
      {"another host gets no credentials", 302, moved, true, "GET", false},
      // A 307 or 308 would repeat the body (a password, a one-time code) to the other host.
      {"a 307 to another host is refused", 307, moved, false, "", false},
      {"a 308 to another host is refused", 308, moved, false, "", false},
      {"http is refused", 307, "http://127.0.0.1:1/target", false, "", false},
      {"another scheme is refused", 302, "ftp://127.0.0.1/target", false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.server->ClearLog();
    other.ClearLog();
    Fault f;
    f.redirect_to = c.location;
    f.redirect_status = c.status;
    f.times = 1;
    cloud_.server->SetFault("/start", f);
    RestClient rc = NewClient();
    rc.Headers = {{"Authorization", "Bearer tok"}, {"OneTimePass", "123456"}};
    auto r = rc.CallBaseAPI("/start", nlohmann::json{{"k", "v"}});
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().text());
    if (!c.ok) {
      EXPECT_TRUE(other.Log().empty());
      continue;
    }
    EXPECT_EQ(r->Message, c.method);
    auto log = cloud_.server->Log();
    auto olog = other.Log();
    log.insert(log.end(), olog.begin(), olog.end());
    ASSERT_EQ(log.size(), 2u);
    const auto& at_target = log[1];
    EXPECT_EQ(at_target.Header("Authorization").has_value(), c.credentials);
    EXPECT_EQ(at_target.Header("OneTimePass").has_value(), c.credentials);
    EXPECT_EQ(at_target.body, c.method == "POST" ? R"({"k":"v"})" : "");
  }
  cloud_.server->ClearFaults();
  // A loop ends after ten redirects.
  Fault loop;
  loop.redirect_to = "/start";
  loop.redirect_status = 307;
  cloud_.server->SetFault("/start", loop);
  RestClient rc = NewClient();
  auto r = rc.CallRawAPI("/start", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("stopped after 10 redirects"), std::string::npos);
  other.Stop();
}

TEST_F(RestApiTest, AStatusOtherThan200IsAnHttpErrorWithTheStatusAndBody) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {204, "", "POST to p/q failed with code 204, body: "},
      {201, R"({"success":true})", R"(POST to p/q failed with code 201, body: {"success":true})"},
      {500, "<html>oops</html>", "POST to p/q failed with code 500, body: <html>oops</html>"},
      {401, R"({"success":false})", R"(POST to p/q failed with code 401, body: {"success":false})"},
  };
  for (const auto& c : cases) {
    Fault f;
    f.reply = JsonReply(c.status, c.body);
    cloud_.server->SetFault("/p/q", f);
    RestClient rc = NewClient();
    for (bool raw : {true, false}) {
      core::Status st = raw ? core::Status(rc.CallRawAPI("/p/q", std::nullopt).error())
                            : core::Status(rc.CallBoolAPI("/p/q", std::nullopt).error());
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().text(), c.text);
      EXPECT_EQ(HttpErrorStatus(st.error()), c.status);
    }
  }
}

// A one-time code travels in a query; error texts (which reach logs and screens) never show
// it, neither for a refused status nor for a failed transport.
TEST_F(RestApiTest, ErrorTextsMaskQueryValues) {
  Fault f;
  f.reply = JsonReply(500, "oops");
  cloud_.server->SetFault("/serveragent/EnrollV2", f);
  {
    // (Its connection ends with it: a kept-alive one would hold the server's stop up.)
    RestClient rc = NewClient();
    auto refused = rc.CallRawAPI("/serveragent/EnrollV2?OneTimePass=Canary-1f2e", std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(),
              "POST to serveragent/EnrollV2?OneTimePass=xxxxx failed with code 500, body: oops");
  }
  std::string url = cloud_.url();
  cloud_.server->Stop();
  RestClient gone = NewClient(url);
  auto failed = gone.CallRawAPI("/serveragent/EnrollV2?OneTimePass=Canary-1f2e", std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().text().find("EnrollV2?OneTimePass=xxxxx"), std::string::npos)
      << failed.error().text();
  EXPECT_EQ(failed.error().text().find("Canary"), std::string::npos) << failed.error().text();
}

TEST_F(RestApiTest, DecodesTheEnvelopesByTheReadingRules) {
  enum Kind { kBase, kMap, kString, kBool };
  struct Case {
    const char* what;
    Kind kind;
    std::string body;
    std::string error;  // empty: decodes
    bool success = false;
    std::string message;
    std::optional<std::string> raw;
  };
  const Case cases[] = {
      {"success false is still an envelope", kBase, R"({"success":false,"Message":"no"})", "",
       false, "no", std::nullopt},
      {"keys without regard to case", kBase, R"({"SUCCESS":true,"message":"m","result":{"a":1}})",
       "", true, "m", R"({"a":1})"},
      {"unknown keys ignored", kBase, R"({"success":true,"Other":[1,2]})", "", true, "",
       std::nullopt},
      {"nulls leave fields empty", kBase, R"({"success":null,"Message":null,"Result":null})", "",
       false, "", "null"},
      {"literal null is an empty envelope", kBase, "null", "", false, "", std::nullopt},
      {"empty body", kBase, "",
       "Failed to unmarshal BaseApiResponse from HTTP response: unexpected end of JSON input"},
      {"not JSON", kBase, "<html>", "Failed to unmarshal BaseApiResponse from HTTP response: "},
      {"success of the wrong type", kBase, R"({"success":"yes"})",
       "Failed to unmarshal BaseApiResponse from HTTP response: json: cannot unmarshal string"},
      {"top level array", kBase, "[]", "Failed to unmarshal BaseApiResponse"},
      {"map result", kMap, R"({"success":true,"Result":{"n":2,"l":[1],"o":{"x":true}}})", "", true},
      {"map result that is an array", kMap, R"({"success":true,"Result":[1]})",
       "Failed to unmarshal GenericMapResponse from HTTP response: json: cannot unmarshal array"},
      {"empty body for a map", kMap, "", "Failed to unmarshal GenericMapResponse"},
      {"string result", kString, R"({"success":true,"Result":"txt"})", "", true},
      {"string result that is a number", kString, R"({"success":true,"Result":5})",
       "Failed to unmarshal StringResponse from HTTP response: json: cannot unmarshal number"},
      {"bool result", kBool, R"({"success":true,"result":true})", "", true},
      {"bool result that is a text", kBool, R"({"success":true,"Result":"true"})",
       "Failed to unmarshal BoolResponse from HTTP response: json: cannot unmarshal string"},
  };
  RestClient rc = NewClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fault f;
    f.reply = JsonReply(200, c.body);
    cloud_.server->SetFault("/d", f);
    core::Status st = core::Ok();
    BaseAPIResponse env;
    switch (c.kind) {
      case kBase: {
        auto r = rc.CallBaseAPI("/d", std::nullopt);
        if (r.ok()) {
          env = *r;
        } else {
          st = r.error();
        }
        break;
      }
      case kMap: {
        auto r = rc.CallGenericMapAPI("/d", std::nullopt);
        if (r.ok()) {
          env = *r;
          EXPECT_TRUE(r->TypedResult["n"].is_number_float());
          EXPECT_EQ(r->TypedResult["n"].get<double>(), 2.0);
          EXPECT_TRUE(r->TypedResult["l"][0].is_number_float());
          EXPECT_EQ(r->TypedResult["o"]["x"], true);
          EXPECT_FALSE(r->Result.has_value());
        } else {
          st = r.error();
        }
        break;
      }
      case kString: {
        auto r = rc.CallStringAPI("/d", std::nullopt);
        if (r.ok()) {
          env = *r;
          EXPECT_EQ(r->TypedResult, "txt");
        } else {
          st = r.error();
        }
        break;
      }
      case kBool: {
        auto r = rc.CallBoolAPI("/d", std::nullopt);
        if (r.ok()) {
          env = *r;
          EXPECT_TRUE(r->TypedResult);
        } else {
          st = r.error();
        }
        break;
      }
    }
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().text();
      EXPECT_EQ(env.Success, c.success);
      EXPECT_EQ(env.Message, c.message);
      if (c.kind == kBase) {
        EXPECT_EQ(env.Result, c.raw);
      }
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().text().rfind(c.error, 0), 0u) << st.error().text();
    }
  }
  // The raw call hands any 200 body back as it is.
  Fault f;
  f.reply = JsonReply(200, "");
  cloud_.server->SetFault("/d", f);
  auto raw = rc.CallRawAPI("/d", std::nullopt);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(*raw, "");
}

TEST_F(RestApiTest, UnpacksAGzipReply) {
  Fault f;
  f.reply = JsonReply(200, Gzip(R"({"success":true,"Result":"zipped"})"));
  f.reply->headers = {{"Content-Encoding", "gzip"}};
  cloud_.server->SetFault("/z", f);
  RestClient rc = NewClient();
  auto r = rc.CallStringAPI("/z", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->TypedResult, "zipped");
}

// A hostile reply cannot exhaust the reader: nesting is bounded before the parse (about 200 KB
// of "[" used to overflow the stack where the envelope keeps the raw result), and the body's
// size while it is read, also when gzip unpacks it.
TEST_F(RestApiTest, RepliesTooDeepOrTooLargeAreRefusedClearly) {
  auto nested = [](size_t levels) {
    return R"({"success":true,"Result":)" + std::string(levels, '[') + std::string(levels, ']') +
           "}";
  };
  struct Case {
    const char* what;
    std::string body;
    bool gzip;
    std::string error;  // empty: read
  };
  const std::string too_large(kMaxReplyBodySize + 1, ' ');
  const Case cases[] = {
      {"deep but within the bound", nested(127), false, ""},
      {"one level too deep", nested(128), false,
       "Failed to unmarshal BaseApiResponse from HTTP response: invalid JSON: nesting deeper than "
       "128 levels"},
      {"200 KB of [", nested(200000), false, "nesting deeper than 128 levels"},
      {"a body past the cap", too_large, false, "reply body larger than 16777216 bytes refused"},
      {"a small gzip that unpacks past the cap", too_large, true,
       "reply body larger than 16777216 bytes refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fault f;
    f.reply = JsonReply(200, c.gzip ? Gzip(c.body) : c.body);
    if (c.gzip) f.reply->headers = {{"Content-Encoding", "gzip"}};
    cloud_.server->SetFault("/hostile", f);
    RestClient rc = NewClient();
    auto r = rc.CallBaseAPI("/hostile", std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_TRUE(r->Success);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
  }
}

TEST_F(RestApiTest, TransportFailuresCarryThePhrasesCallersLookFor) {
  using namespace std::chrono_literals;
  Answer("/slow", 200, R"({"success":true,"Result":"a long enough body to be cut in two"})");
  struct Case {
    const char* what;
    Fault fault;
    std::string phrase;
    std::string absent;
  };
  Fault before;
  before.before_headers = 3s;
  Fault inside;
  inside.inside_body = 3s;
  Fault closed;
  closed.close_in_body = true;
  const Case cases[] = {
      {"before the headers", before, "Client.Timeout exceeded while awaiting headers", ""},
      {"inside the body", inside, "timed out", "awaiting headers"},
      {"connection closed inside the body", closed, "Post \"", "timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cloud_.server->SetFault("/slow", c.fault);
    RestClient rc = NewClient();
    rc.Client->timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto r = rc.CallRawAPI("/slow", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_NE(r.error().text().find(c.phrase), std::string::npos) << r.error().text();
    EXPECT_NE(r.error().text().find(cloud_.url() + "/slow"), std::string::npos);
    if (!c.absent.empty()) {
      EXPECT_EQ(r.error().text().find(c.absent), std::string::npos) << r.error().text();
    }
    EXPECT_FALSE(HttpErrorStatus(r.error()).has_value());
  }
  // A port where nothing listens.
  std::string url = cloud_.url();
  cloud_.server->Stop();
  RestClient rc = NewClient(url);
  auto r = rc.CallRawAPI("/x", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text().find("connection refused"), std::string::npos) << r.error().text();
  EXPECT_EQ(ConnectFailureText(ENETUNREACH), "dial tcp: connect: network is unreachable");
}

TEST(RestApiTrustTest, AServerOutsideTheMachinesRootStoreIsRefused) {
  FixtureOptions options;
  options.trust_ca = false;
  CloudFixture cloud(options);
  auto rc = GetNewRestClient(cloud.url(), nullptr);
  ASSERT_TRUE(rc.ok());
  auto r = rc->CallRawAPI("/x", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(cloud.server->Log().empty());
  // Once the CA is trusted, the next connection is accepted.
  cloudsim::testing::TrustCertificate(*cloud.ca);
  auto again = rc->CallRawAPI("/x", std::nullopt);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(HttpErrorStatus(again.error()), 404);
  // Without validation the untrusted server is reached.
  FixtureOptions untrusted;
  untrusted.trust_ca = false;
  CloudFixture other(untrusted);
  auto plain = GetNewRestClient(other.url(), [] {
    auto c = std::make_shared<HttpClient>();
    c->transport = std::make_shared<Transport>();
    c->transport->verify = false;
    return c;
  });
  EXPECT_EQ(HttpErrorStatus(plain->CallRawAPI("/x", std::nullopt).error()), 404);
}

}  // namespace
}  // namespace restapi
