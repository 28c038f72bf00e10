/*
 * Backs the log-on store with the current user's kRunKey registry key. Each open opens that key
 * afresh and wraps it in a session whose read, write and remove go straight to the key's
 * string-value calls, so open failures and missing-value errors come from the registry layer
 * unchanged.
 */
#include "autostart/win32/run_key_store.h"

#include "platform/win32/registry.h"

namespace tarnwick::autostart::win32 {

namespace {

using platform::win32::RegistryKey;

class RunKeySession : public Store::Session {
 public:
  explicit RunKeySession(RegistryKey key) : key_(std::move(key)) {}

  base::Result<std::string> read(std::string_view name) override { return key_.readString(name); }
  base::Status write(std::string_view name, std::string_view commandLine) override {
    return key_.writeString(name, commandLine);
  }
  base::Status remove(std::string_view name) override { return key_.remove(name); }

 private:
  RegistryKey key_;
};

class RunKeyStore : public Store {
 public:
  base::Result<std::unique_ptr<Session>> open() override {
    auto key = RegistryKey::openCurrentUser(kRunKey);
    if (!key) return base::fail(key.error());
    return std::make_unique<RunKeySession>(std::move(*key));
  }
};

}  // namespace

std::shared_ptr<Store> makeStore() { return std::make_shared<RunKeyStore>(); }

}  // namespace tarnwick::autostart::win32
