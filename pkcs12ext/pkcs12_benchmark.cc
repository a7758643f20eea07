// The cost of reading a bundle as the cloud issues it (2048 iterations for the MAC, the
// certificates and the key), and of the key derivation alone.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pkcs12ext/pbkdf.h"
#include "pkcs12ext/pkcs12.h"

namespace {

std::vector<uint8_t> ReadFixture(const char* name) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/pkcs12ext/testdata/" + name,
                   std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void BM_DecodeLegacy(benchmark::State& state) {
  const std::vector<uint8_t> data = ReadFixture("legacy.p12");
  for (auto _ : state) {
    auto bundle = pkcs12ext::Decode(data, "fixture");
    if (!bundle.ok()) state.SkipWithError(bundle.error().text().c_str());
    benchmark::DoNotOptimize(bundle);
  }
}
BENCHMARK(BM_DecodeLegacy);

void BM_Pbkdf(benchmark::State& state) {
  const std::vector<uint8_t> salt(8, 1), password{0, 'f', 0, 'i', 0, 'x', 0, 0};
  for (auto _ : state) {
    auto key = pkcs12ext::pbkdf(1, salt, password, state.range(0), 24);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_Pbkdf)->Arg(1)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
