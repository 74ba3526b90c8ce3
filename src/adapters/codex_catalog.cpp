/*
 * Turns the model list in a provider's settings into full model descriptions, writes them to a
 * catalog file and edits the configuration text to refer to it. apply_codex_model_catalog drives
 * the work: it reads the entries, picks a template by upstream kind, lays each entry over a copy
 * of the template, then edits the text and writes the catalog. The configuration text is passed in
 * and handed back as a string, and saving it is left to the caller. Finding the Chat template may
 * run external programs, one after another, until one of them gives a usable list.
 */
#include "adapters/codex_catalog.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <set>

#include "adapters/codex_config.hpp"
#include "adapters/codex_routing.hpp"
#include "adapters/live_files.hpp"
#include "adapters/messages.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/model_capability.hpp"
#include "core/paths.hpp"
#include "json/reader.hpp"
#include "platform/run_program.hpp"

namespace velmora::adapters {

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

#include "adapters/codex_template_data.inc"

// How long a Codex executable may take to print its model list, and how
// much of its output is kept.
constexpr std::chrono::seconds kCandidateTimeout{10};
// 16 shifted left by 20 bits is 16,777,216 bytes, or 16 MiB.
constexpr std::size_t kCandidateOutputLimit = 16u << 20;

// API hosts of vendors whose Responses endpoints offer no web-search tool.
constexpr std::array<std::string_view, 4> kNoSearchHosts = {
    "api.xiaomimimo.com",  // Xiaomi MiMo
    "api.longcat.chat",    // LongCat
    "api.minimax.io",      // MiniMax, international
    "api.minimaxi.com",    // MiniMax, mainland China
};
// Compared with the start of the lower-case model id after its last slash, so these must stay in
// lower case and hold no slash.
constexpr std::array<std::string_view, 4> kNoSearchModelPrefixes = {"mimo", "longcat", "minimax", "qwen3-coder"};

// The member under its camelCase name, else (only when that is absent)
// under its snake_case name.
const bj::value* member(const bj::object& object, std::string_view camel, std::string_view snake) {
  // A camelCase member that is present wins even when its value is unusable. With
  // {"contextWindow": "x", "context_window": 5} the result is "x", which positive_integer rejects,
  // so the entry gets the default window and not 5.
  if (const auto* value = object.if_contains(camel)) return value;
  return object.if_contains(snake);
}

// Accepts a JSON integer held as either signed or unsigned, or a string of decimal digits. Zero,
// negatives, floating-point numbers and other types give none, which lets the caller fall back to
// its default.
std::optional<std::uint64_t> positive_integer(const bj::value* value) {
  if (!value) return std::nullopt;
  if (value->is_uint64()) {
    if (value->get_uint64() > 0) return value->get_uint64();
  } else if (value->is_int64()) {
    if (value->get_int64() > 0) return static_cast<std::uint64_t>(value->get_int64());
  } else if (value->is_string()) {
    std::string_view text = base::trim(value->get_string());
    // std::from_chars does not accept a leading plus sign, so one is dropped here; " +4096 " gives
    // 4096, while "++4096" fails the digit test.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // A digit string can still be too large: "99999999999999999999" passes the test above but does
    // not fit in 64 bits, so from_chars reports an error and the result is none.
    if (ec != std::errc() || end != text.data() + text.size() || n == 0) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

std::optional<std::string> trimmed_text(const bj::value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view text = base::trim(value->get_string());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Modalities given by the entry decide alone, and the model's name is consulted only when the list
// is empty. ["text", " Image "] is not text-only, because each item is trimmed and lowercased
// before the comparison; ["text"] is.
bool is_text_only(const CodexCatalogEntry& entry) {
  if (!entry.input_modalities.empty()) {
    return std::none_of(entry.input_modalities.begin(), entry.input_modalities.end(), [](const std::string& m) {
      return base::ascii_lowercase(base::trim(m)) == "image";
    });
  }
  return core::model_is_text_only(entry.model, core::TextOnlyVerdict::Unknown, /*heuristic=*/true) ==
         core::TextOnlyVerdict::TextOnly;
}

bj::array text_array(std::initializer_list<std::string_view> items) {
  bj::array out;
  for (auto item : items) out.emplace_back(item);
  return out;
}

// Trailing slashes are dropped first, so "/a/b/" gives "b" and not an empty string. Text without a
// slash comes back whole, and text made only of slashes comes back empty.
std::string_view last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path;
}

// The candidates in one directory listing: each entry joined with `rest`,
// kept when that file exists, sorted by path.
void scan_versions(const fs::path& dir, const fs::path& rest, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A directory that is missing or cannot be opened adds nothing and is not an error, since most
  // of the places looked at belong to tools that may not be installed.
  if (ec) return;
  std::vector<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    fs::path candidate = it->path() / rest;
    if (path_exists(candidate)) found.push_back(std::move(candidate));
  }
  // Directory iteration has no defined order, so sorting makes the result repeatable. The order is
  // by text and not by version number: "v10.0.0" comes before "v9.0.0". Only this directory's
  // finds are sorted; what `out` already held keeps its place.
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
}

// A variable that is set but empty counts as unset; otherwise joining it with a relative part
// would give a path relative to the current directory.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Codex's bundled list from one executable, or none (with the reason logged
// at debug level).
std::optional<bj::object> template_from_executable(const fs::path& candidate) {
  std::string shown = base::path_display(candidate);
  platform::ProgramRun run{{candidate.string(), "debug", "models", "--bundled"}, kCandidateTimeout,
                           kCandidateOutputLimit};
  auto result = platform::run_program(run);
  // Failing to start, a bad exit, a timeout and unreadable output all end in none and not in an
  // error, so that chat_template can go on to the next candidate.
  if (!result) {
    base::log::debug(msg::kCodexTarget, msg::fill(msg::kCandidateStartFailed, {shown, base::os_error_text(result.error())}));
    return std::nullopt;
  }
  if (!result->success()) {
    std::string why = result->timed_out ? std::string("timed out") : result->err;
    base::log::debug(msg::kCodexTarget, msg::fill(msg::kCandidateFailed, {shown, why}));
    return std::nullopt;
  }
  auto list = velmora::json::parse(result->out);
  if (!list) {
    base::log::debug(msg::kCodexTarget, msg::fill(msg::kCandidateOutputUnparsable, {shown, list.error().to_string()}));
    return std::nullopt;
  }
  return find_codex_template_model(*list);
}

// The "gpt-5.5" template for a Chat upstream: Codex's cache, its
// executables, the built-in copy.
Result<bj::object> chat_template() {
  // The cheapest source comes first: the cache needs only a file read, while each executable may
  // take up to the full candidate timeout. A cache without the wanted model falls through to the
  // executables, but one that exists and cannot be read or parsed ends the search with its error.
  fs::path cache = get_codex_config_dir() / "models_cache.json";
  if (path_exists(cache)) {
    auto list = core::read_json_file(cache);
    if (!list) return std::unexpected(list.error());
    if (auto found = find_codex_template_model(*list)) return std::move(*found);
  }
  for (const auto& candidate : codex_executable_candidates()) {
    if (auto found = template_from_executable(candidate)) return std::move(*found);
  }
  return bundled_codex_template();
}

}  // namespace

bool is_known_text_only_model(std::string_view model) {
  return core::model_is_text_only(model, core::TextOnlyVerdict::Unknown, /*heuristic=*/true) ==
         core::TextOnlyVerdict::TextOnly;
}

std::vector<CodexCatalogEntry> read_codex_catalog_entries(const bj::value& settings,
                                                          std::uint64_t default_context_window) {
  std::vector<CodexCatalogEntry> out;
  const auto* object = settings.if_object();
  if (!object) return out;
  const auto* catalog = object->if_contains("modelCatalog");
  if (!catalog || !catalog->is_object()) return out;
  const auto* models = catalog->get_object().if_contains("models");
  if (!models || !models->is_array()) return out;
  std::set<std::string, std::less<>> seen;
  for (const auto& element : models->get_array()) {
    const auto* item = element.if_object();
    if (!item) continue;
    auto id = trimmed_text(item->if_contains("model"));
    // The id is compared after trimming, so "a" and " a " are the same model and the first one
    // wins. The second field of insert's result is false for an id already seen.
    if (!id || !seen.insert(*id).second) continue;
    CodexCatalogEntry entry;
    entry.model = *id;
    entry.display_name = trimmed_text(member(*item, "displayName", "display_name")).value_or(*id);
    entry.context_window =
        positive_integer(member(*item, "contextWindow", "context_window")).value_or(default_context_window);
    // Left unset when the member is absent or not a boolean, which is different from false:
    // build_codex_catalog_models then keeps the template's own value.
    if (const auto* parallel = member(*item, "supportsParallelToolCalls", "supports_parallel_tool_calls");
        parallel && parallel->is_bool())
      entry.supports_parallel_tool_calls = parallel->get_bool();
    if (const auto* modalities = member(*item, "inputModalities", "input_modalities");
        modalities && modalities->is_array()) {
      for (const auto& m : modalities->get_array())
        if (m.is_string()) entry.input_modalities.emplace_back(m.get_string());
    }
    entry.base_instructions = trimmed_text(member(*item, "baseInstructions", "base_instructions"));
    out.push_back(std::move(entry));
  }
  return out;
}

// Stands as the base that build_codex_catalog_models copies for each entry. The slug, names,
// priority, context windows and modalities set here are replaced there, while members such as the
// reasoning levels and the truncation policy reach the catalog as written.
bj::object native_codex_template() {
  bj::object t;
  t["slug"] = "native-responses-template";
  t["display_name"] = "native-responses-template";
  t["description"] = "native-responses-template";
  t["base_instructions"] =
      "You are Codex, a coding agent. You and the user share the same workspace and collaborate to achieve the "
      "user's goals.";
  t["default_reasoning_level"] = "high";
  bj::array levels;
  levels.push_back(bj::object{{"effort", "none"}, {"description", "Disable Thinking"}});
  levels.push_back(bj::object{{"effort", "high"}, {"description", "Enabled Thinking"}});
  t["supported_reasoning_levels"] = std::move(levels);
  t["shell_type"] = "shell_command";
  t["visibility"] = "list";
  t["supported_in_api"] = true;
  t["priority"] = 0;
  t["supports_reasoning_summaries"] = true;
  t["default_reasoning_summary"] = "none";
  t["support_verbosity"] = false;
  t["truncation_policy"] = bj::object{{"mode", "bytes"}, {"limit", 10000}};
  t["supports_parallel_tool_calls"] = false;
  t["supports_image_detail_original"] = false;
  t["context_window"] = 262144;
  t["max_context_window"] = 262144;
  t["effective_context_window_percent"] = 95;
  t["experimental_supported_tools"] = bj::array();
  t["input_modalities"] = text_array({"text", "image"});
  t["supports_search_tool"] = false;
  return t;
}

Result<bj::object> bundled_codex_template() {
  auto parsed = velmora::json::parse(kGpt55TemplateJson);
  if (!parsed || !parsed->is_object()) {
    std::string why = parsed ? std::string("not an object") : parsed.error().to_string();
    base::log::warn(msg::kCodexTarget, msg::fill(msg::kBundledTemplateUnparsable, {why}));
    return std::unexpected(AppError::message(msg::fill(msg::kTemplateNotFound, {kCodexTemplateModel})));
  }
  bj::object t = std::move(parsed->get_object());
  // The instructions are kept apart from the template's JSON and put in after parsing. When the
  // template has a model_messages object, its instructions_template gets the same text, so the two
  // agree.
  t["base_instructions"] = kGpt55Instructions;
  if (auto* messages = t["model_messages"].if_object()) (*messages)["instructions_template"] = kGpt55Instructions;
  return t;
}

// Anything of an unexpected shape is passed over, since the list comes from another program's
// cache or output. The slug must match exactly, in case as well. The result is a copy, so it
// outlives the parsed list.
std::optional<bj::object> find_codex_template_model(const bj::value& list) {
  const auto* object = list.if_object();
  if (!object) return std::nullopt;
  const auto* models = object->if_contains("models");
  if (!models || !models->is_array()) return std::nullopt;
  for (const auto& model : models->get_array()) {
    const auto* item = model.if_object();
    if (!item) continue;
    if (const auto* slug = item->if_contains("slug"); slug && slug->is_string() && slug->get_string() == kCodexTemplateModel)
      return *item;
  }
  return std::nullopt;
}

std::vector<fs::path> codex_executable_candidates() {
  std::vector<fs::path> out;
  auto add = [&](fs::path candidate, bool must_exist) {
    if (must_exist && !path_exists(candidate)) return;
    // A path reachable in several ways is kept once, at its first and therefore earliest-tried
    // position. Paths are compared as written, so a symbolic link and its target both stay in the
    // list.
    if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(std::move(candidate));
  };
  // The bare name goes through the search path when it is run.
  for (const char* fixed : {"codex", "/opt/homebrew/bin/codex", "/usr/local/bin/codex",
                            "/home/linuxbrew/.linuxbrew/bin/codex"})
    add(fixed, false);
  // Version and package managers that say where they live.
  const std::pair<const char*, const char*> managed[] = {{"NPM_CONFIG_PREFIX", "bin/codex"},
                                                         {"VOLTA_HOME", "bin/codex"},
                                                         {"ASDF_DATA_DIR", "shims/codex"},
                                                         {"MISE_DATA_DIR", "shims/codex"},
                                                         {"PNPM_HOME", "codex"}};
  for (const auto& [variable, rest] : managed)
    if (const char* dir = env(variable)) add(fs::path(dir) / rest, true);
  std::vector<fs::path> scanned;
  if (const char* nvm = env("NVM_DIR")) scan_versions(fs::path(nvm) / "versions/node", "bin/codex", scanned);
  if (const char* fnm = env("FNM_DIR")) scan_versions(fs::path(fnm) / "node-versions", "installation/bin/codex", scanned);
  // scan_versions has already checked that these files exist, so add does not check again.
  for (auto& path : scanned) add(std::move(path), false);
  // The loop above moved the paths out but left the elements in the vector. Without this call,
  // those moved-from paths would go through add again after the home directory scans.
  scanned.clear();
  if (const char* appdata = env("APPDATA"))
    for (const char* name : {"codex.cmd", "codex.exe", "codex"}) add(fs::path(appdata) / "npm" / name, true);
  // The usual places under the home directory.
  fs::path home = core::get_home_dir();
  for (const char* rest : {".nvm/current/bin/codex", ".volta/bin/codex", ".asdf/shims/codex",
                           ".local/share/mise/shims/codex", ".config/mise/shims/codex", ".local/bin/codex",
                           ".npm-global/bin/codex", ".npm-packages/bin/codex", ".local/share/pnpm/codex",
                           "Library/pnpm/codex"})
    add(home / rest, true);
  scan_versions(home / ".nvm/versions/node", "bin/codex", scanned);
  scan_versions(home / ".local/share/fnm/node-versions", "installation/bin/codex", scanned);
  scan_versions(home / "Library/Application Support/fnm/node-versions", "installation/bin/codex", scanned);
  for (auto& path : scanned) add(std::move(path), false);
  return out;
}

bj::array build_codex_catalog_models(const bj::object& template_model, const std::vector<CodexCatalogEntry>& entries,
                                       CodexUpstreamKind kind) {
  bj::array models;
  // Responses and Anthropic upstreams both count as native; only Chat differs.
  bool native = kind != CodexUpstreamKind::Chat;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    // Starts from a fresh copy each time, so values set or erased for one entry cannot leak into
    // the next.
    bj::object d = template_model;
    d["slug"] = entry.model;
    d["display_name"] = entry.display_name;
    d["description"] = entry.display_name;
    d["context_window"] = entry.context_window;
    d["max_context_window"] = entry.context_window;
    // Rises with the position, so priorities are distinct and follow the settings' order: the
    // first entry gets 1000 and the third 1002.
    d["priority"] = 1000 + static_cast<std::uint64_t>(i);
    d["additional_speed_tiers"] = bj::array();
    d["service_tiers"] = bj::array();
    d["availability_nux"] = nullptr;
    d["upgrade"] = nullptr;
    d["input_modalities"] = is_text_only(entry) ? text_array({"text"}) : text_array({"text", "image"});
    if (native) {
      // Drops these members whichever template was passed in; erasing a key that is absent does
      // nothing. For Chat they stay as the template has them.
      for (std::string_view key : {"apply_patch_tool_type", "web_search_tool_type", "tools", "model_messages"})
        d.erase(key);
      d["shell_type"] = "shell_command";
      // The entry's instructions and its parallel-call setting are applied only in this branch. A
      // Chat entry that gives them still gets the template's values.
      if (entry.base_instructions) d["base_instructions"] = *entry.base_instructions;
      if (entry.supports_parallel_tool_calls) d["supports_parallel_tool_calls"] = *entry.supports_parallel_tool_calls;
    }
    models.push_back(std::move(d));
  }
  return models;
}

