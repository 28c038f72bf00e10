/*
 * Implements Store over the current user's Internet Settings registry key. Each open yields a
 * session that owns one opened key, and each session method reads or writes one named value of
 * that key.
 */
#include "sysproxy/win32/registry_store.h"

#include <windows.h>
// wininet.h needs the types of windows.h.
#include <wininet.h>

#include "platform/win32/registry.h"

namespace tarnwick::sysproxy::win32 {

namespace {

using platform::win32::RegistryKey;

class RegistrySession : public Store::Session {
 public:
  explicit RegistrySession(RegistryKey key) : key_(std::move(key)) {}

  base::Result<std::uint32_t> readProxyEnable() override { return key_.readDword("ProxyEnable"); }
  base::Result<std::string> readProxyServer() override { return key_.readString("ProxyServer"); }
  base::Result<std::string> readProxyOverride() override { return key_.readString("ProxyOverride"); }
  base::Status writeProxyEnable(std::uint32_t value) override { return key_.writeDword("ProxyEnable", value); }
  base::Status writeProxyServer(std::string_view value) override { return key_.writeString("ProxyServer", value); }
  base::Status writeProxyOverride(std::string_view value) override { return key_.writeString("ProxyOverride", value); }

 private:
  RegistryKey key_;
};

class RegistryStore : public Store {
 public:
  base::Result<std::unique_ptr<Session>> open() override {
    // A key that cannot be opened fails the whole open, so a session never exists without a key.
    auto key = RegistryKey::openCurrentUser(kInternetSettingsKey);
    if (!key) return base::fail(key.error());
    return std::make_unique<RegistrySession>(std::move(*key));
  }

  // Calls InternetSetOptionW twice with no handle, telling WinINet first that settings changed and
  // then to reload them. Their results are ignored, as Store::refresh allows.
  void refresh() override {
    InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
    InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
  }
};

}  // namespace

std::shared_ptr<Store> makeStore() { return std::make_shared<RegistryStore>(); }

}  // namespace tarnwick::sysproxy::win32
