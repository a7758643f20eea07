// The registry's own cost: value reads and writes through the Reg* calls beside the same
// operations on a bare SQLite table with the same settings (WAL, synchronous=NORMAL).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "winsim/registry/api.h"
#include "winsim/testing/temp_machine.h"

namespace {

struct Fixture {
  winsim::testing::TempMachine machine;
  HKEY key = nullptr;
  sqlite3* bare = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* upsert = nullptr;

  Fixture() {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
      std::abort();
    }
    DWORD v = 1;
    RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    std::string file = (machine.root() / "bare.db").string();
    sqlite3_open(file.c_str(), &bare);
    sqlite3_exec(bare,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE kv(name TEXT PRIMARY KEY, type INTEGER, data BLOB);"
                 "INSERT INTO kv VALUES('VALUE', 4, x'01000000');",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(bare, "SELECT type, data FROM kv WHERE name = ?1", -1, &select, nullptr);
    sqlite3_prepare_v2(bare,
                       "INSERT INTO kv VALUES(?1, 4, ?2) ON CONFLICT(name) DO UPDATE SET "
                       "data = excluded.data",
                       -1, &upsert, nullptr);
  }
};

Fixture& F() {
  static Fixture* f = new Fixture;
  return *f;
}

void BM_RegQueryValue(benchmark::State& state) {
  HKEY key = F().key;
  for (auto _ : state) {
    DWORD v = 0, size = 4, type = 0;
    LSTATUS st =
        RegQueryValueExW(key, u"Value", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_RegQueryValue);

void BM_SqliteQueryValue(benchmark::State& state) {
  sqlite3_stmt* stmt = F().select;
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, "VALUE", -1, SQLITE_STATIC);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 1));
    }
    sqlite3_reset(stmt);
  }
}
BENCHMARK(BM_SqliteQueryValue);

void BM_RegSetValue(benchmark::State& state) {
  HKEY key = F().key;
  DWORD v = 0;
  for (auto _ : state) {
    ++v;
    LSTATUS st = RegSetValueExW(key, u"Value", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_RegSetValue);

void BM_SqliteSetValue(benchmark::State& state) {
  sqlite3_stmt* stmt = F().upsert;
  DWORD v = 0;
  for (auto _ : state) {
    ++v;
    sqlite3_bind_text(stmt, 1, "VALUE", -1, SQLITE_STATIC);
    sqlite3_bind_blob(stmt, 2, &v, 4, SQLITE_TRANSIENT);
    benchmark::DoNotOptimize(sqlite3_step(stmt));
    sqlite3_reset(stmt);
  }
}
BENCHMARK(BM_SqliteSetValue);

// What a caller pays that opens the key by path for each read, as most of the system does.
void BM_RegOpenQueryClose(benchmark::State& state) {
  F();
  for (auto _ : state) {
    HKEY key = nullptr;
    DWORD v = 0, size = 4;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Bench", 0, KEY_QUERY_VALUE, &key);
    RegQueryValueExW(key, u"Value", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(key);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_RegOpenQueryClose);

}  // namespace

BENCHMARK_MAIN();
