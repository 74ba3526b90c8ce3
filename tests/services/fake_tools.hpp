/*
 * File-backed adapters let tests read, seed and edit tool settings as ordinary files. Upserts read
 * the whole file, change one entry and write it all back, and no content is kept between calls, so
 * an edit made by a test is seen by the next read. Grok Build is the exception in format: its file
 * is real TOML, parsed with the project's own document type. The Hermes model and OMO calls touch
 * no files; they append to `calls` and can be told to fail. The home directory must point at the
 * scratch folder before the first call, because the paths are built from it.
 */
#pragma once
// A stand-in for the adapters of OpenCode, OpenClaw, Hermes and Grok Build:
// their files are plain JSON files under the scratch home (Hermes' YAML
// file holds JSON here), so that the provider layer's own logic can be
// tested before those adapters exist. It counts the writes of each file.

#include <boost/json/object.hpp>

#include <map>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "formats/toml_document.hpp"
#include "services/provider/other_tools.hpp"

namespace velmora::services::provider::testing {

namespace bj = boost::json;
namespace fs = std::filesystem;
using base::Result;

// Has no locking, so the counters and the call list are meant for one thread. One object used for
// several cases keeps adding to them, so a test that compares counts needs a fresh object or has
// to clear them.
class FakeOtherTools final : public OtherToolAdapters {
 public:
  // Keyed by bare file name: "opencode.json", "openclaw.json" or "config.yaml". The count goes up
  // before the write is tried, so a failed write counts too, while a call that fails at reading
  // does not. Grok's file has no counter, as this class does not write it.
  std::map<std::string, int> writes;  // file name -> writes

  fs::path get_grok_config_path() override { return core::get_home_dir() / ".grok" / "config.toml"; }
  std::optional<std::string> read_grokbuild_base_url(std::string_view text) override {
    auto entry = parse_grokbuild_default_model(text);
    // A text that does not parse, a missing default model and a model without an address all give
    // the same empty answer.
    if (!entry || !entry->base_url) return std::nullopt;
    std::string url = *entry->base_url;
    while (url.ends_with('/')) url.pop_back();
    return url;
  }
  // Follows two steps: `default` under [models] names a model, and the table of that name under
  // [model] holds its entry. With default = "a", the entry is [model.a]. Empty if the text does
  // not parse, the name is missing or no string, or there is no such table.
  std::optional<GrokBuildModelEntry> parse_grokbuild_default_model(std::string_view text) override {
    auto doc = formats::TomlDocument::parse(text);
    if (!doc) return std::nullopt;
    auto name = doc->root().get("models").get("default").as_string();
    if (!name) return std::nullopt;
    auto table = doc->root().get("model").get(*name);
    if (!table) return std::nullopt;
    // A key that is missing or holds something other than a string gives an empty optional, so one
    // odd field does not spoil the whole entry.
    auto text_of = [&](std::string_view key) -> std::optional<std::string> {
      auto value = table.get(key).as_string();
      return value ? std::optional<std::string>(*value) : std::nullopt;
    };
    // Filled by position, so the order must follow the fields of GrokBuildModelEntry; most are
    // optional strings, and two swapped ones would still compile.
    return GrokBuildModelEntry{text_of("model"), text_of("base_url"), text_of("name"), text_of("api_key"),
                               text_of("env_key"), text_of("api_backend"), table.get("context_window").as_integer()};
  }
  Result<void> validate_grokbuild_settings_config(std::string_view text) override {
    // Text that is not TOML at all also ends up here as a missing default model, because the parse
    // gives the same empty answer for both. The method below is the one that reports the syntax
    // error.
    if (!parse_grokbuild_default_model(text))
      return std::unexpected(base::AppError::localized("provider.grokbuild.models.missing", "缺少默认模型", "no default model"));
    return {};
  }
  Result<void> parse_grokbuild_config_toml(std::string_view text) override {
    // Checks the syntax alone; a valid file without any model passes. The parser's message fills
    // both language texts.
    if (auto doc = formats::TomlDocument::parse(text); !doc)
      return std::unexpected(base::AppError::localized("provider.grokbuild.config.invalid_toml", doc.error().to_string(),
                                                       doc.error().to_string()));
    return {};
  }
  Result<bj::value> read_grokbuild_live_settings() override {
    auto text = core::read_file_bytes(get_grok_config_path());
    if (!text) return std::unexpected(base::AppError::io(get_grok_config_path(), text.error()));
    // The file is handed on as raw text under "config", not as parsed values, so its comments and
    // layout are kept.
    return bj::value(bj::object{{"config", *text}});
  }
  // Expects an object with a string under "config" and rewrites that string in place. If the text
  // does not parse, the settings are left as they were.
  Result<void> strip_grokbuild_mcp_sections(bj::value& settings) override {
    auto* config = settings.as_object().if_contains("config");
    auto doc = formats::TomlDocument::parse(config->as_string());
    if (!doc) return std::unexpected(base::AppError::message(doc.error().to_string()));
    doc->remove({"mcp_servers"});
    *config = doc->text();
    return {};
  }

