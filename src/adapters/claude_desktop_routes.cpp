/*
 * Checks whether a provider can serve Claude Desktop and translates between the Claude model ids
 * it is given and the provider's own names. A direct provider may list Claude ids but not map them
 * to other models. For a proxied one the stored table becomes a sorted, duplicate-free list of
 * Claude ids with their upstream models. That list, derived afresh at each call, drives the
 * provider check, the model listing and the rewriting of a request's model, so the ids offered are
 * ids that resolve. The gateway token and the proxy's address come from the database.
 */
#include "adapters/claude_desktop_routes.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>

#include "adapters/messages.hpp"
#include "base/bytes.hpp"
#include "base/unicode.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/database.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::adapters {

namespace bj = boost::json;
using base::AppError;
using base::Result;
using records::Provider;

namespace {

// The accepted spellings of `api_format` in proxy mode. The comparison is exact: an unset or empty
// format passes, but one of blanks does not.
constexpr std::string_view kProxyFormats[] = {"anthropic", "openai_chat", "openai_responses", "gemini_native"};

// A provider without metadata is not in proxy mode, so a true result also promises that `meta` is
// set.
bool is_proxy_mode(const Provider& provider) {
  return provider.meta && provider.meta->claude_desktop_mode == records::ClaudeDesktopMode::Proxy;
}

const bj::object* env_of(const bj::object& settings) {
  const auto* env = settings.if_contains("env");
  return env ? env->if_object() : nullptr;
}

// The first of `keys` that `object` has, if any.
const bj::value* first_present(const bj::object* object, std::initializer_list<std::string_view> keys) {
  // Presence decides, not content: a key whose value is blank or not text still ends the search,
  // and the keys after it are not looked at.
  if (!object) return nullptr;
  for (auto key : keys)
    if (const auto* value = object->if_contains(key)) return value;
  return nullptr;
}

// Callers rely on a true result to call get_string() without further checks.
bool non_blank_text(const bj::value* value) {
  return value && value->is_string() && !base::trim(value->get_string()).empty();
}

std::string trimmed(std::string_view text) { return std::string(base::trim(text)); }

std::optional<std::string> text_member(const bj::object* object, std::string_view key) {
  if (!object) return std::nullopt;
  const auto* value = object->if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// The entries of the provider's route table in ascending byte order of the
// keys as stored.
std::vector<const std::pair<std::string, records::ClaudeDesktopModelRoute>*> sorted_route_entries(
    const records::ProviderMeta& meta) {
  // The result points into `meta`, so it is valid only while the provider lives and its table is
  // unchanged.
  std::vector<const std::pair<std::string, records::ClaudeDesktopModelRoute>*> out;
  for (const auto& entry : meta.claude_desktop_model_routes) out.push_back(&entry);
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->first < b->first; });
  return out;
}

std::vector<std::string> default_route_ids() {
  std::vector<std::string> ids;
  for (const auto& route : claude_desktop_default_routes()) ids.push_back(route.route_id);
  return ids;
}

