// The cloudsim program serves its fixture's tenant to another process and stops on SIGTERM.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "winsim/testing/temp_machine.h"

extern char** environ;

namespace {

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

TEST(CloudsimProgramTest, ServesTheFixtureUntilStopped) {
  winsim::testing::TempDir temp;
  const std::filesystem::path& dir = temp.path();
  nlohmann::json fixture = {
      {"ca_pem_out", (dir / "ca.pem").string()},
      {"apps", {{{"app_id", "app"}, {"client_id", "id"}, {"client_secret", "sec"}}}}};
  std::ofstream(dir / "fixture.json") << fixture.dump();

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = std::string(OSTREL_BINARY_DIR) + "/bin/cloudsim";
  std::string fixture_path = (dir / "fixture.json").string();
  char* argv[] = {program.data(), fixture_path.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // A failed check must not leave the server running.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  } reaper{pid};
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[256] = {0};
  ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
  std::string url(line);
  while (!url.empty() && url.back() == '\n') url.pop_back();
  ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << url;

  CURL* c = curl_easy_init();
  std::string body;
  std::string target = url + "/oauth2/token/app";
  std::string ca = (dir / "ca.pem").string();
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_USERPWD, "id:sec");
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "grant_type=client_credentials&scope=ostrel");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  ASSERT_EQ(curl_easy_perform(c), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(nlohmann::json::parse(body)["token_type"], "Bearer");

  kill(pid, SIGTERM);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  reaper.pid = 0;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  fclose(f);
}

}  // namespace
