#pragma once
// The credential store of a Linux desktop: the Secret Service (through
// libsecret), items of the service "com.velmora.desktop" keyed by account
// name. Without a reachable Secret Service every call fails as unavailable;
// there is no fallback to a plain file.

#include <string>
#include <string_view>

#include "core/credential_store.hpp"

namespace velmora::platform {

class SecretServiceStore final : public core::CredentialStore {
 public:
  // `service` is the value of the items' "service" attribute.
  explicit SecretServiceStore(std::string service = std::string(core::kCredentialService));

  core::CredentialResult<std::optional<std::string>> get(std::string_view account) override;
  core::CredentialResult<void> set(std::string_view account, std::string_view secret) override;
  core::CredentialResult<void> remove(std::string_view account) override;

 private:
  std::string service_;
};

// Makes the Secret Service the process-wide credential store of the core
// (done once at start-up, before the settings are first used).
void install_secret_service_store();

}  // namespace velmora::platform
