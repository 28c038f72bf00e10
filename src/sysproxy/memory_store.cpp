/*
 * Keeps the three proxy values in one State shared by the store and every session it opens, so a
 * test sees what a session wrote and can change values or arm failures while sessions are alive.
 * Each access takes the state's mutex. Session reads and writes go through two templates that
 * check the per-value failure flags before touching the field. Successful writes and refreshes are
 * counted so tests can assert on them.
 */
#include "sysproxy/memory_store.h"

#include <system_error>

#include "base/format.h"

namespace tarnwick::sysproxy {

namespace {

// Gives the names used in error messages. The trailing return covers a value outside the enum.
std::string_view nameOf(MemoryStore::Value value) {
  switch (value) {
    case MemoryStore::Value::proxyEnable: return "ProxyEnable";
    case MemoryStore::Value::proxyServer: return "ProxyServer";
    case MemoryStore::Value::proxyOverride: return "ProxyOverride";
  }
  return {};
}

// The enum's order gives the indexes 0 to 2 into failRead and failWrite, which have three entries
// each.
std::size_t indexOf(MemoryStore::Value value) { return static_cast<std::size_t>(value); }

}  // namespace

class MemoryStore::MemorySession : public Store::Session {
 public:
  // Holding the shared state keeps it alive even if the store is destroyed before the session.
  explicit MemorySession(std::shared_ptr<State> state) : state_(std::move(state)) {}

  base::Result<std::uint32_t> readProxyEnable() override { return read(Value::proxyEnable, state_->enable); }
  base::Result<std::string> readProxyServer() override { return read(Value::proxyServer, state_->server); }
  base::Result<std::string> readProxyOverride() override { return read(Value::proxyOverride, state_->bypass); }
  base::Status writeProxyEnable(std::uint32_t value) override {
    return write(Value::proxyEnable, state_->enable, value);
  }
  base::Status writeProxyServer(std::string_view value) override {
    return write(Value::proxyServer, state_->server, std::string(value));
  }
  base::Status writeProxyOverride(std::string_view value) override {
    return write(Value::proxyOverride, state_->bypass, std::string(value));
  }

 private:
  template <class T>
  base::Result<T> read(Value value, const std::optional<T>& field) {
    std::lock_guard lock(state_->mutex);
    // An armed failure wins over a present value. A field that was never set fails with
    // no_such_file_or_directory, as a missing registry value would.
    if (state_->failRead[indexOf(value)]) return base::fail(base::errorf("read %s: access denied", nameOf(value)));
    if (!field) {
      return base::fail(base::Error::system(base::format("read %s", nameOf(value)),
                                            std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    return *field;
  }

  template <class T>
  base::Status write(Value value, std::optional<T>& field, T content) {
    std::lock_guard lock(state_->mutex);
    // A failing write leaves the field unchanged and is not counted in writes.
    if (state_->failWrite[indexOf(value)]) return base::fail(base::errorf("write %s: access denied", nameOf(value)));
    field = std::move(content);
    ++state_->writes;
    return {};
  }

  std::shared_ptr<State> state_;
};

base::Result<std::unique_ptr<Store::Session>> MemoryStore::open() {
  std::lock_guard lock(state_->mutex);
  // When failOpen is set, opening fails as a whole. Otherwise each session gets the same shared
  // state.
  if (state_->failOpen) return base::fail("open Internet Settings: access denied");
  return std::make_unique<MemorySession>(state_);
}

void MemoryStore::refresh() {
  std::lock_guard lock(state_->mutex);
  ++state_->refreshes;
}

// Fills all three values at once for a test's starting point. It is not counted as a write.
void MemoryStore::set(std::uint32_t enable, std::string server, std::string bypass) {
  std::lock_guard lock(state_->mutex);
  state_->enable = enable;
  state_->server = std::move(server);
  state_->bypass = std::move(bypass);
}

std::optional<std::uint32_t> MemoryStore::proxyEnable() const {
  std::lock_guard lock(state_->mutex);
  return state_->enable;
}

std::optional<std::string> MemoryStore::proxyServer() const {
  std::lock_guard lock(state_->mutex);
  return state_->server;
}

std::optional<std::string> MemoryStore::proxyOverride() const {
  std::lock_guard lock(state_->mutex);
  return state_->bypass;
}

void MemoryStore::failOpen(bool fail) {
  std::lock_guard lock(state_->mutex);
  state_->failOpen = fail;
}

void MemoryStore::failRead(Value value, bool fail) {
  std::lock_guard lock(state_->mutex);
  state_->failRead[indexOf(value)] = fail;
}

void MemoryStore::failWrite(Value value, bool fail) {
  std::lock_guard lock(state_->mutex);
  state_->failWrite[indexOf(value)] = fail;
}

std::size_t MemoryStore::refreshes() const {
  std::lock_guard lock(state_->mutex);
  return state_->refreshes;
}

std::size_t MemoryStore::writes() const {
  std::lock_guard lock(state_->mutex);
  return state_->writes;
}

}  // namespace tarnwick::sysproxy
