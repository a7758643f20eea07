// A scripted stand-in for the service's end of the logon pipe, run as a process of its own:
//   credprovider_fake_service PIPE SCRIPT RECORD
// SCRIPT holds one step a line, taken in order as requests arrive:
//   busy MS     before serving, keep the one instance taken for MS milliseconds
//   reply HEX   answer the next request with these bytes
//   close       close the connection after the next request
//   stall MS    after the next request, wait MS milliseconds, then close the connection
// A request after the last step closes its connection. RECORD receives one line per event:
// "connect", "request HEX MS" (MS since start) and "closed". "ready" on standard output says
// the pipe listens.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace {

struct Step {
  std::string verb;
  std::string bytes;
  int ms = 0;
};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

struct Connection {
  HANDLE pipe;
  bool ReadExact(std::string& into, size_t n) {
    while (n-- > 0) {
      char c;
      DWORD got = 0;
      if (!ReadFile(pipe, &c, 1, &got, nullptr) || got != 1) return false;
      into.push_back(c);
    }
    return true;
  }
  bool ReadLine(std::string& into) {
    for (;;) {
      size_t before = into.size();
      if (!ReadExact(into, 1)) return false;
      if (into[before] == '\n') return true;
    }
  }
  // One whole request, as the service would read it; false when the client went away.
  bool ReadRequest(std::string& request) {
    if (!ReadExact(request, 2)) return false;
    int id = static_cast<unsigned char>(request[0]) | (static_cast<unsigned char>(request[1]) << 8);
    int lines = id == 0 || id == 1 ? 1 : id == 3 ? 2 : id == 2 ? 3 : 0;
    if (id == 2 && !ReadExact(request, 1)) return false;
    for (int i = 0; i < lines; ++i) {
      if (!ReadLine(request)) return false;
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: credprovider_fake_service PIPE SCRIPT RECORD\n");
    return 2;
  }
  std::vector<Step> steps;
  std::ifstream script(argv[2]);
  for (std::string line; std::getline(script, line);) {
    std::istringstream in(line);
    Step s;
    in >> s.verb;
    if (s.verb == "reply") {
      std::string hex;
      in >> hex;
      s.bytes = FromHex(hex);
    } else if (s.verb == "busy" || s.verb == "stall") {
      in >> s.ms;
    }
    if (!s.verb.empty()) steps.push_back(s);
  }
  std::ofstream record(argv[3], std::ios::app);
  auto start = std::chrono::steady_clock::now();
  auto note = [&](const std::string& text) {
    record << text << "\n";
    record.flush();
  };
  WString name(argv[1], argv[1] + std::char_traits<char>::length(argv[1]));
  PSECURITY_DESCRIPTOR sd = nullptr;
  ConvertStringSecurityDescriptorToSecurityDescriptorW(WSTR("D:(A;;GRGW;;;SY)"), SDDL_REVISION_1, &sd,
                                                       nullptr);
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_REJECT_REMOTE_CLIENTS,
                                 1, 4096, 4096, 0, &sa);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "CreateNamedPipeW failed: %u\n", GetLastError());
    return 1;
  }
  size_t next = 0;
  if (next < steps.size() && steps[next].verb == "busy") {
    // Our own client takes the only instance.
    HANDLE self = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ConnectNamedPipe(pipe, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(steps[next].ms));
    CloseHandle(self);
    DisconnectNamedPipe(pipe);
    ++next;
  } else {
    std::printf("ready\n");
    std::fflush(stdout);
  }
  for (;;) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) break;
    note("connect");
    Connection c{pipe};
    for (;;) {
      std::string request;
      if (!c.ReadRequest(request)) break;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start).count();
      note("request " + ToHex(request) + " " + std::to_string(ms));
      if (next >= steps.size()) break;
      const Step& s = steps[next++];
      if (s.verb == "reply") {
        DWORD written = 0;
        WriteFile(pipe, s.bytes.data(), static_cast<DWORD>(s.bytes.size()), &written, nullptr);
        continue;
      }
      if (s.verb == "stall") std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
      break;
    }
    note("closed");
    DisconnectNamedPipe(pipe);
  }
  return 0;
}
