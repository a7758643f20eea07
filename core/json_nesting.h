// How deep the arrays and objects of a JSON text go, read before the text is parsed: a reply
// of a few hundred kilobytes of "[" would otherwise make every recursive walk over the parsed
// value (writing it out, converting it, freeing it) run out of stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace core {

// The deepest nesting that the system reads from outside JSON (cloud replies, settings values).
inline constexpr size_t kMaxJsonNesting = 128;

// Whether no array or object of `text` lies deeper than `limit` levels ("[]" is one level).
// Brackets inside strings do not count; the text need not be valid JSON (the parser that
// follows says what else is wrong with it).
bool JsonNestingWithin(std::string_view text, size_t limit = kMaxJsonNesting);

}  // namespace core
