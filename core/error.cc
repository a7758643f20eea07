#include "core/error.h"

namespace core {

Error::Error(std::string text) {
  auto data = std::make_shared<Data>();
  data->text = std::move(text);
  identity_ = data.get();
  data_ = std::move(data);
}

Error Error::Sentinel(std::string text) { return Error(std::move(text)); }

Error Error::Windows(uint32_t code, std::string text) {
  return Error(std::move(text)).WithWindowsCode(code);
}

Error Error::Http(int status, std::string text) {
  return Error(std::move(text)).WithHttpStatus(status);
}

Error Error::Derive(const std::function<void(Data&)>& change) const {
  auto data = std::make_shared<Data>(*data_);
  change(*data);
  return Error(std::move(data), identity_);
}

Error Error::Wrap(std::string text) const {
  Error wrapped(std::move(text));
  return wrapped.WithCause(*this);
}

Error Error::WithText(std::string text) const {
  return Derive([&](Data& d) { d.text = std::move(text); });
}
Error Error::WithWindowsCode(uint32_t code) const {
  return Derive([&](Data& d) { d.windows_code = code; });
}
Error Error::WithHttpStatus(int status) const {
  return Derive([&](Data& d) { d.http_status = status; });
}
Error Error::WithCli(CliCode code) const {
  return Derive([&](Data& d) { d.cli = std::move(code); });
}
Error Error::WithCause(const Error& cause) const {
  return Derive([&](Data& d) { d.cause = std::make_shared<const Error>(cause); });
}

std::optional<uint32_t> Error::FindWindowsCode() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->windows_code()) return e->windows_code();
  }
  return std::nullopt;
}

std::optional<int> Error::FindHttpStatus() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->http_status()) return e->http_status();
  }
  return std::nullopt;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->identity_ == target.identity_) return true;
  }
  return false;
}

}  // namespace core
