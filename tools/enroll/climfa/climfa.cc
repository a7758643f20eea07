#include "tools/enroll/climfa/climfa.h"

#include <charconv>
#include <condition_variable>
#include <thread>

#include "cli/io/io.h"
#include "core/format.h"
#include "platform/logging/logging.h"
#include "rest/mfa_records.h"
#include "settings/duration.h"

namespace climfa {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::seconds(1);
constexpr auto kPollTimeout = std::chrono::seconds(300);
constexpr char kMechanismReset[] = "RESET";
constexpr char kOobSuffix[] = ". After that, please press <enter> to finish authentication";

bool Served(const rest::ChallengeMechanism& m) {
  return m.AnswerType == rest::kAnswerTypeText || m.AnswerType == rest::kAnswerTypeStartOob ||
         m.AnswerType == rest::kAnswerTypeStartTextOob;
}

std::string Trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  size_t start = s.find_first_not_of(blanks);
  if (start == std::string_view::npos) return "";
  size_t end = s.find_last_not_of(blanks);
  return std::string(s.substr(start, end - start + 1));
}

// A whole number as Go's Atoi reads it (an optional sign, then digits), or none.
std::optional<long long> WholeNumber(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty() || digits[0] == '-' || digits[0] == '+') {
    if (!text.empty() && text[0] == '-') {
      long long v = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec == std::errc() && p == text.data() + text.size()) return v;
    }
    return std::nullopt;
  }
  long long v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The outcome of one advance of the out-of-band road.
AdvanceAuthResult OobOutcome(const mfa::CloudAuthStatus& st) {
  if (st.Error) return AdvanceAuthResult{false, st.Error, st};
  switch (st.Status) {
    case mfa::CLOUD_AUTH_SUCCESS:
      return AdvanceAuthResult{false, std::nullopt, st};
    case mfa::CLOUD_AUTH_CONTINUE:
      return AdvanceAuthResult{true, std::nullopt, st};
    default:
      return AdvanceAuthResult{false, DEFAULT_OOB_ERROR, st};
  }
}

// Sleeps `d`, or less when `cancel` is set meanwhile.
void SleepUnlessCancelled(std::chrono::nanoseconds d, const std::stop_token& cancel) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, cancel, d, [] { return false; });
}

}  // namespace

core::Error timeoutError(std::string msg) { return ErrTimeout.Wrap(std::move(msg)); }

std::string PromptText(const rest::ChallengeMechanism& mechanism, const std::string& suffix) {
  std::string text = mechanism.PromptMechChosen;
  size_t end = text.find_last_not_of(" :.");
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text + suffix + ": ";
}

// ---- the console's answerer ----

userprompt::PromptInterface& StdAuthAnswerer::Prompter() {
  return testPrompt != nullptr ? *testPrompt : userprompt::DEFAULT_PROMPT();
}
std::ostream& StdAuthAnswerer::Out() { return testStdOut != nullptr ? *testStdOut : io::Out(); }
std::ostream& StdAuthAnswerer::Err() { return testStdErr != nullptr ? *testStdErr : io::Err(); }
userprompt::BufferedReader& StdAuthAnswerer::In() {
  return testStdIn != nullptr ? *testStdIn : userprompt::SharedStdin();
}

core::Result<int> StdAuthAnswerer::ChooseAuthMechanism(
    const std::vector<rest::ChallengeMechanism>& mechanisms) {
  for (;;) {
    std::string menu = "[Available mechanisms]\n";
    for (size_t i = 0; i < mechanisms.size(); ++i) {
      menu += core::Format("%d - %s\n", i + 1, mechanisms[i].PromptSelectMech);
    }
    menu += "Please select a mechanism [1]: ";
    Out() << menu << std::flush;
    core::Result<std::string> line = In().ReadString('\n');
    if (!line.ok()) {
      logging::Errorf("Could not read mechanism choice: %v", line.error());
      return errReadMechanismChoice;
    }
    std::string choice = Trim(*line);
    if (choice.empty()) return 0;
    std::optional<long long> n = WholeNumber(choice);
    if (n && *n >= 1 && *n <= static_cast<long long>(mechanisms.size())) {
      return static_cast<int>(*n - 1);
    }
    Err() << "Invalid choice\n" << std::flush;
  }
}

core::Result<common::SecretStringData> StdAuthAnswerer::GetTextAnswer(
    const rest::ChallengeMechanism& mechanism) {
  if (mechanism.Name == kMechanismReset) return errPasswordResetNotSupported;
  return Prompter().ForPassword(false, PromptText(mechanism, ""));
}

