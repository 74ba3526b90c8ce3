#pragma once
// Pieces of other tools' configuration files that the application edits:
// an OpenCode provider entry, the OpenClaw provider, agents-defaults,
// tools and environment sections, and the Hermes model section.
//
// Apart from `OpenCodeProviderConfig` and `OpenCodeModelLimit`, these
// records keep every key they do not define in `rest`, in the order read,
// and write those keys back after their own; they are read from objects
// only. So a section rewritten through a record loses nothing the record
// does not know. Absent optionals are left out when written; the OpenClaw
// lists and header map are left out when empty.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/io.hpp"

namespace velmora::records {

struct OpenCodeModelLimit {
  static constexpr std::string_view record_name = "OpenCodeModelLimit";
  std::optional<std::uint64_t> context;
  std::optional<std::uint64_t> output;
};

struct OpenCodeModel {
  static constexpr std::string_view record_name = "OpenCodeModel";
  std::string name;
  std::optional<OpenCodeModelLimit> limit;
  std::optional<boost::json::object> options;
  boost::json::object rest;
};

// Note the capital "URL" of `baseURL`.
struct OpenCodeProviderOptions {
  static constexpr std::string_view record_name = "OpenCodeProviderOptions";
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<OrderedMap<std::string>> headers;
  boost::json::object rest;
};

// One entry of the `provider` object of opencode.json. Keys it does not
// define are dropped.
struct OpenCodeProviderConfig {
  static constexpr std::string_view record_name = "OpenCodeProviderConfig";
  std::string npm;
  std::optional<std::string> name;
  OpenCodeProviderOptions options;
  OrderedMap<OpenCodeModel> models;
};

struct OpenClawModelCost {
  static constexpr std::string_view record_name = "OpenClawModelCost";
  double input = 0;
  double output = 0;
  boost::json::object rest;
};

struct OpenClawModelEntry {
  static constexpr std::string_view record_name = "OpenClawModelEntry";
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> alias;
  std::optional<OpenClawModelCost> cost;
  std::optional<std::uint32_t> context_window;
  boost::json::object rest;
};

// One entry of `models.providers` in openclaw.json; note the camel-case
// "Url" of `baseUrl`.
struct OpenClawProviderConfig {
  static constexpr std::string_view record_name = "OpenClawProviderConfig";
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> api;
  std::vector<OpenClawModelEntry> models;
  OrderedMap<std::string> headers;
  boost::json::object rest;
};

struct OpenClawDefaultModel {
  static constexpr std::string_view record_name = "OpenClawDefaultModel";
  std::string primary;
  std::vector<std::string> fallbacks;
  boost::json::object rest;
};

struct OpenClawModelCatalogEntry {
  static constexpr std::string_view record_name = "OpenClawModelCatalogEntry";
  std::optional<std::string> alias;
  boost::json::object rest;
};

// The model catalogue: model reference to entry.
using OpenClawModelCatalog = OrderedMap<OpenClawModelCatalogEntry>;

// `agents.defaults`; a present, empty catalogue is written as {}.
struct OpenClawAgentsDefaults {
  static constexpr std::string_view record_name = "OpenClawAgentsDefaults";
  std::optional<OpenClawDefaultModel> model;
  std::optional<OpenClawModelCatalog> models;
  boost::json::object rest;
};

struct OpenClawToolsConfig {
  static constexpr std::string_view record_name = "OpenClawToolsConfig";
  std::optional<std::string> profile;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  boost::json::object rest;
};

// `env`: no key of its own, every member is kept.
struct OpenClawEnvConfig {
  static constexpr std::string_view record_name = "OpenClawEnvConfig";
  boost::json::object rest;
};

// The `model` section of Hermes' config.yaml (snake_case keys).
struct HermesModelConfig {
  static constexpr std::string_view record_name = "HermesModelConfig";
  std::optional<std::string> default_model;
  std::optional<std::string> provider;
  std::optional<std::string> base_url;
  std::optional<std::uint64_t> context_length;
  std::optional<std::uint64_t> max_tokens;
  boost::json::object rest;
};

// ---------------------------------------------------------------- readers and writers (fragments.cpp)

extern template struct RecordIO<OpenCodeModelLimit>;
extern template struct RecordIO<OpenCodeModel>;
extern template struct RecordIO<OpenCodeProviderOptions>;
extern template struct RecordIO<OpenCodeProviderConfig>;
extern template struct RecordIO<OpenClawModelCost>;
extern template struct RecordIO<OpenClawModelEntry>;
extern template struct RecordIO<OpenClawProviderConfig>;
extern template struct RecordIO<OpenClawDefaultModel>;
extern template struct RecordIO<OpenClawModelCatalogEntry>;
extern template struct RecordIO<OpenClawAgentsDefaults>;
extern template struct RecordIO<OpenClawToolsConfig>;
extern template struct RecordIO<OpenClawEnvConfig>;
extern template struct RecordIO<HermesModelConfig>;

}  // namespace velmora::records
