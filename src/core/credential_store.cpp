/*
 * Implements the in-memory credential store and holds the one store the whole process shares.
 * Callers fetch the shared pointer and then call the store through it; until another store is
 * installed, those calls fail as unavailable. The memory store and the holder each guard their
 * state with their own mutex.
 */
#include "core/credential_store.hpp"

#include "base/messages.hpp"

namespace velmora::core {

std::string CredentialError::message() const {
  return base::msg::fill(
      kind == Kind::Unavailable ? base::msg::kSecureStorageUnavailable : base::msg::kSecureStorageFailure, {detail});
}

CredentialResult<std::optional<std::string>> MemoryCredentialStore::get(std::string_view account) {
  std::lock_guard lock(mutex_);
  // An injected failure comes before the lookup, so even an existing entry is not returned.
  if (failure_) return std::unexpected(*failure_);
  if (auto it = entries_.find(account); it != entries_.end()) return it->second;
  return std::optional<std::string>{};
}

CredentialResult<void> MemoryCredentialStore::set(std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  entries_.insert_or_assign(std::string(account), std::string(secret));
  return {};
}

CredentialResult<void> MemoryCredentialStore::remove(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  if (auto it = entries_.find(account); it != entries_.end()) entries_.erase(it);
  return {};
}

void MemoryCredentialStore::fail_with(std::optional<CredentialError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

std::map<std::string, std::string, std::less<>> MemoryCredentialStore::entries() const {
  // Returns a copy, and ignores an injected failure, so the entries can still be inspected.
  std::lock_guard lock(mutex_);
  return entries_;
}

namespace {

struct StoreHolder {
  std::mutex mutex;
  std::shared_ptr<CredentialStore> store =
      std::make_shared<UnavailableCredentialStore>("no credential store is installed");
};

StoreHolder& store_holder() {
  // Built on first use, so it is ready even for callers that run during static initialisation.
  static StoreHolder h;
  return h;
}

}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(store_holder().mutex);
  // The copied pointer keeps a store alive for its caller after a replacement.
  return store_holder().store;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(store_holder().mutex);
  store_holder().store = std::move(store);
}

}  // namespace velmora::core
