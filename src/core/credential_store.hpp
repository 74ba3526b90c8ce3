#pragma once
// The operating system's credential store as the core sees it: secrets kept
// under the service "com.velmora.desktop", one entry per account name. The
// platform layer supplies the real store; the program installs it with
// `set_credential_store` at start-up. No store installed means none is
// available: secrets can then be neither read nor saved.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"

namespace velmora::core {

inline constexpr std::string_view kCredentialService = "com.velmora.desktop";

struct CredentialError {
  enum class Kind { Unavailable, Failure };
  Kind kind = Kind::Failure;
  std::string detail;  // the store's own text

  // "Couldn't access platform secure storage: ..." or
  // "Platform secure storage failure: ...".
  std::string message() const;
  base::AppError to_app_error() const { return base::AppError::message(message()); }
};

template <class T>
using CredentialResult = std::expected<T, CredentialError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret of `account`, or none when there is no entry.
  virtual CredentialResult<std::optional<std::string>> get(std::string_view account) = 0;
  // Creates the entry or replaces its secret.
  virtual CredentialResult<void> set(std::string_view account, std::string_view secret) = 0;
  // Deletes the entry; no entry is success.
  virtual CredentialResult<void> remove(std::string_view account) = 0;
};

// Keeps the entries in memory: for tests, and for tools that must not touch
// the user's store.
class MemoryCredentialStore final : public CredentialStore {
 public:
  CredentialResult<std::optional<std::string>> get(std::string_view account) override;
  CredentialResult<void> set(std::string_view account, std::string_view secret) override;
  CredentialResult<void> remove(std::string_view account) override;

  // From now on every call fails with this error (none: work again).
  void fail_with(std::optional<CredentialError> error);
  std::map<std::string, std::string, std::less<>> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<CredentialError> failure_;
};

// A store that is never available.
class UnavailableCredentialStore final : public CredentialStore {
 public:
  explicit UnavailableCredentialStore(std::string detail) : detail_(std::move(detail)) {}
  CredentialResult<std::optional<std::string>> get(std::string_view) override { return fail(); }
  CredentialResult<void> set(std::string_view, std::string_view) override { return fail(); }
  CredentialResult<void> remove(std::string_view) override { return fail(); }

 private:
  std::unexpected<CredentialError> fail() const {
    return std::unexpected(CredentialError{CredentialError::Kind::Unavailable, detail_});
  }
  std::string detail_;
};

// The process-wide store (an unavailable one until the program installs
// the platform's).
std::shared_ptr<CredentialStore> credential_store();
void set_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace velmora::core