bool codex_web_search_disabled_for(std::string_view config_text, CodexUpstreamKind kind) {
  if (kind == CodexUpstreamKind::Anthropic) return true;
  if (kind == CodexUpstreamKind::Chat) return false;
  // The host is looked for anywhere in the lower-case URL, so scheme, port and path do not matter.
  // When no host matches, the model's name still gets its turn below, which covers such a model
  // served from another address.
  if (auto url = extract_codex_base_url(config_text)) {
    std::string lower = base::ascii_lowercase(*url);
    for (auto host : kNoSearchHosts)
      if (lower.find(host) != std::string::npos) return true;
  }
  auto doc = formats::TomlDocument::parse(config_text);
  if (!doc) return false;
  auto model = doc->root().get("model").as_string();
  if (!model) return false;
  std::string id = base::ascii_lowercase(base::trim(*model));
  // Removes a vendor prefix before the comparison: "Vendor/MiniMax-X" is lowercased to
  // "vendor/minimax-x", cut to "minimax-x", and then matches "minimax".
  if (auto slash = id.rfind('/'); slash != std::string::npos) id.erase(0, slash + 1);
  for (auto prefix : kNoSearchModelPrefixes)
    if (id.starts_with(prefix)) return true;
  return false;
}

Result<std::string> set_codex_model_catalog_json(std::string_view config_text, bool in_use) {
  auto doc = parse_codex_config_for_edit(config_text);
  if (!doc) return std::unexpected(doc.error());
  auto current = doc->root().get("model_catalog_json").as_string();
  if (in_use) {
    // An identical value is not set again. Any other value is replaced, including an absolute path
    // to a file of the same name.
    if (current != std::optional<std::string_view>(kCodexModelCatalogFileName)) {
      if (auto set = doc->set({"model_catalog_json"}, formats::TomlValue::string(std::string(kCodexModelCatalogFileName)));
          !set)
        return std::unexpected(AppError::message(msg::fill(msg::kInvalidCodexConfig, {set.error().to_string()})));
    }
  } else if (current && last_component(*current) == kCodexModelCatalogFileName) {
    doc->remove({"model_catalog_json"});
  }
  return doc->text();
}

