// Test fixtures that run helper programs as processes of their own: the scripted fake logon
// service and the debug viewer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace credprovider::testing {

// A program running in the background (as `uid` when not 0), its standard output read line by
// line; stopped (SIGTERM) at the end.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& path, const std::vector<std::string>& args, uid_t uid = 0);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // The next line of its output without the line feed; false when none came in time.
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout);
  void Stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

// The fake service on `pipe` (a Windows pipe path) with the script's steps, one a line (see
// fake_service_main.cc); ready when the constructor returns.
class FakeService {
 public:
  FakeService(const std::string& pipe, const std::vector<std::string>& steps, uid_t uid = 0);
  ~FakeService();
  bool ready() const { return ready_; }
  // What it recorded so far, one event a line.
  std::vector<std::string> Record() const;
  // The request payloads (hex) it got, in order.
  std::vector<std::string> Requests() const;
  // Waits until `n` requests came; false when the time ran out.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

 private:
  std::string dir_;
  std::string record_;
  BackgroundProgram* program_ = nullptr;
  bool ready_ = false;
};

std::string Hex(const std::string& bytes);

}  // namespace credprovider::testing