// Needs `provider.meta`, which it dereferences unchecked; resolve_claude_desktop_provider calls it
// only after is_proxy_mode has seen the metadata.
Result<void> check_proxy_provider(const Provider& provider) {
  const auto* settings = provider.settings_config.if_object();
  if (!settings) return std::unexpected(msg::localized(msg::kCdProxySettingsNotObject));
  if (const auto& format = provider.meta->api_format; format && !format->empty()) {
    if (std::find(std::begin(kProxyFormats), std::end(kProxyFormats), *format) == std::end(kProxyFormats))
      return std::unexpected(msg::localized(msg::kCdProxyApiFormat, {*format}));
  }
  // The routes themselves are not used here; deriving them proves that at least one entry is
  // usable.
  if (auto routes = get_claude_desktop_model_routes(provider); !routes) return std::unexpected(routes.error());
  const bj::object* env = env_of(*settings);
  const bj::value* base_url = first_present(env, {"ANTHROPIC_BASE_URL"});
  // The top-level names are tried only when `env` has no ANTHROPIC_BASE_URL at all. A blank one
  // there still wins and then fails the check.
  if (!base_url) base_url = first_present(settings, {"base_url", "baseURL", "apiEndpoint"});
  bool has_base_url = non_blank_text(base_url);
  const auto& type = provider.meta->provider_type;
  // These two types need no key in the settings, only a base URL.
  if (type && (*type == "github_copilot" || *type == "codex_oauth")) {
    if (has_base_url) return {};
    return std::unexpected(msg::localized(msg::kCdCredentialsMissing));
  }
  const bj::value* key = first_present(
      env, {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY"});
  if (!key) key = first_present(settings, {"apiKey", "api_key"});
  if (has_base_url && non_blank_text(key)) return {};
  return std::unexpected(msg::localized(msg::kCdCredentialsMissing));
}

Result<void> check_direct_provider(const Provider& provider) {
  if (!provider.settings_config.is_object()) return std::unexpected(msg::localized(msg::kCdDirectSettingsNotObject));
  if (const auto& meta = provider.meta) {
    // A blank format passes as unset, but " anthropic " does not, since the comparison uses the
    // untrimmed text.
    if (meta->api_format && !base::trim(*meta->api_format).empty() && *meta->api_format != "anthropic")
      return std::unexpected(msg::localized(msg::kCdDirectApiFormat));
    if (meta->provider_type && (*meta->provider_type == "codex_oauth" || *meta->provider_type == "github_copilot"))
      return std::unexpected(msg::localized(msg::kCdTypeUnsupported));
    // Only an explicit true is refused; unset and false both pass.
    if (meta->is_full_url == std::optional<bool>(true)) return std::unexpected(msg::localized(msg::kCdFullUrlUnsupported));
  }
  if (auto routes = validate_claude_desktop_direct_routes(provider); !routes) return std::unexpected(routes.error());
  if (auto credentials = get_claude_desktop_direct_credentials(provider); !credentials)
    return std::unexpected(credentials.error());
  return {};
}

// The provider's API format for the MiMo repair: empty or "anthropic"
// means an Anthropic endpoint.
bool speaks_anthropic(const Provider& provider) {
  // The metadata's format wins even when blank, and the settings are read only when it is unset.
  // With neither, the provider counts as Anthropic.
  std::string format = "anthropic";
  if (provider.meta && provider.meta->api_format) {
    format = *provider.meta->api_format;
  } else if (auto text = text_member(provider.settings_config.if_object(), "api_format")) {
    format = *text;
  }
  std::string_view t = base::trim(format);
  return t.empty() || t == "anthropic";
}

// Either the upstream model or an endpoint URL may give the name away, so a neutral model name on
// a matching host still counts.
bool names_mimo(const Provider& provider, std::string_view upstream_model) {
  if (is_mimo_name(upstream_model)) return true;
  const auto* settings = provider.settings_config.if_object();
  if (!settings) return false;
  if (auto url = text_member(env_of(*settings), "ANTHROPIC_BASE_URL"); url && is_mimo_name(*url)) return true;
  for (auto key : {"base_url", "baseURL", "apiEndpoint"})
    if (auto url = text_member(settings, key); url && is_mimo_name(*url)) return true;
  return false;
}

// MiMo models want a thinking block in every assistant turn that calls a
// tool.
void repair_mimo_thinking(bj::object& body) {
  auto* messages = body.if_contains("messages");
  if (!messages || !messages->is_array()) return;
  for (auto& message : messages->get_array()) {
    auto* m = message.if_object();
    if (!m) continue;
    const auto* role = m->if_contains("role");
    if (!role || !role->is_string() || role->get_string() != "assistant") continue;
    auto* content = m->if_contains("content");
    if (!content || !content->is_array() || content->get_array().empty()) continue;
    auto& blocks = content->get_array();
    auto type_of = [](const bj::value& block) -> std::string_view {
      const auto* b = block.if_object();
      const auto* type = b ? b->if_contains("type") : nullptr;
      return type && type->is_string() ? std::string_view(type->get_string()) : std::string_view();
    };
    // Turns without a tool call stay untouched, including any signatures in their thinking blocks.
    if (std::none_of(blocks.begin(), blocks.end(), [&](const bj::value& b) { return type_of(b) == "tool_use"; }))
      continue;
    bool has_thinking = false;
    for (auto& block : blocks) {
      std::string_view type = type_of(block);
      if (type == "redacted_thinking") {
        // `type` views text inside `block`, so it must not be read again after this assignment.
        block = bj::object{{"type", "thinking"}, {"thinking", "[redacted thinking]"}};
        has_thinking = true;
      } else if (type == "thinking") {
        // type_of returned text, so the block is known to be an object. The signature goes, and
        // blank or missing thinking gets a placeholder so that the block is not empty.
        auto& b = block.get_object();
        b.erase("signature");
        if (!non_blank_text(b.if_contains("thinking"))) b["thinking"] = "tool call";
        has_thinking = true;
      }
    }
    // Content of text and tool_use becomes thinking, text, tool_use. The new block goes in front
    // so that it precedes the call it stands for.
    if (!has_thinking) blocks.insert(blocks.begin(), bj::object{{"type", "thinking"}, {"thinking", "tool call"}});
  }
}

}  // namespace

// The order matters: get_claude_desktop_model_routes hands these ids out from first to last to
// entries without a Claude key, and builds further ids from the first.
const std::vector<ClaudeDesktopDefaultRoute>& claude_desktop_default_routes() {
  static const std::vector<ClaudeDesktopDefaultRoute> routes = {
      {"claude-sonnet-5", "ANTHROPIC_DEFAULT_SONNET_MODEL", true},
      {"claude-opus-4-8", "ANTHROPIC_DEFAULT_OPUS_MODEL", true},
      {"claude-haiku-4-5", "ANTHROPIC_DEFAULT_HAIKU_MODEL", true},
      {"claude-fable-5", "ANTHROPIC_DEFAULT_FABLE_MODEL", true},
  };
  return routes;
}

// Case and outer blanks are ignored, and a "[1m]" anywhere refuses the name. After the prefix a
// family and at least one more character must follow: "claude-opus-4-8" leaves "opus-4-8" and
// passes, while "claude-3-opus" leaves "3-opus" and "claude-opus-" has nothing after the family,
// so both fail.
bool is_claude_model_id(std::string_view text) {
  std::string t = base::ascii_lowercase(base::trim(text));
  if (t.find("[1m]") != std::string::npos) return false;
  std::string_view rest = t;
  // "anthropic/claude-" is 17 characters long and "claude-" is 7; the counts must change along
  // with the prefixes.
  if (rest.size() >= 17 && rest.starts_with("anthropic/claude-")) rest.remove_prefix(17);
  else if (rest.starts_with("claude-")) rest.remove_prefix(7);
  else return false;
  for (std::string_view family : {"sonnet-", "opus-", "haiku-", "fable-"})
    if (rest.starts_with(family) && rest.size() > family.size()) return true;
  return false;
}

// Matches anywhere in the text, and the order of this list decides when several families occur:
// "sonnet-or-opus" gives "opus".
std::optional<std::string> get_claude_model_family(std::string_view text) {
  std::string t = base::ascii_lowercase(text);
  for (const char* family : {"opus", "haiku", "fable", "sonnet"})
    if (t.find(family) != std::string::npos) return std::string(family);
  return std::nullopt;
}

bool is_mimo_name(std::string_view text) { return base::ascii_lowercase(text).find("mimo") != std::string::npos; }

// A candidate is taken when a Claude key of the table has claimed it or an earlier route already
// uses it.
std::optional<std::string> first_unlisted_name(std::span<const std::string> candidates,
                                               const std::set<std::string, std::less<>>& reserved,
                                               const std::vector<ResolvedClaudeDesktopRoute>& routes) {
  for (const auto& candidate : candidates) {
    if (reserved.contains(candidate)) continue;
    if (std::any_of(routes.begin(), routes.end(), [&](const auto& r) { return r.route_id == candidate; })) continue;
    return candidate;
  }
  return std::nullopt;
}

Result<void> resolve_claude_desktop_provider(const Provider& provider) {
  // The official provider passes without any check of its settings.
  if (provider.id == kClaudeDesktopOfficialProviderId) return {};
  return is_proxy_mode(provider) ? check_proxy_provider(provider) : check_direct_provider(provider);
}

// Gives each usable table entry a Claude id. For "alpha" to m1 and "claude-sonnet-5" to m2, the
// second key is reserved first; "alpha" then skips claude-sonnet-5 and gets claude-opus-4-8 with
// the label "m1". The sorted result is claude-opus-4-8 to m1, then claude-sonnet-5 to m2.
Result<std::vector<ResolvedClaudeDesktopRoute>> get_claude_desktop_model_routes(const Provider& provider) {
  if (!provider.meta) return std::unexpected(msg::localized(msg::kCdRoutesMissing));
  std::set<std::string, std::less<>> reserved;
  // Claude keys are collected before any id is handed out; otherwise an entry sorted earlier could
  // take an id that a later key names itself.
  for (const auto& [key, route] : provider.meta->claude_desktop_model_routes)
    if (is_claude_model_id(base::trim(key))) reserved.insert(trimmed(key));
  const std::vector<std::string> defaults = default_route_ids();
  std::vector<ResolvedClaudeDesktopRoute> routes;
  // Going through the keys in sorted order makes the handed-out ids independent of the order in
  // which the table is stored.
  for (const auto* entry : sorted_route_entries(*provider.meta)) {
    std::string key = trimmed(entry->first);
    std::string model = trimmed(entry->second.model);
    if (key.empty() || model.empty()) continue;
    bool claude_key = is_claude_model_id(key);
    std::string route_id;
    if (claude_key) {
      route_id = key;
    } else if (auto free = first_unlisted_name(defaults, reserved, routes)) {
      route_id = *free;
    } else {
      // With the defaults used up, ids are numbered from the first one: claude-sonnet-5-r2, then
      // -r3 and so on. They still pass is_claude_model_id, and the loop ends because finitely many
      // ids are taken.
      for (int n = 2;; ++n) {
        std::string candidate = defaults.front() + "-r" + std::to_string(n);
        if (first_unlisted_name(std::span<const std::string>(&candidate, 1), reserved, routes)) {
          route_id = std::move(candidate);
          break;
        }
      }
    }
    // An entry whose key was replaced by a Claude id is labelled with its upstream model, since
    // the id says nothing about it. The label has to be copied before `model` is moved below.
    std::optional<std::string> label;
    if (entry->second.label_override && !base::trim(*entry->second.label_override).empty())
      label = trimmed(*entry->second.label_override);
    else if (!claude_key)
      label = model;
    routes.push_back({std::move(route_id), std::move(model), std::move(label), entry->second.supports_1m.value_or(false)});
  }
  // Two keys that differ only in outer blanks give the same id. The stable sort keeps them in the
  // order of their stored keys, so std::unique keeps the first of them.
  std::stable_sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) { return a.route_id < b.route_id; });
  routes.erase(std::unique(routes.begin(), routes.end(), [](const auto& a, const auto& b) { return a.route_id == b.route_id; }),
               routes.end());
  // On success the list is never empty; build_claude_desktop_models_response depends on that.
  if (routes.empty()) return std::unexpected(msg::localized(msg::kCdRoutesEmpty));
  return routes;
}

