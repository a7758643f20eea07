// The console multi-factor driver: it starts the session of package mfa for a user, then,
// challenge after challenge, offers the mechanisms a console can serve, reads a typed answer
// without echo or waits for an out-of-band confirmation (a mechanism that takes both races a
// prompt against a poll of the cloud), and hands back the cloud client that now carries the
// authenticated web session. All console interaction goes through one AuthAnswerer.
//
//   climfa::CliMfa driver;
//   ASSIGN_OR_RETURN(auto client, driver.DoCliMfa("admin@tenant", anonymous_client));
//   client->Unenroll(...);  // through the session's own client
#pragma once

#include <chrono>
#include <condition_variable>
#include <istream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/common/secret.h"
#include "rest/cloudclient_interface.h"
#include "tools/enroll/mfa/mfa.h"
#include "userprompt/userprompt.h"

namespace climfa {

inline const core::Error DEFAULT_OOB_ERROR =
    core::Error::Sentinel("Failed to authenticate using out of bounds mechanism");
inline const core::Error errReadMechanismChoice =
    core::Error::Sentinel("Could not read mechanism choice");
inline const core::Error errPasswordResetNotSupported = core::Error::Sentinel(
    "The password of the Marvalen Directory user account has expired and cannot be changed "
    "here. Please use the Marvalen User Portal to change the password, then try again.");

// What every time-out error is (err.Is(ErrTimeout)); timeoutError gives one with its text.
inline const core::Error ErrTimeout = core::Error::Sentinel("timeout");
core::Error timeoutError(std::string msg);

// What the prompt task delivers.
struct TextAnswer {
  common::SecretStringData Answer;
  std::optional<core::Error> Err;
};

// The outcome of one mechanism.
struct AdvanceAuthResult {
  bool KeepGoing = false;  // another challenge follows
  std::optional<core::Error> Err;
  mfa::CloudAuthStatus Status;
};

// A queue of one slot that a task delivers into without ever blocking; the race waits on the
// Notifier that two of them share.
struct Notifier {
  std::mutex mu;
  std::condition_variable cv;
};
template <typename T>
class OneSlot {
 public:
  explicit OneSlot(Notifier& notifier) : n_(notifier) {}
  // False when the slot is full already (the value is dropped).
  bool Offer(T value) {
    {
      std::lock_guard lock(n_.mu);
      if (value_) return false;
      value_ = std::move(value);
    }
    n_.cv.notify_all();
    return true;
  }
  std::optional<T> Take() {
    std::lock_guard lock(n_.mu);
    return std::exchange(value_, std::nullopt);
  }
  // Waits for a value and takes it.
  T Wait() {
    std::unique_lock lock(n_.mu);
    n_.cv.wait(lock, [&] { return value_.has_value(); });
    return *std::exchange(value_, std::nullopt);
  }
  bool HasLocked() const { return value_.has_value(); }

 private:
  Notifier& n_;
  std::optional<T> value_;  // guarded by n_.mu
};

struct PollTiming {
  std::chrono::nanoseconds interval;
  std::chrono::nanoseconds timeout;
};

class AuthAnswerer {
 public:
  virtual ~AuthAnswerer() = default;
  // An index into `mechanisms`.
  virtual core::Result<int> ChooseAuthMechanism(
      const std::vector<rest::ChallengeMechanism>& mechanisms) = 0;
  virtual core::Result<common::SecretStringData> GetTextAnswer(
      const rest::ChallengeMechanism& mechanism) = 0;
  // Runs as a task of its own; counts `done` down on every way out, and delivers at most once.
  virtual void GetTextOOBAnswer(const rest::ChallengeMechanism& mechanism, std::stop_token cancel,
                                std::latch* done, OneSlot<TextAnswer>* answers) = 0;
  virtual void NotifyOOBInProgress(const rest::ChallengeMechanism& mechanism) = 0;
  virtual PollTiming PollSettings() = 0;
};

// The console's answerer. Each empty field means the console's own: the default prompter,
// standard error, the shared reader of standard input, standard output.
class StdAuthAnswerer : public AuthAnswerer {
 public:
  userprompt::PromptInterface* testPrompt = nullptr;
  std::ostream* testStdErr = nullptr;
  userprompt::BufferedReader* testStdIn = nullptr;
  std::ostream* testStdOut = nullptr;

  core::Result<int> ChooseAuthMechanism(
      const std::vector<rest::ChallengeMechanism>& mechanisms) override;
  core::Result<common::SecretStringData> GetTextAnswer(
      const rest::ChallengeMechanism& mechanism) override;
  void GetTextOOBAnswer(const rest::ChallengeMechanism& mechanism, std::stop_token cancel,
                        std::latch* done, OneSlot<TextAnswer>* answers) override;
  void NotifyOOBInProgress(const rest::ChallengeMechanism& mechanism) override;
  // A poll every second, for at most 300 seconds.
  PollTiming PollSettings() override;

 private:
  userprompt::PromptInterface& Prompter();
  std::ostream& Out();
  std::ostream& Err();
  userprompt::BufferedReader& In();
};

// The prompt of a mechanism: its PromptMechChosen without trailing blanks, ":" and ".", then
// `suffix`, then ": ".
std::string PromptText(const rest::ChallengeMechanism& mechanism, const std::string& suffix);

class CliMfa {
 public:
  // Null at the start of DoCliMfa: a new mfa::CloudAuthMfa goes there.
  std::shared_ptr<mfa::CloudAuthMfaInterface> mfaLib;

  // Authenticates `user` through `client` (an anonymous client) at the console; the session's
  // current client (after a host redirect, the one for the new host) on success.
  core::Result<std::shared_ptr<rest::CloudClient>> DoCliMfa(
      const std::string& user, std::shared_ptr<rest::CloudClient> client);
  // The same with another answerer (tests, or a tool with its own console).
  core::Result<std::shared_ptr<rest::CloudClient>> DoCliMfa(
      const std::string& user, std::shared_ptr<rest::CloudClient> client, AuthAnswerer& answerer);

 private:
  core::Result<std::shared_ptr<rest::CloudClient>> advanceCliAuth(mfa::MfaPackage* package,
                                                                  AuthAnswerer* answerer);
  AdvanceAuthResult sendTextAnswer(mfa::MfaPackage* package,
                                   const rest::ChallengeMechanism& mechanism,
                                   const common::SecretStringData& answer);
  AdvanceAuthResult race(mfa::MfaPackage* package, const rest::ChallengeMechanism& mechanism,
                         AuthAnswerer& answerer);
};

// The out-of-band poll: StartOOB, then Poll every interval while pending, until the time-out.
// Counts `done` down (when given) on every way out; delivers at most one result, none when
// `cancel` is set before it has one.
void oobPoll(mfa::CloudAuthMfaInterface& session, mfa::MfaPackage* package,
             const rest::ChallengeMechanism& mechanism, PollTiming settings, std::stop_token cancel,
             std::latch* done, OneSlot<AdvanceAuthResult>* results);

}  // namespace climfa
