/*
 * Stores, reads and deletes secrets with libsecret's synchronous calls, so each method blocks its
 * caller until the service answers. Items are matched by the pair of service_ and account under
 * the shared schema. Each call reports through a GError, which to_error turns into the core's
 * error type and frees.
 */
#include "platform/secret_service.hpp"

#include <libsecret/secret.h>

namespace velmora::platform {

namespace {

const SecretSchema* schema() {
  // Items carry the service and the account; the schema name only labels
  // them, so other tools (secret-tool) find them by the two attributes.
  static const SecretSchema s = {
      "com.velmora.desktop.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SecretSchemaAttributeType(0)},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &s;
}

// Errors from D-Bus itself (no bus, no service, no answer) mean the store
// cannot be reached; anything else is a failure of the store.
core::CredentialError to_error(GError* error) {
  // Takes over the GError and frees it, so callers must not use it afterwards. A null error is
  // accepted and becomes a Failure with the text "unknown error".
  core::CredentialError out;
  out.detail = error && error->message ? error->message : "unknown error";
  bool unreachable = error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                               g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT));
  out.kind = unreachable ? core::CredentialError::Kind::Unavailable : core::CredentialError::Kind::Failure;
  if (error) g_error_free(error);
  return out;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service) : service_(std::move(service)) {}

core::CredentialResult<std::optional<std::string>> SecretServiceStore::get(std::string_view account) {
  // A string_view need not end in a zero byte, while libsecret expects C strings, hence the copy.
  std::string name(account);
  GError* error = nullptr;
  // The attribute names and values form a variadic list that the last nullptr ends.
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                              name.c_str(), nullptr);
  if (error) return std::unexpected(to_error(error));
  // Null without an error means that no item matched: the result is an empty optional, not a
  // failure.
  if (!secret) return std::optional<std::string>{};
  std::string out(secret);
  // The buffer belongs to libsecret and is wiped and freed by its own function, after the copy has
  // been taken.
  secret_password_free(secret);
  return out;
}

core::CredentialResult<void> SecretServiceStore::set(std::string_view account, std::string_view secret) {
  std::string name(account);
  std::string value(secret);
  // The label is for display and takes no part in lookups; account "work" gives
  // "com.velmora.desktop (work)" with that service name.
  std::string label = service_ + " (" + name + ")";
  GError* error = nullptr;
  // Storing under attributes that already exist in the collection replaces the secret there.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                           nullptr, &error, "service", service_.c_str(), "account", name.c_str(),
                                           nullptr);
  // A false result without an error still counts as a failure, since to_error accepts null.
  if (error || !ok) return std::unexpected(to_error(error));
  return {};
}

core::CredentialResult<void> SecretServiceStore::remove(std::string_view account) {
  std::string name(account);
  GError* error = nullptr;
  // The return value is dropped because false without an error means nothing matched; removing an
  // absent account therefore succeeds.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", name.c_str(),
                             nullptr);
  if (error) return std::unexpected(to_error(error));
  return {};
}

void install_secret_service_store() { core::set_credential_store(std::make_shared<SecretServiceStore>()); }

}  // namespace velmora::platform