  fs::path get_opencode_config_dir() override { return core::get_home_dir() / ".config" / "opencode"; }
  fs::path get_opencode_config_path() override { return get_opencode_config_dir() / "opencode.json"; }
  Result<bj::value> read_opencode_config() override {
    // A missing file is not an error. It reads as a skeleton holding only the schema key, so the
    // first upsert creates the file with that key in it.
    if (!fs::exists(get_opencode_config_path())) return bj::value(bj::object{{"$schema", "https://opencode.ai/config.json"}});
    return core::read_json_file(get_opencode_config_path());
  }
  Result<void> write_opencode_config(const bj::value& config) override {
    ++writes["opencode.json"];
    return core::write_json_file(get_opencode_config_path(), config);
  }
  Result<void> upsert_opencode_provider(std::string_view id, const bj::value& entry) override {
    // If the file exists but cannot be read, the call ends here and nothing is written over it.
    auto config = read_opencode_config();
    if (!config) return std::unexpected(config.error());
    auto& object = config->as_object();
    if (!object.contains("provider")) object["provider"] = bj::object();
    // An entry with the same id is replaced whole, not merged; the other providers and the other
    // keys of the file stay.
    object["provider"].as_object()[id] = entry;
    return write_opencode_config(*config);
  }
  Result<bj::object> read_opencode_providers() override {
    auto config = read_opencode_config();
    if (!config) return std::unexpected(config.error());
    const auto* providers = config->as_object().if_contains("provider");
    // A missing "provider" key and one that is not an object both read as no providers.
    return providers && providers->is_object() ? providers->get_object() : bj::object();
  }

  fs::path get_openclaw_dir() override { return core::get_home_dir() / ".openclaw"; }
  fs::path get_openclaw_config_path() override { return get_openclaw_dir() / "openclaw.json"; }
  Result<bj::value> read_openclaw_config() override {
    // Unlike OpenCode there is no skeleton: a missing file reads as an empty object.
    if (!fs::exists(get_openclaw_config_path())) return bj::value(bj::object());
    return core::read_json_file(get_openclaw_config_path());
  }
  // Replaces one top-level section whole and keeps the others. A caller that wants to change part
  // of a section must pass the complete new section.
  Result<void> write_openclaw_config(std::string_view section, const bj::value& value) override {
    auto config = read_openclaw_config();
    if (!config) return std::unexpected(config.error());
    config->as_object()[section] = value;
    ++writes["openclaw.json"];
    return core::write_json_file(get_openclaw_config_path(), *config);
  }
  Result<void> upsert_openclaw_provider(std::string_view id, const bj::value& entry) override {
    auto config = read_openclaw_config();
    if (!config) return std::unexpected(config.error());
    // Works on a copy of the whole section because write_openclaw_config replaces it; passing only
    // the new provider would drop the other providers and any other key under "models".
    bj::value models = config->as_object().contains("models") ? config->as_object()["models"] : bj::object();
    if (!models.as_object().contains("providers")) models.as_object()["providers"] = bj::object();
    models.as_object()["providers"].as_object()[id] = entry;
    // Goes through the section writer, which reads the file again and does the counting, so one
    // upsert counts as one write.
    return write_openclaw_config("models", models);
  }
  Result<bj::object> read_openclaw_providers() override {
    auto config = read_openclaw_config();
    if (!config) return std::unexpected(config.error());
    const auto* models = config->as_object().if_contains("models");
    // Two levels are checked in turn, so a missing or oddly typed "models" or "providers" gives an
    // empty list instead of an exception.
    const auto* providers = models && models->is_object() ? models->get_object().if_contains("providers") : nullptr;
    return providers && providers->is_object() ? providers->get_object() : bj::object();
  }

