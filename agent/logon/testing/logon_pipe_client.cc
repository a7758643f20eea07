// A logon tile's side of the logon pipe, for tests and the demo: runs STEPs on one connection
// and prints each reply.
//
//   logon_pipe_client [--pipe P] [--wait S] STEP...
//     init USER                          InitAuth
//     answer CODE SESSION MECH ANSWER    ChallengeResponse with action CODE
//     trade USER PASSWORD                MagicPasswordTrade
//     log TEXT                           Log (no reply)
//     raw HEX                            these bytes as they are (no reply read)
//     read                               reads one reply
//     new                                closes the connection and opens another
//   In arguments "@s" is the SessionId of the last reply that had one, "@mC.M" the MechanismId
//   of mechanism M of challenge C in the last reply with challenges.
//
// Per reply: "bytes=" and its bytes in hex, then one NAME=VALUE line per field; "closed" when
// the service closed the connection instead, "no reply" when nothing came within S seconds
// (default 5). Exit status 0, or 2 for a usage error and 1 when the pipe cannot be opened.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/logonpipe/connection.h"
#include "agent/logonpipe/pipe_stream.h"
#include "agent/logonpipe/wire.h"
#include "cli/service_status.h"
#include "core/format.h"
#include "core/utf.h"
#include "platform/win32.h"

namespace {

using agent::BufferedReader;
using agent::Clock;
using agent::PipeStream;

struct Parsed {
  bool success = false;
  std::string message, summary;
  std::string display_name, user, password;
  std::string session_id, tenant_id;
  std::vector<agent::Challenge> challenges;
  std::string bytes;  // the reply as it came
};

int Usage() {
  std::fprintf(stderr,
               "usage: logon_pipe_client [--pipe P] [--wait S] STEP...\n"
               "  steps: init USER | answer CODE SESSION MECH ANSWER | trade USER PASSWORD |\n"
               "         log TEXT | raw HEX | read | new\n"
               "  @s: the last SessionId; @mC.M: mechanism M of challenge C of the last reply\n");
  return 2;
}

class Client {
 public:
  Client(std::string pipe, int wait_seconds) : pipe_(std::move(pipe)), wait_(wait_seconds) {}

