/*
 * Errors chain through causes held as shared const pointers, so copying a wrapped Error shares its
 * causes without changing them.
 */
#include "base/error.h"

namespace tarnwick::base {

Error::Error(std::string text) : text_(std::move(text)) {}

Error::Error(std::string text, std::error_code code) : text_(std::move(text)), code_(code) {}

Error::Error(std::string text, Error cause)
    : text_(std::move(text)), cause_(std::make_shared<const Error>(std::move(cause))) {}

Error Error::wrap(std::string_view context, Error cause) {
  std::string text = std::string(context) + ": " + cause.text_;
  return Error(std::move(text), std::move(cause));
}

Error Error::system(std::string_view operation, std::error_code code) {
  return Error(std::string(operation) + ": " + code.message(), code);
}

std::error_code Error::code() const {
  // Walks from this error down through each cause, and the first link that holds a code decides
  // the result.
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->code_) return e->code_;
  }
  return {};
}

bool Error::is(std::errc condition) const { return code() == std::make_error_condition(condition); }

}  // namespace tarnwick::base
