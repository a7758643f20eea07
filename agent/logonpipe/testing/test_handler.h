// A handler set for tests of the loop and the reply shapes: the three requests answered at once
// from the request's own fields, with what they received recorded.
//
// InitAuth, by the user name:
//   "fail:TEXT"      the failure reply with TEXT
//   "login:NAME"     the login form for NAME, empty display name and password
//   "local:NAME"     the password-only challenge for NAME
//   "lists:N:M"      a challenge with N challenges of M mechanisms each
//   "error"          no reply; the handler fails, which ends the connection
//   "silent"         no reply; the connection stays open
//   anything else    a cloud challenge whose SessionId is the name
// ChallengeResponse: "SimplePassword" gives the password-only answer; "fail" the failure reply
//   with the answer as its text; any other mechanism a challenge whose ClientMessage is the
//   action text and whose SessionId and mechanism are the request's.
// MagicPasswordTrade: no marker gives "Invalid OTP handshake"; else the login form for the user.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "agent/logonpipe/connection.h"

namespace agent::testing {

// What the handlers were sent, field by field; shared with the thread that runs the loop.
class Received {
 public:
  void Add(std::string field) {
    std::lock_guard lock(mu_);
    fields_.push_back(std::move(field));
  }
  std::vector<std::string> fields() const {
    std::lock_guard lock(mu_);
    return fields_;
  }
  // One request of id 1 to 3 reached its handler.
  void Request() {
    std::lock_guard lock(mu_);
    ++requests_;
  }
  int requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> fields_;
  int requests_ = 0;
};

class TestHandler : public connectionHandlerBase {
 public:
  TestHandler(std::unique_ptr<Stream> connection, Received* received,
              ReadDurationSource read_duration = ReadDurationSetting);

 private:
  core::Status InitAuth();
  core::Status ChallengeResponse();
  core::Status MagicPasswordTrade();
  void Record(const std::string& field);
  void Count();

  Received* received_;
};

// A challenge result with `challenges` challenges of `mechanisms` mechanisms each.
ChallengeResult MakeChallenge(std::string session_id, size_t challenges, size_t mechanisms);

}  // namespace agent::testing