void StdAuthAnswerer::GetTextOOBAnswer(const rest::ChallengeMechanism& mechanism,
                                       std::stop_token cancel, std::latch* done,
                                       OneSlot<TextAnswer>* answers) {
  struct Done {
    std::latch* latch;
    ~Done() {
      if (latch != nullptr) latch->count_down();
    }
  } mark{done};
  // Returns only when the user presses Enter (or the input fails).
  core::Result<common::SecretStringData> answer =
      Prompter().ForPassword(false, PromptText(mechanism, kOobSuffix));
  if (cancel.stop_requested()) {
    logging::Infof("Discarding answer since OOB process has already completed");
    return;
  }
  if (!answer.ok()) {
    answers->Offer(TextAnswer{common::SecretStringData(), answer.error()});
  } else if (!answer->ClearText().empty()) {
    answers->Offer(TextAnswer{*answer, std::nullopt});
  } else {
    logging::Infof("Only enter pressed, pretending nothing entered");
  }
}

void StdAuthAnswerer::NotifyOOBInProgress(const rest::ChallengeMechanism& mechanism) {
  Out() << mechanism.PromptMechChosen << "\n" << std::flush;
}

PollTiming StdAuthAnswerer::PollSettings() { return PollTiming{kPollInterval, kPollTimeout}; }

// ---- the flow ----

void oobPoll(mfa::CloudAuthMfaInterface& session, mfa::MfaPackage* package,
             const rest::ChallengeMechanism& mechanism, PollTiming settings, std::stop_token cancel,
             std::latch* done, OneSlot<AdvanceAuthResult>* results) {
  struct Done {
    std::latch* latch;
    ~Done() {
      if (latch != nullptr) latch->count_down();
    }
  } mark{done};
  if (cancel.stop_requested()) return;
  mfa::CloudAuthStatus st = session.AdvanceAuthentication(
      package, mechanism.MechanismId, mfa::MfaActionStartOOB, common::SecretStringData());
  if (st.Error || st.Status != mfa::CLOUD_AUTH_PENDING) {
    results->Offer(OobOutcome(st));
    return;
  }
  const Clock::time_point start = Clock::now();
  for (;;) {
    if (Clock::now() - start > settings.timeout) {
      results->Offer(
          AdvanceAuthResult{false,
                            timeoutError("Failed to authenticate within timeout of " +
                                         settings::FormatDuration(settings.timeout)),
                            mfa::CloudAuthStatus{mfa::CLOUD_AUTH_PENDING, std::nullopt}});
      return;
    }
    if (cancel.stop_requested()) return;
    st = session.AdvanceAuthentication(package, mechanism.MechanismId, mfa::MfaActionPoll,
                                       common::SecretStringData());
    if (st.Error || st.Status != mfa::CLOUD_AUTH_PENDING) {
      results->Offer(OobOutcome(st));
      return;
    }
    SleepUnlessCancelled(settings.interval, cancel);
  }
}

AdvanceAuthResult CliMfa::sendTextAnswer(mfa::MfaPackage* package,
                                         const rest::ChallengeMechanism& mechanism,
                                         const common::SecretStringData& answer) {
  mfa::CloudAuthStatus st =
      mfaLib->AdvanceAuthentication(package, mechanism.MechanismId, mfa::MfaActionAnswer, answer);
  if (st.Error) return AdvanceAuthResult{false, st.Error, st};
  if (st.Status == mfa::CLOUD_AUTH_SUCCESS) return AdvanceAuthResult{false, std::nullopt, st};
  if (st.Status == mfa::CLOUD_AUTH_CONTINUE) return AdvanceAuthResult{true, std::nullopt, st};
  return AdvanceAuthResult{false, core::Error("Failed to authenticate using provided answer"), st};
}

AdvanceAuthResult CliMfa::race(mfa::MfaPackage* package, const rest::ChallengeMechanism& mechanism,
                               AuthAnswerer& answerer) {
  PollTiming settings = answerer.PollSettings();
  Notifier notifier;
  OneSlot<TextAnswer> texts(notifier);
  OneSlot<AdvanceAuthResult> results(notifier);
  std::stop_source cancel;
  std::latch both(2);
  std::jthread prompt(
      [&] { answerer.GetTextOOBAnswer(mechanism, cancel.get_token(), &both, &texts); });
  std::jthread poll(
      [&] { oobPoll(*mfaLib, package, mechanism, settings, cancel.get_token(), &both, &results); });
  bool typed_first;
  {
    std::unique_lock lock(notifier.mu);
    notifier.cv.wait(lock, [&] { return texts.HasLocked() || results.HasLocked(); });
    typed_first = !results.HasLocked();
  }
  if (typed_first) {
    logging::Debugf("advanceAllAuth(): Got user input first");
    cancel.request_stop();
    logging::Debugf("advanceAllAuth(): Waiting on OOB process to halt");
    both.wait();
    logging::Debugf("advanceAllAuth(): Finished waiting on OOB process");
    // The poll may have been answered while the typed answer came in: an approval (or a next
    // challenge) already moved the session on, and the typed answer would only fail it.
    std::optional<AdvanceAuthResult> polled = results.Take();
    if (polled && !polled->Err &&
        (polled->KeepGoing || polled->Status.Status == mfa::CLOUD_AUTH_SUCCESS)) {
      logging::Infof(
          "advanceAllAuth(): The out-of-band mechanism passed meanwhile; the typed "
          "answer is not sent");
      return *polled;
    }
    TextAnswer text = *texts.Take();
    if (text.Err) return AdvanceAuthResult{false, text.Err, {}};
    return sendTextAnswer(package, mechanism, text.Answer);
  }
  logging::Debugf("advanceAllAuth(): OOB process finished first");
  cancel.request_stop();
  logging::Debugf("advanceAllAuth(): Waiting on user input prompt to halt");
  both.wait();
  logging::Debugf("advanceAllAuth(): Finished waiting on user input prompt");
  return *results.Take();
}

