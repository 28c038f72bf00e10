#pragma once

// Libraries that only some of the program's work needs (libcurl for downloads, libcrypto
// for checking them) are opened when that work first comes, so that start-up does not load
// them, and everything they link, before the menu appears.
#include <bit>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "base/error.h"

namespace tarnwick::platform {

// A shared library opened with dlopen: every symbol resolved at once (RTLD_NOW), none
// added to the process's global scope (RTLD_LOCAL). It is never closed, because the
// functions taken from it may be in use on any thread until the process ends; copies
// share the one handle. Thread-safe.
class SharedLibrary {
 public:
  // Opens the library by its run-time name ("libcurl.so.4"), found the way the dynamic
  // linker finds the program's own libraries. The error names the library and carries the
  // loader's reason.
  static base::Result<SharedLibrary> open(const std::string& name);

  const std::string& name() const { return name_; }

  // Points `function` at the library's `symbol`. Declare the pointer with the type from
  // the library's own header (`decltype(&curl_easy_init)`) so that calls through it are
  // checked like direct calls. The error names the library and the symbol.
  template <typename Pointer>
  requires std::is_function_v<std::remove_pointer_t<Pointer>> base::Status bind(Pointer& function, const char* symbol)
  const {
    auto address = find(symbol);
    if (!address) return base::fail(address.error());
    function = std::bit_cast<Pointer>(*address);
    return {};
  }

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  base::Result<void*> find(const char* symbol) const;

  void* handle_;
  std::string name_;
};

// The first failure among several `bind` results, or success when all of them succeeded:
//   allBound({library.bind(api.init, "init"), library.bind(api.free, "free")})
base::Status allBound(std::initializer_list<base::Status> results);

}  // namespace tarnwick::platform