  bool Connect() {
    stream_.reset();
    reader_.reset();
    auto name = core::Utf8ToUtf16Z(pipe_);
    if (!name.ok()) return false;
    auto deadline = Clock::now() + std::chrono::seconds(wait_);
    for (;;) {
      HANDLE h = CreateFileW(name->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        auto stream = PipeStream::Wrap(h, pipe_);
        if (!stream.ok()) return false;
        stream_ = std::move(*stream);
        reader_ = std::make_unique<BufferedReader>(*stream_);
        return true;
      }
      if (GetLastError() != ERROR_PIPE_BUSY || Clock::now() > deadline) {
        std::fprintf(stderr, "logon_pipe_client: cannot open %s: error %u\n", pipe_.c_str(),
                     static_cast<unsigned>(GetLastError()));
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void Send(const std::string& bytes) {
    if (stream_) (void)stream_->Write(bytes.data(), bytes.size());
  }

  // Reads and prints one reply.
  void Read() {
    if (!stream_) {
      std::printf("closed\n");
      return;
    }
    stream_->SetReadDeadline(Clock::now() + std::chrono::seconds(wait_));
    Parsed p;
    core::Status st = ReadReply(p);
    if (!st.ok()) {
      std::printf("%s\n", st.error().Is(agent::ErrTimeout) ? "no reply" : "closed");
      std::fflush(stdout);
      return;
    }
    Print(p);
    if (!p.session_id.empty()) last_session_ = p.session_id;
    if (!p.challenges.empty()) last_challenges_ = p.challenges;
  }

  // "@s" and "@mC.M" replaced; anything else as it is.
  std::string Expand(const std::string& arg) const {
    if (arg == "@s") return last_session_;
    unsigned c = 0, m = 0;
    char tail = 0;
    if (std::sscanf(arg.c_str(), "@m%u.%u%c", &c, &m, &tail) == 2 && c < last_challenges_.size() &&
        m < last_challenges_[c].Mechanisms.size()) {
      return last_challenges_[c].Mechanisms[m].MechanismId;
    }
    return arg;
  }

 private:
  core::Result<std::string> Line(Parsed& p) {
    ASSIGN_OR_RETURN(std::string text, reader_->ReadLine(agent::kMaxFieldLine));
    p.bytes += text + "\n";
    return text;
  }
  core::Result<uint8_t> Byte(Parsed& p) {
    ASSIGN_OR_RETURN(uint8_t b, reader_->ReadByte());
    p.bytes.push_back(static_cast<char>(b));
    return b;
  }

  core::Status ReadReply(Parsed& p) {
    ASSIGN_OR_RETURN(uint8_t success, Byte(p));
    p.success = success == 1;
    ASSIGN_OR_RETURN(p.message, Line(p));
    ASSIGN_OR_RETURN(p.summary, Line(p));
    if (p.summary == "LoginSuccess") {
      ASSIGN_OR_RETURN(p.display_name, Line(p));
      ASSIGN_OR_RETURN(p.user, Line(p));
      ASSIGN_OR_RETURN(p.password, Line(p));
      return core::Ok();
    }
    ASSIGN_OR_RETURN(p.session_id, Line(p));
    ASSIGN_OR_RETURN(p.tenant_id, Line(p));
    ASSIGN_OR_RETURN(uint8_t count, Byte(p));
    for (uint8_t c = 0; c < count; ++c) {
      agent::Challenge challenge;
      ASSIGN_OR_RETURN(uint8_t mechanisms, Byte(p));
      for (uint8_t m = 0; m < mechanisms; ++m) {
        agent::ChallengeMechanism mech;
        ASSIGN_OR_RETURN(mech.Name, Line(p));
        ASSIGN_OR_RETURN(mech.PromptSelectMech, Line(p));
        ASSIGN_OR_RETURN(mech.PromptMechChosen, Line(p));
        ASSIGN_OR_RETURN(mech.AnswerType, Line(p));
        ASSIGN_OR_RETURN(mech.MechanismId, Line(p));
        challenge.Mechanisms.push_back(std::move(mech));
      }
      p.challenges.push_back(std::move(challenge));
    }
    return core::Ok();
  }

  static void Print(const Parsed& p) {
    std::string hex;
    for (unsigned char c : p.bytes) hex += core::Format("%02X", c);
    std::printf("bytes=%s\n", hex.c_str());
    std::printf("success=%d\nMessage=%s\nSummary=%s\n", p.success ? 1 : 0, p.message.c_str(),
                p.summary.c_str());
    if (p.summary == "LoginSuccess") {
      std::printf("DisplayName=%s\nUser=%s\nPassword=%s\n", p.display_name.c_str(), p.user.c_str(),
                  p.password.c_str());
    } else {
      std::printf("SessionId=%s\nTenantId=%s\nchallenges=%zu\n", p.session_id.c_str(),
                  p.tenant_id.c_str(), p.challenges.size());
      for (size_t c = 0; c < p.challenges.size(); ++c) {
        const auto& mechs = p.challenges[c].Mechanisms;
        std::printf("challenge.%zu.mechanisms=%zu\n", c, mechs.size());
        for (size_t m = 0; m < mechs.size(); ++m) {
          const char* fields[][2] = {{"Name", mechs[m].Name.c_str()},
                                     {"PromptSelectMech", mechs[m].PromptSelectMech.c_str()},
                                     {"PromptMechChosen", mechs[m].PromptMechChosen.c_str()},
                                     {"AnswerType", mechs[m].AnswerType.c_str()},
                                     {"MechanismId", mechs[m].MechanismId.c_str()}};
          for (const auto& f : fields) std::printf("challenge.%zu.%zu.%s=%s\n", c, m, f[0], f[1]);
        }
      }
    }
    std::fflush(stdout);
  }

  std::string pipe_;
  int wait_;
  std::unique_ptr<PipeStream> stream_;
  std::unique_ptr<BufferedReader> reader_;
  std::string last_session_;
  std::vector<agent::Challenge> last_challenges_;
};

bool ParseHex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    std::string pair = hex.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string pipe = agent::LogonPipePath(cli::OstrelServiceName());
  int wait = 5;
  size_t i = 0;
  while (i + 1 < args.size() && (args[i] == "--pipe" || args[i] == "--wait")) {
    if (args[i] == "--pipe") {
      pipe = args[i + 1];
    } else {
      wait = std::atoi(args[i + 1].c_str());
      if (wait <= 0) return Usage();
    }
    i += 2;
  }
  if (i >= args.size()) return Usage();
  // Checked whole before anything is sent.
  const std::pair<const char*, size_t> arity[] = {
      {"init", 1}, {"answer", 4}, {"trade", 2}, {"log", 1}, {"raw", 1}, {"read", 0}, {"new", 0}};
  for (size_t j = i; j < args.size();) {
    size_t n = SIZE_MAX;
    for (const auto& [name, count] : arity) {
      if (args[j] == name) n = count;
    }
    if (n == SIZE_MAX || j + n >= args.size()) return Usage();
    if (args[j] == "answer") {
      char* end = nullptr;
      long code = std::strtol(args[j + 1].c_str(), &end, 10);
      if (*end != '\0' || args[j + 1].empty() || code < -128 || code > 255) return Usage();
    }
    j += n + 1;
  }
  Client client(pipe, wait);
  if (!client.Connect()) return 1;
  for (; i < args.size();) {
    const std::string& step = args[i];
    auto arg = [&](size_t k) { return client.Expand(args[i + 1 + k]); };
    if (step == "init") {
      client.Send(agent::EncodeInitAuthRequest(arg(0)));
      client.Read();
      i += 2;
    } else if (step == "answer") {
      int code = std::atoi(args[i + 1].c_str());
      client.Send(
          agent::EncodeChallengeResponseRequest(static_cast<int8_t>(code), arg(1), arg(2), arg(3)));
      client.Read();
      i += 5;
    } else if (step == "trade") {
      client.Send(agent::EncodeMagicPasswordTradeRequest(arg(0), arg(1)));
      client.Read();
      i += 3;
    } else if (step == "log") {
      client.Send(agent::EncodeLogRequest(arg(0)));
      i += 2;
    } else if (step == "raw") {
      std::string bytes;
      if (!ParseHex(args[i + 1], &bytes)) return Usage();
      client.Send(bytes);
      i += 2;
    } else if (step == "read") {
      client.Read();
      i += 1;
    } else {  // new
      if (!client.Connect()) return 1;
      i += 1;
    }
  }
  return 0;
}
