#pragma once
// The model catalog of a Codex provider: the provider's `modelCatalog`
// becomes the file `zembra-model-catalog.json` beside `config.toml`, which
// points at it through `model_catalog_json`. Each model is a full Codex
// model description: a template description with the provider's values put
// over it. The template is built in for Responses and Anthropic upstreams;
// for Chat upstreams it is Codex's own "gpt-5.5", taken from its model
// cache, from the Codex executable, or from a built-in copy. The web-search
// switch is set to suit the upstream on the same pass.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/provider_kind.hpp"
#include "base/app_error.hpp"

namespace velmora::adapters {

using base::AppError;
using base::Result;

inline constexpr std::string_view kCodexTemplateModel = "gpt-5.5";
inline constexpr std::uint64_t kDefaultCatalogContextWindow = 128000;

// One model of a provider's catalog, as read from `modelCatalog.models`.
struct CodexCatalogEntry {
  std::string model;
  std::string display_name;
  std::uint64_t context_window = 0;
  std::optional<bool> supports_parallel_tool_calls;
  std::vector<std::string> input_modalities;  // empty: not given
  std::optional<std::string> base_instructions;
};

// The usable entries of the settings' catalog, in order (elements without
// a model id, and repeated ids, skipped); `default_context_window` stands in
// where an entry gives none.
std::vector<CodexCatalogEntry> read_codex_catalog_entries(const boost::json::value& settings,
                                                          std::uint64_t default_context_window);

// The model is on the built-in list of models known to take text only
// (compared trimmed, without leading "models/", in ASCII lower case,
// without a trailing "[1m]", by the part after its last "/").
bool is_known_text_only_model(std::string_view model);

// The template description for Responses and Anthropic upstreams.
boost::json::object native_codex_template();
// Codex's "gpt-5.5" description as built into this program; Message error
// when the built-in text does not parse.
Result<boost::json::object> bundled_codex_template();
// A copy of the first object of `list.models` whose `slug` is "gpt-5.5".
std::optional<boost::json::object> find_codex_template_model(const boost::json::value& list);

// The Codex executables to ask for their bundled model list, in the order
// they are tried (see the .cpp for the places looked at).
std::vector<std::filesystem::path> codex_executable_candidates();

// The catalog descriptions built from the template, one per entry.
boost::json::array build_codex_catalog_models(const boost::json::object& template_model,
                                              const std::vector<CodexCatalogEntry>& entries,
                                              CodexUpstreamKind kind);

// Writes the catalog file when the settings carry entries and points
// `model_catalog_json` at it (or removes a reference to it when they carry
// none), sets the web-search switch, and returns the new configuration text
// for the caller to write.
Result<std::string> apply_codex_model_catalog(const boost::json::value& settings, std::string_view config_text,
                                              CodexUpstreamKind kind);
// The same when the settings are an object with a `modelCatalog` member;
// else the text unchanged.
Result<std::string> apply_codex_model_catalog_if_present(const boost::json::value& settings,
                                                         std::string_view config_text, CodexUpstreamKind kind);

// Sets `model_catalog_json` = "zembra-model-catalog.json", or removes it
// when it names that file and no catalog is in use.
Result<std::string> set_codex_model_catalog_json(std::string_view config_text, bool in_use);

// The catalog file the configuration points at: an absolute reference to a
// file of that name as it stands, a relative one as `default_path`.
std::optional<std::filesystem::path> get_managed_model_catalog_path(std::string_view config_text,
                                                                   const std::filesystem::path& default_path);

// Whether web search is switched off for the upstream: always for
// Anthropic, never for Chat, and for Responses when the base URL or the
// model names a vendor whose Responses endpoint has no search tool.
bool codex_web_search_disabled_for(std::string_view config_text, CodexUpstreamKind kind);

}  // namespace velmora::adapters
