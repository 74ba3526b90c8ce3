#pragma once
// What the provider layer needs of the adapters of OpenCode, OpenClaw,
// Hermes and Grok Build: where their files are, reading them, and adding
// or removing one provider's entry. Those adapters live in the adapters
// layer and implement this interface; the live writer, reader and snippet
// engine reach those tools only through it, so that the adapters plug in
// without a change here.
//
// The functions keep the errors of the files they touch (paths, parse
// messages, the adapters' localized errors) and log nothing secret.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "records/enums.hpp"
#include "records/provider.hpp"

namespace velmora::services::provider {

// The two variants of OpenCode's OMO plug-in: providers of category "omo"
// drive the standard one, "omo-slim" the slim one.
enum class OmoVariant { Standard, Slim };
inline std::string_view omo_category(OmoVariant v) { return v == OmoVariant::Slim ? "omo-slim" : "omo"; }
inline std::string_view omo_label(OmoVariant v) { return v == OmoVariant::Slim ? "OMO Slim" : "OMO"; }
// The variant of an OpenCode category; none for other categories.
inline std::optional<OmoVariant> omo_variant_of(const std::optional<std::string>& category) {
  if (category == std::optional<std::string>("omo")) return OmoVariant::Standard;
  if (category == std::optional<std::string>("omo-slim")) return OmoVariant::Slim;
  return std::nullopt;
}

// The entry of Grok Build's `config.toml` that `[models] default` names,
// from its table `[model.<name>]`.
struct GrokBuildModelEntry {
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<std::string> name;
  std::optional<std::string> api_key;
  // The name of an environment variable that holds the key.
  std::optional<std::string> env_key;
  std::optional<std::string> api_backend;
  std::optional<std::int64_t> context_window;
};

class OtherToolAdapters {
 public:
  virtual ~OtherToolAdapters() = default;

  // ---- Grok Build: one current provider, whose `config` text is the whole
  // of `config.toml`
  virtual std::filesystem::path get_grok_config_path() = 0;
  // `base_url` of the default model entry, trailing "/" removed; none when
  // the text does not parse or has no such value.
  virtual std::optional<std::string> read_grokbuild_base_url(std::string_view config_text) = 0;
  virtual std::optional<GrokBuildModelEntry> parse_grokbuild_default_model(std::string_view config_text) = 0;
  // The localized "provider.grokbuild.*" errors.
  virtual base::Result<void> validate_grokbuild_settings_config(std::string_view config_text) = 0;
  // "provider.grokbuild.config.invalid_toml" when the text does not parse.
  virtual base::Result<void> parse_grokbuild_config_toml(std::string_view config_text) = 0;
  // {"config": the text of `config.toml`}.
  virtual base::Result<boost::json::value> read_grokbuild_live_settings() = 0;
  // Takes `mcp_servers`, `mcp.servers` and an emptied `mcp` out of the
  // settings' `config` text.
  virtual base::Result<void> strip_grokbuild_mcp_sections(boost::json::value& settings) = 0;

  // ---- OpenCode: `provider` map of `opencode.json`
  virtual std::filesystem::path get_opencode_config_dir() = 0;
  virtual std::filesystem::path get_opencode_config_path() = 0;
  // The file's object (JSON5 accepted); {"$schema": ...} when missing.
  virtual base::Result<boost::json::value> read_opencode_config() = 0;
  virtual base::Result<void> write_opencode_config(const boost::json::value& config) = 0;
  virtual base::Result<void> upsert_opencode_provider(std::string_view id, const boost::json::value& entry) = 0;
  virtual base::Result<boost::json::object> read_opencode_providers() = 0;

  // ---- OpenClaw: `providers` under `models` of `openclaw.json`
  virtual std::filesystem::path get_openclaw_dir() = 0;
  virtual std::filesystem::path get_openclaw_config_path() = 0;
  virtual base::Result<boost::json::value> read_openclaw_config() = 0;
  // Replaces one top-level section, keeping comments and layout.
  virtual base::Result<void> write_openclaw_config(std::string_view section, const boost::json::value& value) = 0;
  virtual base::Result<void> upsert_openclaw_provider(std::string_view id, const boost::json::value& entry) = 0;
  virtual base::Result<boost::json::object> read_openclaw_providers() = 0;

  // ---- Hermes: `custom_providers` of `config.yaml`
  virtual std::filesystem::path get_hermes_dir() = 0;
  virtual std::filesystem::path get_hermes_config_path() = 0;
  // The whole `config.yaml` converted to JSON.
  virtual base::Result<boost::json::value> read_hermes_config_json() = 0;
  // The backup taken before the file was rewritten, when one was.
  virtual base::Result<std::optional<std::filesystem::path>> upsert_hermes_provider(
      std::string_view id, const boost::json::value& settings) = 0;
  virtual base::Result<void> remove_hermes_provider(std::string_view id) = 0;
  // Name -> provider settings, names normalised.
  virtual base::Result<boost::json::object> read_hermes_providers() = 0;
  // The `model` section of `config.yaml` (default model, provider, base
  // URL) from a provider's settings.
  virtual base::Result<void> apply_hermes_model_for_provider(std::string_view id,
                                                             const boost::json::value& settings) = 0;

  // ---- OpenCode's OMO plug-in: one configuration file per variant,
  // written from one provider and registered in OpenCode's plug-in list
  virtual base::Result<void> write_omo_from_provider(const records::Provider& provider, OmoVariant variant) = 0;
  // From OpenCode's current provider of the variant's category.
  virtual base::Result<void> sync_current_omo_provider(OmoVariant variant) = 0;
  // Deletes the variant's files and its plug-in entries.
  virtual base::Result<void> disable_omo_variant(OmoVariant variant) = 0;
};

// The adapters, or the error saying that this program has none for the
// tool.
base::Result<OtherToolAdapters*> require_other_tools(OtherToolAdapters* tools, records::AppType app);

}  // namespace velmora::services::provider
