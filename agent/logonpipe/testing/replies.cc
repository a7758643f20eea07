#include "agent/logonpipe/testing/replies.h"

#include "core/format.h"

namespace agent::testing {

namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view b) : b_(b) {}
  bool done() const { return b_.empty(); }
  core::Result<uint8_t> Byte() {
    if (b_.empty()) return core::Error("missing byte");
    uint8_t v = static_cast<uint8_t>(b_[0]);
    b_.remove_prefix(1);
    return v;
  }
  core::Result<std::string> Line() {
    size_t lf = b_.find('\n');
    if (lf == std::string_view::npos) return core::Error("missing line feed");
    std::string text(b_.substr(0, lf));
    b_.remove_prefix(lf + 1);
    return text;
  }

 private:
  std::string_view b_;
};

core::Result<Reply> ParseOne(Cursor& c) {
  Reply r;
  ASSIGN_OR_RETURN(uint8_t success, c.Byte());
  if (success > 1) return core::Errorf("success byte %d", success);
  r.success = success == 1;
  ASSIGN_OR_RETURN(r.message, c.Line());
  ASSIGN_OR_RETURN(r.summary, c.Line());
  if (r.login()) {
    ASSIGN_OR_RETURN(r.display_name, c.Line());
    ASSIGN_OR_RETURN(r.user, c.Line());
    ASSIGN_OR_RETURN(r.password, c.Line());
  } else {
    ASSIGN_OR_RETURN(r.session_id, c.Line());
    ASSIGN_OR_RETURN(r.tenant_id, c.Line());
    ASSIGN_OR_RETURN(uint8_t count, c.Byte());
    for (int i = 0; i < count; ++i) {
      Challenge ch;
      ASSIGN_OR_RETURN(uint8_t m, c.Byte());
      for (int j = 0; j < m; ++j) {
        ChallengeMechanism mech;
        ASSIGN_OR_RETURN(mech.Name, c.Line());
        ASSIGN_OR_RETURN(mech.PromptSelectMech, c.Line());
        ASSIGN_OR_RETURN(mech.PromptMechChosen, c.Line());
        ASSIGN_OR_RETURN(mech.AnswerType, c.Line());
        ASSIGN_OR_RETURN(mech.MechanismId, c.Line());
        ch.Mechanisms.push_back(std::move(mech));
      }
      r.challenges.push_back(std::move(ch));
    }
  }
  if (!r.success && (r.login() || !r.summary.empty() || !r.session_id.empty() ||
                     !r.tenant_id.empty() || !r.challenges.empty())) {
    return core::Error("failure reply not in the failure shape");
  }
  return r;
}

}  // namespace

core::Result<std::vector<Reply>> ParseReplies(std::string_view bytes) {
  Cursor c(bytes);
  std::vector<Reply> replies;
  while (!c.done()) {
    auto r = ParseOne(c);
    if (!r.ok()) return r.error().Wrap(core::Format("reply %d: %v", replies.size() + 1, r.error()));
    replies.push_back(std::move(*r));
  }
  return replies;
}

}  // namespace agent::testing
