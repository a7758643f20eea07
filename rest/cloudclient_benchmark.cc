// Calls per second through the cloud client against the same requests made with bare libcurl
// (one reused handle, the same headers and body) to the same stand-in cloud. The cloud
// client's run reports its rate as a ratio of the bare rate.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "cloudsim/fixture/fixture.h"
#include "rest/cloudclient.h"

namespace {

constexpr char kPath[] = "/bench/call";

struct Env {
  Env() {
    cloud.server->Handle("POST", kPath, [](const cloudsim::Request&) {
      return cloudsim::EnvelopeReply(true, R"({"ok":true,"n":1})", "");
    });
    ca_file = cloud.machine.root() / "ca.pem";
    std::ofstream(ca_file) << cloud.ca->CertPem();
  }
  cloudsim::testing::CloudFixture cloud;
  std::filesystem::path ca_file;
};

Env& TheEnv() {
  static Env* env = new Env();
  return *env;
}

size_t Discard(char*, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(static_cast<size_t>(0), '\0');
  return size * n;
}

double g_bare_rate = 0;

void BM_BareCurl(benchmark::State& state) {
  Env& env = TheEnv();
  CURL* c = curl_easy_init();
  std::string url = env.cloud.url() + kPath;
  std::string body = R"({"a":1,"b":"text"})";
  struct curl_slist* h = nullptr;
  for (const char* line : {"Content-Type: application/json", "X-MARVALEN-NATIVE-CLIENT: Yes",
                           "X-VRIL-SRC: ostrel", "X-TZOFF: 0", "Expect:"}) {
    h = curl_slist_append(h, line);
  }
  std::string sink;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, env.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  auto start = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("curl failed");
    ++n;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_bare_rate = secs > 0 ? static_cast<double>(n) / secs : 0;
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
}
BENCHMARK(BM_BareCurl)->UseRealTime()->MinTime(2.0);

void BM_CloudClient(benchmark::State& state) {
  Env& env = TheEnv();
  auto config = std::make_shared<rest::CloudClientConfig>();
  config->Service = env.cloud.url();
  config->SrcHeader = "ostrel";
  auto client = rest::GetAnonymousCloudClient(config);
  if (!client.ok()) {
    state.SkipWithError(client.error().text().c_str());
    return;
  }
  auto* data = dynamic_cast<rest::CloudClientData*>(client->get());
  nlohmann::json args = {{"a", 1}, {"b", "text"}};
  auto start = std::chrono::steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    auto r = data->callGenericMapAPI(kPath, args);
    if (!r.ok()) state.SkipWithError(r.error().text().c_str());
    ++n;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double rate = secs > 0 ? static_cast<double>(n) / secs : 0;
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  if (g_bare_rate > 0) state.counters["ratio_to_bare_curl"] = rate / g_bare_rate;
}
BENCHMARK(BM_CloudClient)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
