// The live configuration reader: a tool's files back in the shape of a
// provider's settings. Reads only.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "adapters/codex_catalog.hpp"
#include "adapters/codex_config.hpp"
#include "adapters/gemini_config.hpp"
#include "adapters/live_files.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "json/reader.hpp"
#include "services/provider/live.hpp"
#include "services/provider/messages.hpp"
#include "services/provider/support.hpp"

namespace velmora::services::provider {

namespace fs = std::filesystem;
namespace bj = boost::json;
using detail::error_of;

namespace {

// Trims before the emptiness test, so a missing member, a value that is not a text and a text of
// blanks all come back as none, and callers need one check. The result is a copy that outlives the
// parsed file.
std::optional<std::string> trimmed_member_text(const bj::value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view text = base::trim(value->get_string());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// A JSON integer above 0 (not a fraction, not a text).
std::optional<std::uint64_t> positive_json_integer(const bj::value* value) {
  // Boost.JSON keeps signed and unsigned integers as separate kinds, so both are asked for. The
  // sign test has to come before the cast, or -1 would turn into 18446744073709551615.
  if (!value) return std::nullopt;
  if (value->is_uint64() && value->get_uint64() > 0) return value->get_uint64();
  if (value->is_int64() && value->get_int64() > 0) return static_cast<std::uint64_t>(value->get_int64());
  return std::nullopt;
}

// One catalog entry of a provider's `modelCatalog` from one model of the
// catalog file; members that only repeat a default are left out, so that a
// provider written and read back keeps its own catalog.
std::optional<bj::object> catalog_entry_of(const bj::value& element, std::uint64_t default_window) {
  // The slug is the one required member: an element that is no object or has no usable slug yields
  // no entry, while a bad optional member is just left out.
  const auto* model = element.if_object();
  if (!model) return std::nullopt;
  auto slug = trimmed_member_text(model->if_contains("slug"));
  if (!slug) return std::nullopt;
  bj::object entry;
  entry["model"] = *slug;
  // Slug "m1" with display name "m1" gives only `model`; "M1" is kept, as the comparison minds
  // case.
  if (auto display = trimmed_member_text(model->if_contains("display_name")); display && *display != *slug)
    entry["displayName"] = *display;
  // With a default window of 200000, a model stating 200000 gets no `contextWindow`, and one
  // stating 128000 keeps it.
  if (auto window = positive_json_integer(model->if_contains("context_window")); window && *window != default_window)
    entry["contextWindow"] = *window;
  // No default is known for this flag, so an explicit false is kept just like true.
  if (const auto* parallel = model->if_contains("supports_parallel_tool_calls"); parallel && parallel->is_bool())
    entry["supportsParallelToolCalls"] = parallel->get_bool();
  if (const auto* modalities = model->if_contains("input_modalities"); modalities && modalities->is_array()) {
    bj::array texts;
    for (const auto& m : modalities->get_array())
      if (m.is_string()) texts.push_back(m);
    // Arrays compare element by element, so order counts: for a model not known as text-only,
    // ["text","image"] is dropped as the default but ["image","text"] is kept.
    bj::array defaults = adapters::is_known_text_only_model(*slug) ? bj::array{"text"} : bj::array{"text", "image"};
    if (!texts.empty() && texts != defaults) entry["inputModalities"] = std::move(texts);
  }
  return entry;
}

// The program's own catalog file, named by the configuration, as the
// provider's `modelCatalog`; none whenever anything about it is unusable.
std::optional<bj::value> read_managed_catalog(std::string_view config_text) {
  auto path = adapters::get_managed_model_catalog_path(config_text, adapters::get_codex_model_catalog_path());
  if (!path || !adapters::path_exists(*path)) return std::nullopt;
  auto text = adapters::read_text_file(*path);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  const auto* root = parsed ? parsed->if_object() : nullptr;
  const auto* models = root ? root->if_contains("models") : nullptr;
  if (!models || !models->is_array()) return std::nullopt;
  // The window set in the configuration text wins over the built-in default. Entries are measured
  // against this one value, so it has to be settled before the loop.
  std::uint64_t default_window =
      adapters::get_codex_model_context_window(config_text).value_or(adapters::kDefaultCatalogContextWindow);
  bj::array entries;
  for (const auto& element : models->get_array())
    if (auto entry = catalog_entry_of(element, default_window)) entries.emplace_back(std::move(*entry));
  // Unusable models are skipped one by one; when none remains there is no catalog at all, rather
  // than one with an empty list.
  if (entries.empty()) return std::nullopt;
  return bj::value(bj::object{{"models", std::move(entries)}});
}

// The configuration is read once more as plain text because the catalog lookup works on that text.
// Either read failing is an error, but an unusable catalog only leaves `modelCatalog` unset.
Result<bj::value> read_codex() {
  auto settings = adapters::read_codex_live_settings();
  if (!settings) return settings;
  auto text = adapters::read_codex_config_text();
  if (!text) return error_of(text);
  if (auto catalog = read_managed_catalog(*text); catalog && settings->is_object())
    settings->get_object()["modelCatalog"] = std::move(*catalog);
  return settings;
}

// The env file must exist, while settings.json may be missing. On success the result has both
// `env` and `config`, so callers need not test for either.
Result<bj::value> read_gemini() {
  if (!adapters::path_exists(adapters::get_gemini_env_path()))
    return std::unexpected(msg::localized(msg::kGeminiEnvMissing));
  auto env = adapters::read_gemini_env();
  if (!env) return error_of(env);
  bj::value from_env = adapters::build_gemini_settings_from_env(*env);
  bj::object out;
  const auto* env_member = from_env.is_object() ? from_env.get_object().if_contains("env") : nullptr;
  out["env"] = env_member ? *env_member : bj::value(bj::object());
  fs::path settings_path = adapters::get_gemini_settings_path();
  if (adapters::path_exists(settings_path)) {
    // A settings.json that exists but cannot be read fails the whole call; reading it as empty
    // would hide the user's settings.
    auto config = core::read_json_file(settings_path);
    if (!config) return error_of(config);
    out["config"] = std::move(*config);
  } else {
    out["config"] = bj::object();
  }
  return bj::value(std::move(out));
}

// The additive tools and Grok Build: the file must exist, then the
// adapter reads it.
template <class Read>
Result<bj::value> read_existing(const fs::path& path, const msg::Localized& missing, Read&& read) {
  // The check comes first so that `read` runs only for an existing file and the user gets the
  // tool's own message for a missing one.
  if (!adapters::path_exists(path)) return std::unexpected(msg::localized(missing));
  return read();
}

}  // namespace

// Claude Code, Codex and Gemini CLI are answered by the first switch without touching
// `other_tools`, which may therefore be null for them. The remaining tools go on to the second
// switch.
Result<bj::value> read_live_settings(AppType app, OtherToolAdapters* other_tools) {
  switch (app) {
    case AppType::Claude: {
      fs::path path = core::get_claude_settings_path();
      if (!adapters::path_exists(path)) return std::unexpected(msg::localized(msg::kClaudeLiveMissing));
      return core::read_json_file(path);
    }
    case AppType::ClaudeDesktop: return std::unexpected(msg::localized(msg::kClaudeDesktopReadUnsupported));
    case AppType::Codex: return read_codex();
    case AppType::Gemini: return read_gemini();
    default: break;
  }
  // Must precede the dereference below: a missing adapter set ends here as an error.
  auto tools = require_other_tools(other_tools, app);
  if (!tools) return error_of(tools);
  OtherToolAdapters& files = **tools;
  switch (app) {
    case AppType::GrokBuild:
      return read_existing(files.get_grok_config_path(), msg::kGrokLiveMissing,
                           [&] { return files.read_grokbuild_live_settings(); });
    case AppType::OpenCode:
      return read_existing(files.get_opencode_config_path(), msg::kOpenCodeLiveMissing,
                           [&] { return files.read_opencode_config(); });
    case AppType::OpenClaw:
      return read_existing(files.get_openclaw_config_path(), msg::kOpenClawLiveMissing,
                           [&] { return files.read_openclaw_config(); });
    // Hermes is the default branch, so a tool added to `AppType` without a case of its own would
    // be read as Hermes.
    default:
      return read_existing(files.get_hermes_config_path(), msg::kHermesLiveMissing,
                           [&] { return files.read_hermes_config_json(); });
  }
}

}  // namespace velmora::services::provider
