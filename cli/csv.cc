#include "cli/csv.h"

#include "core/format.h"

namespace cli {

core::Result<std::vector<std::string>> ReadCsvRecord(std::string_view text) {
  size_t pos = 0;
  int line = 1;
  // Empty lines hold no record.
  for (;;) {
    if (text.substr(pos, 1) == "\n") {
      pos += 1;
      ++line;
    } else if (text.substr(pos, 2) == "\r\n") {
      pos += 2;
      ++line;
    } else {
      break;
    }
  }
  if (pos >= text.size()) return core::Error("EOF");

  std::vector<std::string> fields;
  const size_t line_start = pos;
  auto column = [&](size_t at) { return static_cast<int>(at - line_start + 1); };
  for (;;) {
    std::string field;
    if (pos < text.size() && text[pos] == '"') {
      const int start_line = line;
      const int start_column = column(pos);
      ++pos;
      for (;;) {
        if (pos >= text.size()) {
          return core::Errorf(
              "parse error on line %d, column %d: extraneous or missing \" in quoted-field",
              start_line, start_column);
        }
        char c = text[pos];
        if (c == '"') {
          if (text.substr(pos + 1, 1) == "\"") {
            field += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        if (c == '\r' && text.substr(pos + 1, 1) == "\n") {
          field += '\n';
          pos += 2;
          ++line;
          continue;
        }
        if (c == '\n') ++line;
        field += c;
        ++pos;
      }
      // After the closing quote only a separator or the record's end may follow.
      if (pos < text.size() && text[pos] != ',' && text[pos] != '\n' &&
          text.substr(pos, 2) != "\r\n") {
        return core::Errorf(
            "parse error on line %d, column %d: extraneous or missing \" in "
            "quoted-field",
            line, column(pos));
      }
    } else {
      while (pos < text.size() && text[pos] != ',' && text[pos] != '\n' &&
             text.substr(pos, 2) != "\r\n") {
        if (text[pos] == '"') {
          return core::Errorf("parse error on line %d, column %d: bare \" in non-quoted-field",
                              line, column(pos));
        }
        field += text[pos++];
      }
    }
    fields.push_back(std::move(field));
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      continue;
    }
    break;  // line end or end of text: the record is complete
  }
  return fields;
}

}  // namespace cli