Result<std::vector<records::ClaudeDesktopModelRoute>> validate_claude_desktop_direct_routes(const Provider& provider) {
  std::vector<records::ClaudeDesktopModelRoute> routes;
  // A direct provider needs no table, so missing metadata gives an empty list, where the proxied
  // case reports an error.
  if (!provider.meta) return routes;
  for (const auto& [raw_key, route] : provider.meta->claude_desktop_model_routes) {
    std::string key = trimmed(raw_key);
    if (key.empty()) continue;
    // One bad key refuses the whole table; only blank keys are skipped.
    if (!is_claude_model_id(key)) return std::unexpected(msg::localized(msg::kCdRouteInvalid, {key}));
    std::string model = trimmed(route.model);
    // Nothing rewrites names on the direct path, so a model may be left blank or repeat its key,
    // but not name another.
    if (!model.empty() && model != key) return std::unexpected(msg::localized(msg::kCdDirectMapping, {key, model}));
    records::ClaudeDesktopModelRoute kept{key, std::nullopt, route.supports_1m};
    if (route.label_override && !base::trim(*route.label_override).empty()) kept.label_override = trimmed(*route.label_override);
    routes.push_back(std::move(kept));
  }
  // Of equal ids the one without 1M support sorts first and is the one std::unique keeps. If "
  // claude-opus-4-8" claims 1M and "claude-opus-4-8" does not, the result does not claim it.
  std::stable_sort(routes.begin(), routes.end(), [](const auto& a, const auto& b) {
    if (a.model != b.model) return a.model < b.model;
    return !a.supports_1m.value_or(false) && b.supports_1m.value_or(false);
  });
  routes.erase(std::unique(routes.begin(), routes.end(), [](const auto& a, const auto& b) { return a.model == b.model; }),
               routes.end());
  return routes;
}