std::optional<fs::path> get_managed_model_catalog_path(std::string_view config_text, const fs::path& default_path) {
  if (base::trim(config_text).empty()) return std::nullopt;
  auto doc = formats::TomlDocument::parse(config_text);
  if (!doc) return std::nullopt;
  auto reference = doc->root().get("model_catalog_json").as_string();
  if (!reference) return std::nullopt;
  std::string_view trimmed = base::trim(*reference);
  // A reference to some other file is not ours to report, so it gives none, just as blank,
  // unparsable or unset configuration does.
  if (trimmed.empty() || last_component(trimmed) != kCodexModelCatalogFileName) return std::nullopt;
  fs::path path(trimmed);
  return path.is_absolute() ? path : default_path;
}

Result<std::string> apply_codex_model_catalog(const bj::value& settings, std::string_view config_text,
                                              CodexUpstreamKind kind) {
  auto entries = read_codex_catalog_entries(
      settings, get_codex_model_context_window(config_text).value_or(kDefaultCatalogContextWindow));
  // With no usable entries no template is sought and no catalog file is written or deleted; only
  // the text changes. The search switch then depends on the upstream kind alone, not on the base
  // URL or model.
  if (entries.empty()) {
    auto text = set_codex_model_catalog_json(config_text, false);
    if (!text) return text;
    return set_codex_web_search_disabled(*text, kind == CodexUpstreamKind::Anthropic);
  }
  auto template_model = kind == CodexUpstreamKind::Chat ? chat_template() : Result<bj::object>(native_codex_template());
  if (!template_model) return std::unexpected(template_model.error());
  bj::object catalog;
  catalog["models"] = build_codex_catalog_models(*template_model, entries, kind);

  auto text = set_codex_model_catalog_json(config_text, true);
  if (!text) return text;
  text = set_codex_web_search_disabled(*text, codex_web_search_disabled_for(*text, kind));
  if (!text) return text;
  // Comes last on purpose: a missing template or a text that cannot be edited returns earlier and
  // leaves the existing catalog file untouched. The caller should save the returned text only on
  // success, as it refers to this file.
  if (auto written = core::write_json_file(get_codex_model_catalog_path(), catalog); !written)
    return std::unexpected(written.error());
  return text;
}

Result<std::string> apply_codex_model_catalog_if_present(const bj::value& settings, std::string_view config_text,
                                                         CodexUpstreamKind kind) {
  const auto* object = settings.if_object();
  // Presence of the member is what counts, not its value. {"modelCatalog": null} still goes
  // through the full pass, finds no entries and so removes a managed reference, while settings
  // without the member leave the text alone.
  if (!object || !object->contains("modelCatalog")) return std::string(config_text);
  return apply_codex_model_catalog(settings, config_text, kind);
}

}  // namespace velmora::adapters
