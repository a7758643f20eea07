#include "platform/config/config.h"

#include "platform/brand/brand.h"

namespace config {
namespace {

std::string Phrase(std::string_view suffix) {
  std::string s(brand::COMPANY);
  s += suffix;
  return s;
}

}  // namespace

const std::string& MARVALEN_AGENT_CLIENT() {
  static const std::string phrase = Phrase(" agent");
  return phrase;
}

const std::string& MARVALEN_AGENT_AUTHENTICATION() {
  static const std::string phrase = Phrase(" Agent Authentication");
  return phrase;
}

const std::string& MARVALEN_IDENTITY_PLATFORM() {
  static const std::string phrase = Phrase(" identity platform");
  return phrase;
}

}  // namespace config
