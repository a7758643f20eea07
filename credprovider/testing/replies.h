// Replies of the logon pipe as the service writes them, for scripts and byte tables.
#pragma once

#include <string>
#include <vector>

namespace credprovider::testing {

struct Mech {
  std::string name, select, chosen, answer_type, id;
};

inline std::string Ln(const std::string& s) { return s + "\n"; }

inline std::string FailureReply(const std::string& message) {
  return std::string(1, '\0') + Ln(message) + Ln("") + Ln("") + Ln("") + std::string(1, '\0');
}

inline std::string ChallengeReply(const std::string& summary, const std::string& session,
                                  const std::vector<std::vector<Mech>>& challenges,
                                  const std::string& message = "") {
  std::string out = std::string(1, '\1') + Ln(message) + Ln(summary) + Ln(session) + Ln("tenant");
  out.push_back(static_cast<char>(challenges.size()));
  for (const auto& c : challenges) {
    out.push_back(static_cast<char>(c.size()));
    for (const auto& m : c) {
      out += Ln(m.name) + Ln(m.select) + Ln(m.chosen) + Ln(m.answer_type) + Ln(m.id);
    }
  }
  return out;
}

inline std::string LoginReply(const std::string& user, const std::string& password) {
  return std::string(1, '\1') + Ln("") + Ln("LoginSuccess") + Ln("") + Ln(user) + Ln(password);
}

}  // namespace credprovider::testing
