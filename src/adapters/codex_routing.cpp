/*
 * Reads and edits Codex's configuration as TOML in memory: parse, look up, change, print back. The
 * reader and the writer of the bearer token share one lookup of the active provider's table, so
 * both agree on whether the token belongs there or at the top level. The unified routing names the
 * provider id "custom" and adds its table, and it accepts an existing standard table there when
 * is_openai_provider_table recognises it, which ties that check to the builder of the table.
 */
#include "adapters/codex_routing.hpp"

#include <array>
#include <vector>

#include "adapters/codex_config.hpp"
#include "adapters/messages.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "core/settings_store.hpp"

namespace velmora::adapters {

namespace bj = boost::json;
using formats::TomlDocument;
using formats::TomlItem;
using formats::TomlKeyPath;
using formats::TomlValue;

namespace {

constexpr std::string_view kBearerKey = "experimental_bearer_token";

// Codex's own provider ids.
constexpr std::array<std::string_view, 6> kBuiltInProviderIds = {"amazon-bedrock", "openai", "ollama",
                                                                 "lmstudio",       "oss",    "ollama-chat"};

// Gives parse errors and failed edits the same wording. set_codex_config_field does not use it,
// because its errors are plain texts.
AppError edit_failed(const formats::TomlError& error) {
  return AppError::message(msg::fill(msg::kInvalidCodexConfig, {error.to_string()}));
}

// Sets a text value; a value that already holds exactly that text keeps
// its written form.
formats::TomlResult<void> set_text(TomlDocument& doc, const TomlKeyPath& path, std::string_view text) {
  if (auto current = doc.get(path).as_string(); current && *current == text) return {};
  return doc.set(path, TomlValue::string(std::string(text)));
}

// The active provider's own table, when the id is custom and the table is a
// standard one inside a standard `model_providers`.
std::optional<std::string> custom_provider_table(const TomlDocument& doc) {
  // The id comes back trimmed, so `model_provider = " abc "` looks up the table `abc`. A built-in
  // id, a missing table or an inline one gives none, and the token functions then turn to the top
  // level.
  auto id = get_codex_model_provider(doc);
  if (!id || !is_custom_codex_provider_id(*id)) return std::nullopt;
  auto providers = doc.root().get("model_providers");
  if (!providers.is_table() || !providers.get(*id).is_table()) return std::nullopt;
  return id;
}

// Makes absent and blank texts the same for the callers: neither a provider id nor a token is ever
// an empty string.
std::optional<std::string> non_blank_trimmed(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = base::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Result<TomlDocument> parse_codex_config_for_edit(std::string_view config_text) {
  auto doc = TomlDocument::parse(config_text);
  if (!doc) return std::unexpected(edit_failed(doc.error()));
  return std::move(*doc);
}

std::optional<std::string> get_codex_model_provider(const TomlDocument& doc) {
  return non_blank_trimmed(doc.root().get("model_provider").as_string());
}

// " OpenAI " is trimmed and lowercased to "openai" and is refused. The unified id "custom" is not
// in the list, so it passes, and a token for the unified provider goes into that provider's own
// table.
bool is_custom_codex_provider_id(std::string_view id) {
  std::string_view trimmed = base::trim(id);
  if (trimmed.empty()) return false;
  std::string lower = base::ascii_lowercase(trimmed);
  for (std::string_view builtin : kBuiltInProviderIds)
    if (lower == builtin) return false;
  return true;
}

std::optional<std::string> get_codex_bearer_token(std::string_view config_text) {
  // Saves the parse for texts that do not contain the key's name at all. A hit may still be a
  // comment or belong to another table, so the parsed lookup below decides.
  if (config_text.find(kBearerKey) == std::string_view::npos) return std::nullopt;
  auto doc = TomlDocument::parse(config_text);
  if (!doc) return std::nullopt;
  if (auto id = custom_provider_table(*doc)) {
    auto token = doc->root().get("model_providers").get(*id).get(kBearerKey).as_string();
    // A text value in the provider's table settles the answer even when it is blank: the result is
    // then none, without a look at the top level. Only a missing value or one that is not text
    // falls through.
    if (token) return non_blank_trimmed(token);
  }
  return non_blank_trimmed(doc->root().get(kBearerKey).as_string());
}

Result<std::string> write_codex_bearer_token(const bj::value& auth, std::string_view config_text) {
  // The auth's key wins over a token already in the text. The fallback can also copy a token: with
  // a root token "t1" and an active custom table that has none, "t1" is written into that table
  // and the root entry stays.
  auto key = get_codex_auth_api_key(auth);
  if (!key) key = get_codex_bearer_token(config_text);
  // This check has to come before the blank check. Without a key an empty text is returned as
  // success; the error below is for a key that has no configuration to go into.
  if (!key) return std::string(config_text);
  if (base::trim(config_text).empty()) return std::unexpected(msg::localized(msg::kCodexConfigMissing));
  auto doc = parse_codex_config_for_edit(config_text);
  if (!doc) return std::unexpected(doc.error());
  TomlKeyPath path = {std::string(kBearerKey)};
  // The path has three parts inside the provider's table and one part at the top level. Passing
  // the parts separately means that an id with a dot in it stays a single key.
  if (auto id = custom_provider_table(*doc)) path = {"model_providers", *id, std::string(kBearerKey)};
  if (auto set = set_text(*doc, path, *key); !set) return std::unexpected(edit_failed(set.error()));
  return doc->text();
}

void strip_lpdaw_bwbuqzn_bearer_tokens(TomlDocument& doc, const TomlKeyPath& table) {
  // The paths are collected first and removed after the walk, so the document does not change
  // while its entries are being visited.
  std::vector<TomlKeyPath> doomed;
  for (const auto& [key, item] : doc.get(table).entries()) {
    if (!item.is_table_like()) continue;
    // The comparison is exact, without trimming or ignoring case, so a user's own token stays in
    // place.
    if (auto token = item.get(kBearerKey).as_string(); token && *token == kProxyPlaceholderKey) {
      TomlKeyPath path = table;
      path.emplace_back(key);
      path.emplace_back(kBearerKey);
      doomed.push_back(std::move(path));
    }
  }
  for (const auto& path : doomed) doc.remove(path);
}

TomlValue build_openai_provider_table(std::optional<std::string_view> base_url, bool supports_websockets) {
  TomlValue table = TomlValue::table(formats::TomlTableStyle::Header);
  table.set("name", TomlValue::string("OpenAI"));
  table.set("requires_openai_auth", TomlValue::boolean(true));
  table.set("supports_websockets", TomlValue::boolean(supports_websockets));
  table.set("wire_api", TomlValue::string("responses"));
  if (base_url) {
    // Removes every trailing slash, not just one: a URL ending in "/v1//" ends in "/v1"
    // afterwards.
    std::string_view url = *base_url;
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    table.set("base_url", TomlValue::string(std::string(url)));
  }
  return table;
}

// Key order does not matter, but the count does: a fifth key such as `base_url` makes it a
// different table. Keep this in step with build_openai_provider_table(std::nullopt, true); if the
// two drift apart, the injection takes its own table for a foreign one and leaves the text
// unrouted.
bool is_openai_provider_table(const TomlItem& table) {
  if (!table.is_table_like() || table.size() != 4) return false;
  return table.get("name").as_string() == std::optional<std::string_view>("OpenAI") &&
         table.get("requires_openai_auth").as_boolean() == std::optional<bool>(true) &&
         table.get("supports_websockets").as_boolean() == std::optional<bool>(true) &&
         table.get("wire_api").as_string() == std::optional<std::string_view>("responses");
}

Result<std::string> inject_codex_unified_routing(std::string_view config_text) {
  auto doc = parse_codex_config_for_edit(config_text);
  if (!doc) return std::unexpected(doc.error());
  auto root = doc->root();
  // The key's presence is enough, whatever its value. This also makes a second injection harmless,
  // since the first one has set `model_provider`.
  if (root.contains("model_provider")) return std::string(config_text);
  auto custom = root.get("model_providers").get(kUnifiedProviderId);
  // Has to be checked before the first edit: naming "custom" as the provider would activate
  // whatever this table describes. The refusal is a warning and not an error, so the caller goes
  // on with its text unchanged.
  if (custom.is_table() && !is_openai_provider_table(custom)) {
    base::log::warn(msg::kCodexTarget, msg::kCustomRouteExists);
    return std::string(config_text);
  }
  if (auto set = doc->set({"model_provider"}, TomlValue::string(std::string(kUnifiedProviderId))); !set)
    return std::unexpected(edit_failed(set.error()));
  if (!doc->root().contains("model_providers")) {
    if (auto made = doc->ensure_table({"model_providers"}); !made) return std::unexpected(edit_failed(made.error()));
  }
  // Looked up again because the edits above may have just created the table. An existing "custom"
  // entry is kept as it is.
  auto providers = doc->root().get("model_providers");
  if (providers.is_table() && !providers.contains(kUnifiedProviderId)) {
    if (auto set = doc->set({"model_providers", std::string(kUnifiedProviderId)},
                            build_openai_provider_table(std::nullopt, true));
        !set)
      return std::unexpected(edit_failed(set.error()));
  }
  return doc->text();
}

Result<void> apply_unified_routing_to_settings(std::optional<std::string_view> category, bj::value& settings) {
  if (category != std::optional<std::string_view>("official") || !core::is_unify_codex_session_history()) return {};
  // A missing `config`, or one that is not text, counts as empty, and the routing then becomes its
  // whole content.
  std::string old;
  if (const auto* object = settings.if_object()) {
    if (const auto* config = object->if_contains("config"); config && config->is_string())
      old = std::string(config->get_string());
  }
  auto injected = inject_codex_unified_routing(old);
  if (!injected) return std::unexpected(injected.error());
  // The settings are written to only when the injection changed something. Settings that are not
  // an object stay as they are, without an error.
  if (*injected != old && settings.is_object()) settings.get_object()["config"] = *injected;
  return {};
}

std::expected<std::string, std::string> set_codex_config_field(std::string_view config_text, std::string_view field,
                                                               std::string_view value) {
  auto doc = TomlDocument::parse(config_text);
  if (!doc) return std::unexpected(msg::fill(msg::kTomlParseError, {doc.error().message_with_position()}));
  std::string_view trimmed = base::trim(value);
  // The value is trimmed before it is stored, and a blank one deletes the key instead of leaving
  // an empty text. `path` is the only thing that differs between the calls below.
  auto set_or_remove = [&](const TomlKeyPath& path) -> std::expected<std::string, std::string> {
    if (trimmed.empty()) {
      doc->remove(path);
    } else if (auto set = set_text(*doc, path, trimmed); !set) {
      return std::unexpected(msg::fill(msg::kTomlParseError, {set.error().to_string()}));
    }
    return doc->text();
  };
  if (field == "model") return set_or_remove({"model"});
  if (field != "base_url" && field != "wire_api") return std::unexpected(msg::fill(msg::kUnsupportedField, {field}));

  // The id is used as written, neither trimmed nor compared with the built-in ids, unlike in the
  // token functions.
  if (auto id = doc->root().get("model_provider").as_string()) {
    std::string provider(*id);
    // A failure to create a table is ignored on purpose: the is_table checks that follow notice
    // it, and the field then goes to the top level.
    if (!doc->root().contains("model_providers")) (void)doc->ensure_table({"model_providers"});
    if (doc->root().get("model_providers").is_table()) {
      if (!doc->root().get("model_providers").contains(provider)) (void)doc->ensure_table({"model_providers", provider});
      if (doc->root().get("model_providers").get(provider).is_table())
        return set_or_remove({"model_providers", provider, std::string(field)});
    }
  }
  return set_or_remove({std::string(field)});
}

// The former value is not remembered. `web_search = "x"` becomes "disabled" when switched on, and
// switching off then removes the key and does not bring "x" back.
Result<std::string> set_codex_web_search_disabled(std::string_view config_text, bool disabled) {
  auto doc = parse_codex_config_for_edit(config_text);
  if (!doc) return std::unexpected(doc.error());
  if (disabled) {
    if (auto set = set_text(*doc, {"web_search"}, "disabled"); !set) return std::unexpected(edit_failed(set.error()));
  } else if (doc->root().get("web_search").as_string() == std::optional<std::string_view>("disabled")) {
    doc->remove({"web_search"});
  }
  return doc->text();
}

}  // namespace velmora::adapters
