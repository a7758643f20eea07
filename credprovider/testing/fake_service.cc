#include "credprovider/testing/fake_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace credprovider::testing {

BackgroundProgram::BackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                                     uid_t uid) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  out_ = fds[0];
}

BackgroundProgram::~BackgroundProgram() {
  Stop();
  if (out_ >= 0) close(out_);
}

void BackgroundProgram::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool BackgroundProgram::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof(buf));
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

FakeService::FakeService(const std::string& pipe, const std::vector<std::string>& steps,
                         uid_t uid) {
  char tmpl[] = "/tmp/fake-service-XXXXXX";
  dir_ = mkdtemp(tmpl);
  chmod(dir_.c_str(), 0777);
  std::string script = dir_ + "/script";
  record_ = dir_ + "/record";
  {
    std::ofstream out(script);
    for (const auto& s : steps) out << s << "\n";
  }
  {
    std::ofstream touch(record_);
  }
  chmod(script.c_str(), 0644);
  chmod(record_.c_str(), 0666);
  program_ = new BackgroundProgram(CREDPROVIDER_FAKE_SERVICE, {pipe, script, record_}, uid);
  std::string line;
  ready_ = program_->ReadLine(line, std::chrono::seconds(10)) && line == "ready";
}

FakeService::~FakeService() {
  delete program_;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> FakeService::Record() const {
  std::ifstream in(record_);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> FakeService::Requests() const {
  std::vector<std::string> out;
  for (const auto& line : Record()) {
    if (line.rfind("request ", 0) == 0) {
      std::istringstream in(line.substr(8));
      std::string hex;
      in >> hex;
      out.push_back(hex);
    }
  }
  return out;
}

bool FakeService::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Requests().size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace credprovider::testing
