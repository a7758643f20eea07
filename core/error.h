// Error values: what every fallible function returns instead of throwing.
//
// An Error is immutable and cheap to copy. It carries its text and, where callers need them,
// its kind (a Windows code, an HTTP status, a CLI error number and namespace) and a wrapped
// cause. Sentinel errors (ErrSettingNotFound and the like) have an identity of their own:
// copies and derived errors keep it, so `err.Is(ErrSettingNotFound)` or `err == ...` tells
// them apart from every other failure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace core {

struct CliCode {
  int number = 0;
  std::string ns;  // the error's namespace
  friend bool operator==(const CliCode&, const CliCode&) = default;
};

class Error {
 public:
  explicit Error(std::string text);

  // A sentinel: an error whose identity stays with every copy and derived error.
  static Error Sentinel(std::string text);
  // An error carrying a Windows error code.
  static Error Windows(uint32_t code, std::string text);
  // An error carrying an HTTP status.
  static Error Http(int status, std::string text);

  // A new error with `text` whose cause is this error (Go's "%w").
  Error Wrap(std::string text) const;

  // Copies of this error (same identity) with one more attribute set.
  Error WithText(std::string text) const;
  Error WithWindowsCode(uint32_t code) const;
  Error WithHttpStatus(int status) const;
  Error WithCli(CliCode code) const;
  Error WithCause(const Error& cause) const;

  const std::string& text() const { return data_->text; }
  const std::optional<uint32_t>& windows_code() const { return data_->windows_code; }
  const std::optional<int>& http_status() const { return data_->http_status; }
  const std::optional<CliCode>& cli() const { return data_->cli; }
  // The wrapped cause, or null.
  const Error* cause() const { return data_->cause.get(); }

  // The first Windows code / HTTP status found on this error or its causes.
  std::optional<uint32_t> FindWindowsCode() const;
  std::optional<int> FindHttpStatus() const;

  // True when this error or one of its causes has the identity of `target`.
  bool Is(const Error& target) const;

  // Same identity: a sentinel equals its copies and derived errors.
  friend bool operator==(const Error& a, const Error& b) { return a.identity_ == b.identity_; }

 private:
  struct Data {
    std::string text;
    std::optional<uint32_t> windows_code;
    std::optional<int> http_status;
    std::optional<CliCode> cli;
    std::shared_ptr<const Error> cause;
  };
  Error(std::shared_ptr<const Data> data, const void* identity)
      : data_(std::move(data)), identity_(identity) {}
  Error Derive(const std::function<void(Data&)>& change) const;

  std::shared_ptr<const Data> data_;
  const void* identity_;
};

}  // namespace core