// Returns the trimmed base URL and token, in that order. Unlike the proxy check it reads `env`
// alone and accepts no other key names; the first thing missing decides the error.
Result<std::pair<std::string, std::string>> get_claude_desktop_direct_credentials(const Provider& provider) {
  const auto* settings = provider.settings_config.if_object();
  const bj::object* env = settings ? env_of(*settings) : nullptr;
  if (!env) return std::unexpected(msg::localized(msg::kCdEnvMissing));
  const auto* base_url = env->if_contains("ANTHROPIC_BASE_URL");
  if (!non_blank_text(base_url)) return std::unexpected(msg::localized(msg::kCdBaseUrlMissing));
  const auto* token = env->if_contains("ANTHROPIC_AUTH_TOKEN");
  if (!non_blank_text(token)) return std::unexpected(msg::localized(msg::kCdAuthTokenMissing));
  return std::pair{trimmed(base_url->get_string()), trimmed(token->get_string())};
}

Result<std::string> get_or_create_kfnsrm_zamszqw_vyqbvzr_lggtw(database::Database& db) {
  // Read and create under one hold of the database lock: two first callers
  // must not each store a token of their own.
  auto guard = db.lock();
  if (!guard) return std::unexpected(guard.error());
  auto& conn = guard->conn();
  auto select = conn.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!select) return std::unexpected(database::map_sqlite_error(select.error()));
  select->bind(1, kGatewayTokenKey);
  auto row = select->step();
  if (!row) return std::unexpected(database::map_sqlite_error(row.error()));
  if (*row) {
    auto stored = select->get_text(0);
    if (!stored) return std::unexpected(database::map_sqlite_error(stored.error()));
    // A blank stored value counts as no token, and the INSERT OR REPLACE below overwrites it. A
    // usable one is returned trimmed, while its row stays as it is.
    if (!base::trim(*stored).empty()) return trimmed(*stored);
  }
  // A secret: no fallback when OpenSSL's generator fails.
  base::UuidBytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return std::unexpected(AppError::message("random source unavailable"));
  base::mark_uuid_v4(bytes);
  std::string token = "zbr-" + base::hex_lower(bytes);
  if (auto stored = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", kGatewayTokenKey, token);
      !stored)
    return std::unexpected(database::map_sqlite_error(stored.error()));
  return token;
}

