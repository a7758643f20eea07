// printf-style formatting with the verbs the system's messages use:
//   %v default form   %s text   %d decimal   %t true/false   %T kind name   %q quoted text
//   %x %X hex   %p address   %c character   %f %e %g floating point   %%
// with the flags '-', '+', '0', '#', ' ', a width and a precision ("%6d", "%-40s", "%.2f").
// Data is always an argument: the format is a fixed text of the caller's, never data.
// Wrong, missing and extra arguments are shown in place ("%!d(string=x)", "%!s(MISSING)",
// "%!(EXTRA int=1)") instead of failing, so a faulty message still says what it holds.
//
// A type prints with %v and %s when ADL finds `std::string FormatValue(const T&)`; it may also
// provide `std::string_view FormatTypeName(const T&)` for %T.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "core/wide.h"

namespace core {

// The standard duration notation: "2m0s", "1.5ms", "0s", "-1h0m0s", with "µs" for microseconds.
std::string FormatDuration(std::chrono::nanoseconds d);

// Go-style double-quoted text with escapes for control characters and invalid UTF-8.
std::string Quote(std::string_view s);

class FormatArg {
 public:
  enum class Kind { kBool, kInt, kUint, kFloat, kString, kPointer, kNil, kError, kStringer, kList };

  Kind kind;
  std::string_view type_name;
  bool b = false;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  const void* p = nullptr;
  std::string s;                // text of kString, kError, kStringer
  std::vector<FormatArg> list;  // elements of kList
};

namespace format_internal {

template <typename T>
concept HasFormatValue = requires(const T& v) {
  { FormatValue(v) } -> std::convertible_to<std::string>;
};
template <typename T>
concept HasFormatTypeName = requires(const T& v) {
  { FormatTypeName(v) } -> std::convertible_to<std::string_view>;
};

template <typename T>
constexpr std::string_view IntTypeName() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "int8";
    if constexpr (sizeof(T) == 2) return "int16";
    if constexpr (sizeof(T) == 4) return "int";
    return "int64";
  } else {
    if constexpr (sizeof(T) == 1) return "uint8";
    if constexpr (sizeof(T) == 2) return "uint16";
    if constexpr (sizeof(T) == 4) return "uint32";
    return "uint64";
  }
}

std::string Utf16ToUtf8ForFormat(WideStringView s);

template <typename T>
FormatArg MakeArg(const T& v) {
  FormatArg a;
  using D = std::decay_t<T>;
  if constexpr (HasFormatValue<D>) {
    a.kind = FormatArg::Kind::kStringer;
    a.s = FormatValue(v);
    if constexpr (HasFormatTypeName<D>) {
      a.type_name = FormatTypeName(v);
    } else {
      a.type_name = "struct";
    }
  } else if constexpr (std::is_same_v<D, bool>) {
    a.kind = FormatArg::Kind::kBool;
    a.type_name = "bool";
    a.b = v;
  } else if constexpr (std::is_same_v<D, char>) {
    a.kind = FormatArg::Kind::kInt;
    a.type_name = "int32";
    a.i = static_cast<unsigned char>(v);
  } else if constexpr (std::is_enum_v<D>) {
    a.kind = FormatArg::Kind::kInt;
    a.type_name = "int";
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FormatArg::Kind::kInt;
    a.type_name = IntTypeName<D>();
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = FormatArg::Kind::kUint;
    a.type_name = IntTypeName<D>();
    a.u = v;
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = FormatArg::Kind::kFloat;
    a.type_name = sizeof(D) == 4 ? "float32" : "float64";
    a.f = v;
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    a.kind = FormatArg::Kind::kNil;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    a.kind = FormatArg::Kind::kString;
    a.type_name = "string";
    const char* text = v;  // v may be an array, which is never null
    a.s = text == nullptr ? "" : text;
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    a.kind = FormatArg::Kind::kString;
    a.type_name = "string";
    a.s = std::string(std::string_view(v));
  } else if constexpr (std::is_convertible_v<const D&, WideStringView>) {
    a.kind = FormatArg::Kind::kString;
    a.type_name = "string";
    a.s = Utf16ToUtf8ForFormat(WideStringView(v));
  } else if constexpr (std::is_same_v<D, Error>) {
    a.kind = FormatArg::Kind::kError;
    a.type_name = "*errors.errorString";
    a.s = v.text();
  } else if constexpr (std::is_same_v<D, std::optional<Error>>) {
    if (v.has_value()) return MakeArg(*v);
    a.kind = FormatArg::Kind::kNil;
  } else if constexpr (requires {
                         typename D::rep;
                         typename D::period;
                       }) {
    a.kind = FormatArg::Kind::kStringer;
    a.type_name = "time.Duration";
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(v);
    a.i = ns.count();
    a.s = FormatDuration(ns);
  } else if constexpr (std::is_pointer_v<D>) {
    a.kind = FormatArg::Kind::kPointer;
    a.type_name = "pointer";
    a.p = static_cast<const void*>(v);
  } else if constexpr (requires {
                         v.begin();
                         v.end();
                         typename D::value_type;
                       }) {
    a.kind = FormatArg::Kind::kList;
    a.type_name = "slice";
    for (const auto& e : v) a.list.push_back(MakeArg(e));
  } else {
    static_assert(sizeof(D) == 0, "core::Format: no way to print this type");
  }
  return a;
}

}  // namespace format_internal

std::string FormatList(std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatList(format, {});
  } else {
    const std::array<FormatArg, sizeof...(Args)> list{format_internal::MakeArg(args)...};
    return FormatList(format, list);
  }
}

// An Error whose text is formatted.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return Error(Format(format, args...));
}

}  // namespace core