core::Result<std::shared_ptr<rest::CloudClient>> CliMfa::advanceCliAuth(mfa::MfaPackage* package,
                                                                        AuthAnswerer* answerer) {
  if (mfaLib == nullptr || answerer == nullptr || package == nullptr) {
    return core::Error("Invalid MFA authentication data");
  }
  for (;;) {
    std::vector<rest::ChallengeMechanism> mechanisms;
    if (package->challengeIdx >= 0 &&
        static_cast<size_t>(package->challengeIdx) < package->challenges.size()) {
      for (const auto& m : package->challenges[package->challengeIdx]) {
        if (Served(m)) mechanisms.push_back(m);
      }
    }
    core::Result<int> chosen = [&]() -> core::Result<int> {
      if (mechanisms.empty()) {
        return core::Error("No supported authentication mechanisms were provided");
      }
      if (mechanisms.size() == 1) return 0;
      ASSIGN_OR_RETURN(int index, answerer->ChooseAuthMechanism(mechanisms));
      if (index < 0 || static_cast<size_t>(index) >= mechanisms.size()) {
        return core::Error("Invalid mechanism choice");
      }
      return index;
    }();
    if (!chosen.ok()) {
      logging::Errorf("Mechanism choice failed: %v", chosen.error());
      return core::Error("Failed to get mechanism choice");
    }
    const rest::ChallengeMechanism mechanism = mechanisms[*chosen];
    AdvanceAuthResult result;
    if (mechanism.AnswerType == rest::kAnswerTypeText) {
      core::Result<common::SecretStringData> answer = answerer->GetTextAnswer(mechanism);
      if (!answer.ok()) return answer.error();
      result = sendTextAnswer(package, mechanism, *answer);
    } else if (mechanism.AnswerType == rest::kAnswerTypeStartOob) {
      PollTiming settings = answerer->PollSettings();
      answerer->NotifyOOBInProgress(mechanism);
      Notifier notifier;
      OneSlot<AdvanceAuthResult> results(notifier);
      std::jthread poll([&] {
        oobPoll(*mfaLib, package, mechanism, settings, std::stop_token(), nullptr, &results);
      });
      result = results.Wait();
    } else {
      result = race(package, mechanism, *answerer);
    }
    if (result.Err) return *result.Err;
    if (result.KeepGoing) continue;
    if (result.Status.Status == mfa::CLOUD_AUTH_SUCCESS) return mfaLib->GetMfaClient();
    return core::Error("Failed inside advanceCliAuth");
  }
}

core::Result<std::shared_ptr<rest::CloudClient>> CliMfa::DoCliMfa(
    const std::string& user, std::shared_ptr<rest::CloudClient> client) {
  StdAuthAnswerer answerer;
  return DoCliMfa(user, std::move(client), answerer);
}

core::Result<std::shared_ptr<rest::CloudClient>> CliMfa::DoCliMfa(
    const std::string& user, std::shared_ptr<rest::CloudClient> client, AuthAnswerer& answerer) {
  if (mfaLib == nullptr) mfaLib = std::make_shared<mfa::CloudAuthMfa>();
  logging::Debugf("Inside startCliMfa: username %v.", user);
  std::shared_ptr<mfa::MfaPackage> package;
  mfa::CloudAuthStatus status;
  std::optional<core::Error> err;
  if (mfaLib == nullptr) {
    logging::Errorf("Error in init startCliMfa");
    err = core::Error("Internal error");
  } else {
    std::tie(package, status) = mfaLib->StartCliMfa(user, client);
    err = status.Error;
    if (client == nullptr || package == nullptr || err ||
        (status.Status != mfa::CLOUD_AUTH_SUCCESS && status.Status != mfa::CLOUD_AUTH_CONTINUE)) {
      logging::Errorf("Error in startCliMfa: %v", err ? err->text() : std::string("<nil>"));
      if (package != nullptr && !err) err = core::Error("Failed inside startCliMfa");
    }
  }
  std::shared_ptr<rest::CloudClient> current = mfaLib ? mfaLib->GetMfaClient() : nullptr;
  logging::Debugf("MFA handle: %p, MFA package: %v, status: %v",
                  static_cast<const void*>(mfaLib.get()),
                  package ? mfa::FormatValue(*package) : std::string("<nil>"), status);
  if (current == nullptr || package == nullptr) return core::Error("Error getting start CLI MFA");
  if (err) return *err;
  if (status.Status == mfa::CLOUD_AUTH_SUCCESS) return current;
  return advanceCliAuth(package.get(), &answerer);
}

}  // namespace climfa
