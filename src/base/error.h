#pragma once

#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace tarnwick::base {

// A failure as a value. The text of a wrapped error is "<context>: <cause text>"; the
// cause stays reachable so callers can ask what went wrong underneath (for example
// whether a file was missing) without parsing text.
class Error {
 public:
  explicit Error(std::string text);
  Error(std::string text, std::error_code code);
  // An error whose whole text is given and that keeps `cause` underneath it.
  Error(std::string text, Error cause);

  // "context: cause" with the cause kept.
  static Error wrap(std::string_view context, Error cause);
  // A failed system call, text like "open /x/y: No such file or directory".
  static Error system(std::string_view operation, std::error_code code);

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  // The first system error code along the chain, or an empty code.
  std::error_code code() const;
  bool is(std::errc condition) const;

  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> failWrap(std::string_view context, Error cause) {
  return std::unexpected(Error::wrap(context, std::move(cause)));
}

}  // namespace tarnwick::base
