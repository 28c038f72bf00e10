#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace tarnwick::base {

// One argument of `format`: strings, integers, floating-point numbers, booleans and errors.
class FormatArg {
 public:
  FormatArg(std::string_view value) : value_(value) {}
  FormatArg(const std::string& value) : value_(std::string_view(value)) {}
  FormatArg(const char* value) : value_(std::string_view(value)) {}
  FormatArg(bool value) : value_(value) {}
  FormatArg(double value) : value_(value) {}
  FormatArg(const Error& value) : value_(&value) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T value)
      : value_(static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg(T value)
      : value_(static_cast<std::uint64_t>(value)) {}

  // The value in its plain form, as %v and %s print it.
  std::string plain() const;
  const Error* error() const;
  const std::string_view* string() const { return std::get_if<std::string_view>(&value_); }
  bool isInteger() const;

 private:
  std::variant<std::string_view, std::int64_t, std::uint64_t, double, bool, const Error*> value_;
};

// printf-style formatting with the verbs the program's messages use:
// %s and %v print the plain form, %d a decimal integer, %w an error's text,
// %q a double-quoted string with backslash escapes, %% a percent sign.
// A verb without an argument prints "%!<verb>(MISSING)".
std::string formatArgs(std::string_view pattern, std::initializer_list<FormatArg> args);

template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  return formatArgs(pattern, {FormatArg(args)...});
}

// An error made from a pattern; the argument printed by the first %w becomes its cause.
Error errorArgs(std::string_view pattern, std::initializer_list<FormatArg> args);

template <class... Args>
Error errorf(std::string_view pattern, const Args&... args) {
  return errorArgs(pattern, {FormatArg(args)...});
}

// Double quotes around `text`, with backslash escapes for quotes, backslashes, control
// characters and bytes that are not valid UTF-8; other characters stay as they are.
std::string quote(std::string_view text);

}  // namespace tarnwick::base
