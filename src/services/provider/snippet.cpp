/*
 * Tests whether a tool's settings hold a snippet, merges a snippet in or takes it out, and edits
 * one provider's entry in an additive tool's live file. The containment test carries the rest: it
 * decides for a provider without an explicit flag whether the snippet applies, and during removal
 * it picks the values and array elements to take out. The functions that work on settings parse
 * the snippet in the tool's format and pass it to the recursive JSON or TOML helpers. Removal does
 * not undo a merge fully, because a value the merge has replaced is not brought back. No state is
 * kept between calls.
 */
#include "services/provider/snippet.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <vector>

#include "adapters/codex_routing.hpp"
#include "adapters/live_files.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "services/provider/messages.hpp"
#include "services/provider/support.hpp"

namespace velmora::services::provider {

namespace bj = boost::json;
using base::AppError;
using formats::TomlDocument;
using formats::TomlItem;
using formats::TomlKeyPath;
using detail::is_blank;

namespace {

// Numbers are equal only within one kind: non-negative integers, negative
// integers, fractions.
enum class NumberKind { NonNegative, Negative, Fraction };

// Boost.JSON can hold the same integer as int64 or as uint64, so the kind comes from the value and
// not from the storage: 5 is NonNegative in both forms, -5 is Negative and 5.0 is Fraction.
NumberKind number_kind(const bj::value& v) {
  if (v.is_double()) return NumberKind::Fraction;
  if (v.is_int64() && v.get_int64() < 0) return NumberKind::Negative;
  return NumberKind::NonNegative;
}

// Expects a number that `number_kind` called NonNegative; the cast of an int64 then keeps its
// value.
std::uint64_t non_negative(const bj::value& v) {
  return v.is_uint64() ? v.get_uint64() : static_cast<std::uint64_t>(v.get_int64());
}

bool scalars_equal(const bj::value& a, const bj::value& b) {
  // Numbers come before the comparison of kinds below, which would call an int64 5 and a uint64 5
  // different. The integer 1 and the fraction 1.0 stay unequal.
  if (a.is_number() && b.is_number()) {
    NumberKind kind = number_kind(a);
    if (kind != number_kind(b)) return false;
    switch (kind) {
      case NumberKind::Fraction: return a.get_double() == b.get_double();
      case NumberKind::Negative: return a.get_int64() == b.get_int64();
      case NumberKind::NonNegative: return non_negative(a) == non_negative(b);
    }
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case bj::kind::null: return true;
    case bj::kind::bool_: return a.get_bool() == b.get_bool();
    case bj::kind::string: return a.get_string() == b.get_string();
    default: return false;
  }
}

// Works on a copy because the caller goes on using its own path for the sibling keys.
TomlKeyPath child(const TomlKeyPath& path, std::string_view key) {
  TomlKeyPath out = path;
  out.emplace_back(key);
  return out;
}

// The `config` text of the settings, or the empty text.
std::string_view config_text_of(const bj::value& settings) {
  // The returned view points into the settings, so it must not be used after their `config` string
  // has been replaced.
  const auto* object = settings.if_object();
  const auto* config = object ? object->if_contains("config") : nullptr;
  return config && config->is_string() ? std::string_view(config->get_string()) : std::string_view();
}

Result<bj::value> parse_snippet_json(std::string_view snippet, std::string_view error_text) {
  auto parsed = json::parse(snippet);
  if (!parsed) return std::unexpected(AppError::message(msg::fill(error_text, {parsed.error().to_string()})));
  return std::move(*parsed);
}

// A configuration text as a document; a blank text is an empty document.
Result<TomlDocument> parse_config_document(std::string_view text, std::string_view error_text) {
  // Settings without a `config` text can thus still take a snippet: the merge starts from an empty
  // document instead of failing.
  if (is_blank(text)) return TomlDocument();
  auto doc = TomlDocument::parse(text);
  if (!doc) return std::unexpected(AppError::message(msg::fill(error_text, {doc.error().to_string()})));
  return std::move(*doc);
}

Result<TomlDocument> parse_codex_snippet(std::string_view snippet) {
  auto doc = TomlDocument::parse(snippet);
  if (!doc) return std::unexpected(AppError::message(msg::fill(msg::kInvalidCodexSnippet, {doc.error().to_string()})));
  return std::move(*doc);
}

}  // namespace

// Members the pattern does not name are ignored: {"env":{"A":"1","B":"2"}} contains
// {"env":{"A":"1"}}, but not the other way round. An empty object pattern is contained in every
// object and in no scalar or array.
bool json_value_contains(const bj::value& target, const bj::value& pattern) {
  if (const auto* want = pattern.if_object()) {
    const auto* have = target.if_object();
    if (!have) return false;
    for (const auto& [key, value] : *want) {
      const auto* member = have->if_contains(key);
      if (!member || !json_value_contains(*member, value)) return false;
    }
    return true;
  }
  if (const auto* want = pattern.if_array()) {
    const auto* have = target.if_array();
    if (!have) return false;
    // One mark for each target element, so that repeats in the pattern need repeats in the target:
    // [1,2] does not contain [1,1], because the only 1 is used up by the first element. The first
    // free match is taken and stays taken.
    std::vector<bool> used(have->size(), false);
    for (const auto& element : *want) {
      bool found = false;
      for (std::size_t i = 0; i < have->size() && !found; ++i) {
        if (!used[i] && json_value_contains((*have)[i], element)) used[i] = found = true;
      }
      if (!found) return false;
    }
    return true;
  }
  return scalars_equal(target, pattern);
}

// The source wins on a conflict, and arrays are replaced, not joined: {"a":{"x":1},"b":[1]} merged
// with {"a":{"y":2},"b":[2]} gives {"a":{"x":1,"y":2},"b":[2]}. A null in the source replaces the
// target's value as well.
void json_deep_merge(bj::value& target, const bj::value& source) {
  if (!target.is_object() || !source.is_object()) {
    target = source;
    return;
  }
  auto& into = target.get_object();
  for (const auto& [key, value] : source.get_object()) {
    if (auto* existing = into.if_contains(key)) json_deep_merge(*existing, value);
    else into.emplace(key, value);
  }
}

// The loop runs over the snippet while members leave the target, so the two must be separate
// values. Erasing moves the last member into the gap, which can change the order of the members
// that stay.
void json_remove_snippet(bj::value& target, const bj::value& snippet) {
  if (!target.is_object() || !snippet.is_object()) return;
  auto& from = target.get_object();
  for (const auto& [key, value] : snippet.get_object()) {
    auto* existing = from.if_contains(key);
    if (!existing) continue;
    if (value.is_array() && existing->is_array()) {
      auto& elements = existing->get_array();
      for (const auto& wanted : value.get_array()) {
        // Each wanted element takes out at most one match, so removing ["a"] from ["a","b","a"]
        // leaves ["b","a"]. The match is by containment: a wanted {"n":1} takes out the whole
        // element {"n":1,"m":2}. Leaving the loop after the erase also matters because the
        // iterator is no longer valid.
        for (auto it = elements.begin(); it != elements.end(); ++it) {
          if (json_value_contains(*it, wanted)) {
            elements.erase(it);
            break;
          }
        }
      }
      if (elements.empty()) from.erase(key);
    } else if (value.is_object() && existing->is_object()) {
      json_remove_snippet(*existing, value);
      if (existing->get_object().empty()) from.erase(key);
    } else if (json_value_contains(*existing, value)) {
      from.erase(key);
    }
  }
}

// An empty `target` path means the root table. A merge that fails is reported with the same
// message as a snippet that does not parse.
Result<void> toml_deep_merge(TomlDocument& doc, const TomlKeyPath& target, const TomlItem& source) {
  auto merged = doc.merge(target, source);
  if (!merged) return std::unexpected(AppError::message(msg::fill(msg::kInvalidCodexSnippet, {merged.error().to_string()})));
  return {};
}

// Follows `json_remove_snippet`, but addresses everything by path in the document and looks items
// up again after a removal instead of holding on to them. A key the document lacks is passed over.
void toml_remove_snippet(TomlDocument& doc, const TomlKeyPath& target, const TomlItem& snippet) {
  for (const auto& [key, pattern] : snippet.entries()) {
    TomlKeyPath path = child(target, key);
    TomlItem item = doc.get(path);
    if (!item) continue;
    if (item.is_table_like() && pattern.is_table_like()) {
      toml_remove_snippet(doc, path, pattern);
    } else if (item.is_array() && pattern.is_array()) {
      for (const auto& wanted : pattern.elements()) {
        // Fetched anew for each wanted element, since the removal before it has shortened the
        // array and moved the later indexes down.
        TomlItem elements = doc.get(path);
        for (std::size_t i = 0; i < elements.size(); ++i) {
          if (toml_value_contains(elements.at(i), wanted)) {
            doc.remove_array_element(path, i);
            break;
          }
        }
      }
      if (doc.get(path).empty()) doc.remove(path);
    } else if (toml_value_contains(item, pattern)) {
      doc.remove(path);
    }
    // A table that is, or has become, empty goes as well.
    if (TomlItem left = doc.get(path); left && left.is_table_like() && left.empty()) doc.remove(path);
  }
}

bool should_apply_common_config(AppType app, const Provider& provider, std::optional<std::string_view> snippet) {
  // An explicit flag settles the question without looking at the settings, so a provider whose
  // stored settings no longer hold the snippet can still ask for it.
  if (provider.meta && provider.meta->common_config_enabled) {
    return *provider.meta->common_config_enabled && snippet && !is_blank(*snippet);
  }
  if (!snippet || is_blank(*snippet)) return false;
  const bj::value& settings = provider.settings_config;
  switch (app) {
    case AppType::Claude: {
      // A snippet that does not parse, or is not an object, counts as not contained; the caller
      // gets false and no error.
      auto parsed = json::parse(*snippet);
      return parsed && parsed->is_object() && json_value_contains(settings, *parsed);
    }
    case AppType::Codex: {
      std::string_view config = config_text_of(settings);
      // A provider without a `config` text cannot already hold the snippet, so neither text is
      // parsed.
      if (is_blank(config)) return false;
      auto doc = TomlDocument::parse(config);
      auto pattern = TomlDocument::parse(*snippet);
      return doc && pattern && toml_item_contains(doc->root(), pattern->root());
    }
    case AppType::Gemini: {
      auto parsed = json::parse(*snippet);
      const auto* object = settings.if_object();
      // A Gemini snippet holds the members of `env` themselves, so it is compared with `env` and
      // not with the whole settings.
      const auto* env = object ? object->if_contains("env") : nullptr;
      return parsed && parsed->is_object() && env && env->is_object() && json_value_contains(*env, *parsed);
    }
    default: return false;
  }
}

Result<void> apply_common_config_snippet(AppType app, bj::value& settings, std::string_view snippet) {
  switch (app) {
    case AppType::Claude: {
      auto parsed = parse_snippet_json(snippet, msg::kInvalidClaudeSnippet);
      if (!parsed) return std::unexpected(parsed.error());
      json_deep_merge(settings, *parsed);
      return {};
    }
    case AppType::Codex: {
      auto doc = parse_config_document(config_text_of(settings), msg::kInvalidCodexConfigApplying);
      if (!doc) return std::unexpected(doc.error());
      auto pattern = parse_codex_snippet(snippet);
      if (!pattern) return std::unexpected(pattern.error());
      // The merge works on a local document, and the settings are assigned only after it has
      // succeeded; a failure leaves them as they were.
      if (auto merged = toml_deep_merge(*doc, {}, pattern->root()); !merged) return merged;
      // Settings that are an object without `config` gain one here; settings of another type stay
      // unchanged and the call still succeeds.
      if (auto* object = settings.if_object()) (*object)["config"] = doc->text();
      return {};
    }
    case AppType::Gemini: {
      auto parsed = parse_snippet_json(snippet, msg::kInvalidGeminiSnippet);
      if (!parsed) return std::unexpected(parsed.error());
      if (auto* object = settings.if_object()) {
        // Without an `env` member the snippet becomes the whole `env`.
        if (auto* env = object->if_contains("env")) json_deep_merge(*env, *parsed);
        else (*object)["env"] = std::move(*parsed);
      }
      return {};
    }
    default: return {};
  }
}

Result<bj::value> remove_common_config_snippet(AppType app, const bj::value& settings, std::string_view snippet) {
  // The removal works on this copy, so the caller's settings stay intact even when parsing fails
  // halfway. With a blank snippet the copy goes back as it is, and a broken `config` text causes
  // no error.
  bj::value out = settings;
  if (is_blank(snippet)) return out;
  switch (app) {
    case AppType::Claude: {
      auto parsed = parse_snippet_json(snippet, msg::kInvalidClaudeSnippet);
      if (!parsed) return std::unexpected(parsed.error());
      json_remove_snippet(out, *parsed);
      return out;
    }
    case AppType::Codex: {
      auto doc = parse_config_document(config_text_of(settings), msg::kInvalidCodexConfigRemoving);
      if (!doc) return std::unexpected(doc.error());
      auto pattern = parse_codex_snippet(snippet);
      if (!pattern) return std::unexpected(pattern.error());
      toml_remove_snippet(*doc, {}, pattern->root());
      if (auto* object = out.if_object()) (*object)["config"] = doc->text();
      return out;
    }
    case AppType::Gemini: {
      auto parsed = parse_snippet_json(snippet, msg::kInvalidGeminiSnippet);
      if (!parsed) return std::unexpected(parsed.error());
      if (auto* object = out.if_object()) {
        // Members leave from inside `env`, but `env` itself stays, even when it ends up empty.
        if (auto* env = object->if_contains("env")) json_remove_snippet(*env, *parsed);
      }
      return out;
    }
    default: return out;
  }
}

Result<std::string> update_toml_common_config_snippet(std::string_view config_text, std::string_view snippet,
                                                      bool enabled) {
  // Returns before any parsing, so with a blank snippet the text comes back byte for byte, even if
  // it is not valid TOML.
  if (is_blank(snippet)) return std::string(config_text);
  TomlDocument doc;
  if (!is_blank(config_text)) {
    // Uses the Codex adapter's own parser for edits, and passes its error on without adding a
    // text.
    auto parsed = adapters::parse_codex_config_for_edit(config_text);
    if (!parsed) return std::unexpected(parsed.error());
    doc = std::move(*parsed);
  }
  auto pattern = parse_codex_snippet(snippet);
  if (!pattern) return std::unexpected(pattern.error());
  if (enabled) {
    if (auto merged = toml_deep_merge(doc, {}, pattern->root()); !merged) return std::unexpected(merged.error());
  } else {
    toml_remove_snippet(doc, {}, pattern->root());
  }
  return doc.text();
}

Result<void> remove_opencode_provider_from_live(OtherToolAdapters& tools, std::string_view id) {
  // A missing directory counts as success, and returning here keeps the removal from writing a
  // configuration for a tool that has no directory.
  if (!adapters::path_exists(tools.get_opencode_config_dir())) {
    base::log::debug(msg::kLiveTarget, msg::fill(msg::kOpenCodeDirMissing, {id}));
    return {};
  }
  auto config = tools.read_opencode_config();
  if (!config) return std::unexpected(config.error());
  if (auto* object = config->if_object()) {
    // Whatever is found here, the whole configuration is written back below, also when there was
    // no entry under the id.
    if (auto* providers = object->if_contains("provider"); providers && providers->is_object())
      providers->get_object().erase(id);
  }
  if (auto written = tools.write_opencode_config(*config); !written) return written;
  base::log::info(msg::kLiveTarget, msg::fill(msg::kOpenCodeRemoved, {id}));
  return {};
}

Result<void> remove_openclaw_provider_from_live(OtherToolAdapters& tools, std::string_view id) {
  if (!adapters::path_exists(tools.get_openclaw_dir())) {
    base::log::debug(msg::kLiveTarget, msg::fill(msg::kOpenClawDirMissing, {id}));
    return {};
  }
  auto config = tools.read_openclaw_config();
  if (!config) return std::unexpected(config.error());
  auto* object = config->if_object();
  // Each step gives a null pointer when the level above is missing or not an object, so a file
  // without "models" or "providers" leads to no write.
  auto* models = object ? object->if_contains("models") : nullptr;
  auto* providers = models && models->is_object() ? models->get_object().if_contains("providers") : nullptr;
  // `erase` returns the number of members removed, so the file is written only when the entry was
  // there. `providers` points into `models`, which therefore already lacks the entry when that
  // section is written.
  if (providers && providers->is_object() && providers->get_object().erase(id) > 0) {
    if (auto written = tools.write_openclaw_config("models", *models); !written) return written;
  }
  base::log::info(msg::kLiveTarget, msg::fill(msg::kOpenClawRemoved, {id}));
  return {};
}

Result<void> remove_hermes_provider_from_live(OtherToolAdapters& tools, std::string_view id) {
  if (!adapters::path_exists(tools.get_hermes_dir())) {
    base::log::debug(msg::kLiveTarget, msg::fill(msg::kHermesDirMissing, {id}));
    return {};
  }
  // Here the adapter does both the lookup and the write; its error goes back unchanged.
  if (auto removed = tools.remove_hermes_provider(id); !removed) return removed;
  base::log::info(msg::kLiveTarget, msg::fill(msg::kHermesRemoved, {id}));
  return {};
}

Result<bool> live_file_has_provider(OtherToolAdapters* tools, AppType app, std::string_view id) {
  // Stands before the adapters are asked for, so the other tools get their answer without needing
  // any.
  if (app != AppType::OpenCode && app != AppType::OpenClaw && app != AppType::Hermes) return false;
  auto adapters = require_other_tools(tools, app);
  if (!adapters) return std::unexpected(adapters.error());
  Result<bj::object> providers = app == AppType::OpenCode   ? (*adapters)->read_opencode_providers()
                                 : app == AppType::OpenClaw ? (*adapters)->read_openclaw_providers()
                                                            : (*adapters)->read_hermes_providers();
  // A live file that cannot be read is an error, not a "no", so the caller can tell it from a
  // missing entry.
  if (!providers) return std::unexpected(providers.error());
  return providers->contains(id);
}

}  // namespace velmora::services::provider