  fs::path get_hermes_dir() override { return core::get_home_dir() / ".hermes"; }
  fs::path get_hermes_config_path() override { return get_hermes_dir() / "config.yaml"; }
  Result<bj::value> read_hermes_config_json() override {
    if (!fs::exists(get_hermes_config_path())) return bj::value(bj::object());
    return core::read_json_file(get_hermes_config_path());
  }
  Result<std::optional<fs::path>> upsert_hermes_provider(std::string_view id, const bj::value& settings) override {
    auto config = read_hermes_config_json();
    if (!config) return std::unexpected(config.error());
    auto& object = config->as_object();
    if (!object.contains("custom_providers")) object["custom_providers"] = bj::object();
    // The providers are kept as an object keyed by id, so a second upsert of the same id replaces
    // the first.
    object["custom_providers"].as_object()[id] = settings;
    ++writes["config.yaml"];
    if (auto done = core::write_json_file(get_hermes_config_path(), *config); !done) return std::unexpected(done.error());
    // The optional path is left empty, even after a successful write.
    return std::optional<fs::path>();
  }
  Result<void> remove_hermes_provider(std::string_view id) override {
    auto config = read_hermes_config_json();
    if (!config) return std::unexpected(config.error());
    // Removing an id that is not there is no error, and the file is still written and counted; if
    // there was no file, one holding an empty object is created.
    if (auto* providers = config->as_object().if_contains("custom_providers")) providers->as_object().erase(id);
    ++writes["config.yaml"];
    return core::write_json_file(get_hermes_config_path(), *config);
  }
  Result<bj::object> read_hermes_providers() override {
    auto config = read_hermes_config_json();
    if (!config) return std::unexpected(config.error());
    const auto* providers = config->as_object().if_contains("custom_providers");
    return providers && providers->is_object() ? providers->get_object() : bj::object();
  }

  // Hermes' model section and the OMO plug-in: recorded as lines of
  // `calls`; a message in `fail_<what>` makes that call fail.
  std::vector<std::string> calls;
  // A message stays in force until the test clears it, so each matching call fails while it is
  // set, not just the next one.
  std::optional<std::string> fail_hermes_model, fail_omo_write, fail_omo_sync;
  Result<void> apply_hermes_model_for_provider(std::string_view id, const bj::value&) override {
    // Noted before the failure is decided, so `calls` also shows attempts that failed. For id "p1"
    // the line is "hermes_model p1".
    calls.push_back("hermes_model " + std::string(id));
    return fail_with(fail_hermes_model);
  }
  Result<void> write_omo_from_provider(const records::Provider& provider, OmoVariant variant) override {
    // The line holds the label of the variant and then the provider id, while the sync and disable
    // lines carry the label alone. All share one list, so a test can check the order across the
    // different calls.
    calls.push_back("omo_write " + std::string(omo_label(variant)) + " " + provider.id);
    return fail_with(fail_omo_write);
  }
  Result<void> sync_current_omo_provider(OmoVariant variant) override {
    calls.push_back("omo_sync " + std::string(omo_label(variant)));
    return fail_with(fail_omo_sync);
  }
  // Has no failure switch: the call is noted and succeeds.
  Result<void> disable_omo_variant(OmoVariant variant) override {
    calls.push_back("omo_disable " + std::string(omo_label(variant)));
    return {};
  }

 private:
  // Turns an optional message into a result: a text becomes an error carrying it, even when it is
  // empty, and no text means success.
  static Result<void> fail_with(const std::optional<std::string>& text) {
    if (text) return std::unexpected(base::AppError::message(*text));
    return {};
  }
};

}  // namespace velmora::services::provider::testing
