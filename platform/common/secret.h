// Secret text: prints as "******" wherever it is formatted or logged; only ClearText gives the
// secret itself.
#pragma once

#include <ostream>
#include <string>
#include <utility>

namespace common {

class SecretString {
 public:
  virtual ~SecretString() = default;
  virtual std::string ClearText() const = 0;
  // Always "******", for an empty secret too.
  virtual std::string String() const { return "******"; }
};

class SecretStringData : public SecretString {
 public:
  SecretStringData() = default;
  // Implicit, so that a secret can be made directly from a text wherever one is expected.
  SecretStringData(std::string cleartext) : cleartext(std::move(cleartext)) {}
  SecretStringData(const char* cleartext) : cleartext(cleartext) {}

  std::string ClearText() const override { return cleartext; }
  bool empty() const { return cleartext.empty(); }

  friend bool operator==(const SecretStringData& a, const SecretStringData& b) {
    return a.cleartext == b.cleartext;
  }

  std::string cleartext;
};

// core::Format prints a secret through these ("%v", "%s"), and so does an ostream (test
// failure messages included).
inline std::string FormatValue(const SecretString& s) { return s.String(); }
inline std::string FormatValue(const SecretStringData& s) { return s.String(); }
inline std::ostream& operator<<(std::ostream& os, const SecretString& s) {
  return os << s.String();
}
// gtest prints values with PrintTo when it is there; keep secrets out of failure messages.
inline void PrintTo(const SecretStringData& s, std::ostream* os) { *os << s.String(); }

}  // namespace common
