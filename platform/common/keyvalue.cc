#include "platform/common/keyvalue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "core/format.h"
#include "platform/common/native_path.h"

namespace common {
namespace {

// The blanks of the line formats: space, tab, line feed, form feed, carriage return.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A comment (begins with "#") or a line of one or more blanks.
bool IsIgnored(std::string_view line) {
  if (line.empty()) return false;
  if (line[0] == '#') return true;
  for (char c : line) {
    if (!IsBlank(c)) return false;
  }
  return true;
}

struct KeyValue {
  std::string_view key, value;
};

// Matches "^\s*([^\s=:]+)\s*[=:]\s*(.*\S)\s*$", where "." is anything but a line feed. The key
// can only end where a blank or a separator begins, and the value must run from the first to
// the last non-blank after the separator, so each part has one possible place.
std::optional<KeyValue> MatchKeyValue(std::string_view line) {
  size_t pos = 0;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  size_t key_start = pos;
  while (pos < line.size() && !IsBlank(line[pos]) && line[pos] != '=' && line[pos] != ':') ++pos;
  if (pos == key_start) return std::nullopt;
  std::string_view key = line.substr(key_start, pos - key_start);
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size() || (line[pos] != '=' && line[pos] != ':')) return std::nullopt;
  ++pos;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  size_t end = line.size();
  while (end > pos && IsBlank(line[end - 1])) --end;
  if (end == pos) return std::nullopt;
  std::string_view value = line.substr(pos, end - pos);
  if (value.find('\n') != std::string_view::npos) return std::nullopt;
  return KeyValue{key, value};
}

// Splits bytes into lines as they arrive: "\n" ends a line, a "\r" before it is dropped, and a
// last line without "\n" counts too.
class LineReader {
 public:
  explicit LineReader(std::string_view source) : source_(source) {}

  core::Status Feed(std::string_view data, std::vector<std::string>& lines) {
    while (!data.empty()) {
      size_t nl = data.find('\n');
      std::string_view piece = data.substr(0, nl);
      if (partial_.size() + piece.size() >= kMaxLineBytes) return TooLong();
      partial_.append(piece);
      if (nl == std::string_view::npos) break;
      EndLine(lines);
      data.remove_prefix(nl + 1);
    }
    return core::Ok();
  }

  void Finish(std::vector<std::string>& lines) {
    if (!partial_.empty()) EndLine(lines);
  }

 private:
  void EndLine(std::vector<std::string>& lines) {
    ++number_;
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    if (!IsIgnored(partial_)) lines.push_back(std::move(partial_));
    partial_.clear();
  }

  core::Error TooLong() const {
    return core::Errorf("Line %d of %s is too long: lines must be shorter than %d bytes",
                        number_ + 1, source_, kMaxLineBytes);
  }

  std::string_view source_;
  std::string partial_;
  int number_ = 0;
};

core::Result<std::map<std::string, std::string>> ParseLines(std::vector<std::string> lines,
                                                            const std::vector<std::string>& pairs) {
  lines.insert(lines.end(), pairs.begin(), pairs.end());
  std::map<std::string, std::string> table;
  for (const std::string& line : lines) {
    std::optional<KeyValue> kv = MatchKeyValue(line);
    if (!kv) return core::Errorf("Input should be in format <key>:<value>: [%s]", line);
    table[std::string(kv->key)] = std::string(kv->value);
  }
  return table;
}

// The words Windows uses for the failures a user meets when naming a file.
std::string OpenErrorText(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return "The system cannot find the file specified.";
    case EACCES:
    case EPERM:
      return "Access is denied.";
    default:
      return std::strerror(err);
  }
}

}  // namespace

core::Result<std::map<std::string, std::string>> ParseText(std::string_view content,
                                                           std::string_view source,
                                                           const std::vector<std::string>& pairs) {
  std::vector<std::string> lines;
  LineReader reader(source);
  RETURN_IF_ERROR(reader.Feed(content, lines));
  reader.Finish(lines);
  return ParseLines(std::move(lines), pairs);
}

core::Result<std::map<std::string, std::string>> Parse(std::string_view file_path,
                                                       const std::vector<std::string>& pairs) {
  std::vector<std::string> lines;
  if (!file_path.empty()) {
    std::FILE* f = OpenFile(NativePath(file_path), "rb");
    if (f == nullptr) return core::Errorf("open %s: %s", file_path, OpenErrorText(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
    LineReader reader(file_path);
    char buf[16 * 1024];
    while (true) {
      size_t got = std::fread(buf, 1, sizeof(buf), f);
      if (got > 0) RETURN_IF_ERROR(reader.Feed(std::string_view(buf, got), lines));
      if (got < sizeof(buf)) break;
    }
    if (std::ferror(f)) return core::Errorf("read %s: %s", file_path, std::strerror(errno));
    reader.Finish(lines);
  }
  return ParseLines(std::move(lines), pairs);
}

}  // namespace common