bool gateway_token_matches(std::string_view presented, std::string_view stored) {
  // Digests of equal length, so that neither the length nor the first
  // differing byte shows in the time taken.
  unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(presented.data()), presented.size(), a);
  SHA256(reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), b);
  // The digests of two empty strings are equal, so without the first test an empty stored token
  // would match an empty presented one.
  return !stored.empty() && CRYPTO_memcmp(a, b, sizeof a) == 0;
}

Result<std::string> format_claude_desktop_proxy_url(std::string_view listen_address, std::uint16_t listen_port) {
  if (listen_port == 0) return std::unexpected(AppError::config(std::string(msg::kCdPortZero)));
  std::string host(listen_address);
  if (host == "0.0.0.0") host = "127.0.0.1";
  else if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(listen_port) + "/claude-desktop";
}

Result<std::string> build_claude_desktop_proxy_url(database::Database& db) {
  auto config = database::ProxyConfigStore(db).get_proxy_config();
  if (!config) return std::unexpected(config.error());
  return format_claude_desktop_proxy_url(config->listen_address, config->listen_port);
}

// Replaces the requested Claude id with an upstream model, trying ever looser matches: the exact
// id, the neighbouring opus version, a key as stored, then the family. The first hit wins, and
// without one the request is refused under the name it came with.
Result<bj::value> map_claude_desktop_request_model(bj::value body, const Provider& provider) {
  auto* object = body.if_object();
  const auto* model = object ? object->if_contains("model") : nullptr;
  if (!non_blank_text(model)) return std::unexpected(msg::localized(msg::kCdModelMissing));
  std::string requested = trimmed(model->get_string());
  // `lookup` views `requested`, which therefore has to stay unchanged. A trailing "[1m]" in any
  // case is cut off, so "claude-opus-4-8 [1M]" is looked up as "claude-opus-4-8".
  std::string_view lookup = requested;
  if (lookup.size() >= 4 && base::ascii_lowercase(lookup.substr(lookup.size() - 4)) == "[1m]")
    lookup = base::trim_end(lookup.substr(0, lookup.size() - 4));
  auto routes = get_claude_desktop_model_routes(provider);
  if (!routes) return std::unexpected(routes.error());

  auto route_with_id = [&](std::string_view id) -> const ResolvedClaudeDesktopRoute* {
    for (const auto& r : *routes)
      if (r.route_id == id) return &r;
    return nullptr;
  };
  // Routes are sorted by id, so the smallest id of the family answers. Ids handed out to entries
  // without a Claude key count as well.
  auto route_of_family = [&](std::string_view family) -> const ResolvedClaudeDesktopRoute* {
    for (const auto& r : *routes)
      if (get_claude_model_family(r.route_id) == std::optional<std::string>(family)) return &r;
    return nullptr;
  };
  std::optional<std::string> upstream;
  if (const auto* r = route_with_id(lookup)) upstream = r->model;
  // These two versions stand in for each other, but only when the exact id has no route.
  if (!upstream && (lookup == "claude-opus-4-7" || lookup == "claude-opus-4-8")) {
    if (const auto* r = route_with_id(lookup == "claude-opus-4-7" ? "claude-opus-4-8" : "claude-opus-4-7"))
      upstream = r->model;
  }
  if (!upstream) {
    // A key such as "alpha" is listed under a handed-out id, but a request may still use it
    // directly. Only the first equal key is considered; if its model is blank, the family step
    // follows. `meta` is known to be set, as deriving the routes fails without it.
    for (const auto& [key, route] : provider.meta->claude_desktop_model_routes) {
      if (base::trim(key) != lookup) continue;
      if (auto m = trimmed(route.model); !m.empty()) upstream = std::move(m);
      break;
    }
  }
  // A Claude id without a route of its own goes to its family, and fable falls back to opus. Other
  // names are not guessed at, even if they contain a family's name.
  if (!upstream && is_claude_model_id(lookup)) {
    if (auto family = get_claude_model_family(lookup)) {
      const auto* r = route_of_family(*family);
      if (!r && *family == "fable") r = route_of_family("opus");
      if (r) upstream = r->model;
    }
  }
  if (!upstream) return std::unexpected(msg::localized(msg::kCdRouteUnknown, {requested}));
  (*object)["model"] = *upstream;
  // `object` points into `body`, so the repair has to happen before the body is returned. Other
  // API formats are left alone, as the repair writes Anthropic content blocks.
  if (speaks_anthropic(provider) && names_mimo(provider, *upstream)) repair_mimo_thinking(*object);
  return body;
}

// Lists the Claude ids, not the upstream models, since these are what
// map_claude_desktop_request_model expects back. The whole list fits one page, so `has_more` is
// false.
Result<bj::object> build_claude_desktop_models_response(const Provider& provider) {
  auto routes = get_claude_desktop_model_routes(provider);
  if (!routes) return std::unexpected(routes.error());
  bj::array data;
  for (const auto& route : *routes) {
    bj::object model{{"type", "model"}, {"id", route.route_id}, {"created_at", "2024-01-01T00:00:00Z"}};
    if (route.supports_1m) model["supports1m"] = true;
    data.push_back(std::move(model));
  }
  bj::object answer;
  answer["data"] = std::move(data);
  answer["has_more"] = false;
  // front() and back() are valid because a successful derivation has at least one route; with
  // exactly one, both ids are the same.
  answer["first_id"] = routes->front().route_id;
  answer["last_id"] = routes->back().route_id;
  return answer;
}

}  // namespace velmora::adapters
