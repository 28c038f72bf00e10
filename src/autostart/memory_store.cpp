/*
 * Keeps log-on entries in a map inside a shared State, so the store and every session it opens see
 * and change the same entries under one mutex. Tests seed entries with setEntry or
 * setNonTextEntry, make open or write fail with the two switches, and inspect results with entry.
 * Sessions return the same error shapes as the other stores, such as no_such_file_or_directory for
 * a missing read or delete.
 */
#include "autostart/memory_store.h"

#include <system_error>

#include "base/format.h"

namespace tarnwick::autostart {

class MemoryStore::MemorySession : public Store::Session {
 public:
  explicit MemorySession(std::shared_ptr<State> state) : state_(std::move(state)) {}

  base::Result<std::string> read(std::string_view name) override {
    std::lock_guard lock(state_->mutex);
    auto found = state_->entries.find(name);
    // A non-text entry reads as missing, like a registry value of another type.
    if (found == state_->entries.end() || !found->second) {
      return base::fail(base::Error::system(base::format("read %s", name),
                                            std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    return *found->second;
  }

  base::Status write(std::string_view name, std::string_view commandLine) override {
    std::lock_guard lock(state_->mutex);
    // Only write honours failWrite; remove still succeeds.
    if (state_->failWrite) return base::fail(base::errorf("write %s: access denied", name));
    state_->entries.insert_or_assign(std::string(name), std::string(commandLine));
    return {};
  }

  base::Status remove(std::string_view name) override {
    std::lock_guard lock(state_->mutex);
    // A non-text entry is found here and removed like any other.
    auto found = state_->entries.find(name);
    if (found == state_->entries.end()) {
      return base::fail(base::Error::system(base::format("delete %s", name),
                                            std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    state_->entries.erase(found);
    return {};
  }

 private:
  std::shared_ptr<State> state_;
};

base::Result<std::unique_ptr<Store::Session>> MemoryStore::open() {
  std::lock_guard lock(state_->mutex);
  if (state_->failOpen) return base::fail("open Run: access denied");
  return std::make_unique<MemorySession>(state_);
}

std::optional<std::string> MemoryStore::entry(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->entries.find(name);
  if (found == state_->entries.end()) return std::nullopt;
  // For a non-text entry this is nullopt too, so it looks the same as a missing one.
  return found->second;
}

void MemoryStore::setEntry(const std::string& name, std::string commandLine) {
  std::lock_guard lock(state_->mutex);
  state_->entries.insert_or_assign(name, std::move(commandLine));
}

void MemoryStore::setNonTextEntry(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->entries.insert_or_assign(name, std::nullopt);
}

void MemoryStore::failOpen(bool fail) {
  std::lock_guard lock(state_->mutex);
  state_->failOpen = fail;
}

void MemoryStore::failWrite(bool fail) {
  std::lock_guard lock(state_->mutex);
  state_->failWrite = fail;
}

}  // namespace tarnwick::autostart
