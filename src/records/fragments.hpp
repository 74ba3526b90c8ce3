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

#include "records/codec.hpp"

namespace velmora::records {

struct OpenCodeModelLimit {
  std::optional<std::uint64_t> context;
  std::optional<std::uint64_t> output;
};

struct OpenCodeModel {
  std::string name;
  std::optional<OpenCodeModelLimit> limit;
  std::optional<boost::json::object> options;
  boost::json::object rest;
};

// Note the capital "URL" of `baseURL`.
struct OpenCodeProviderOptions {
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<OrderedMap<std::string>> headers;
  boost::json::object rest;
};

// One entry of the `provider` object of opencode.json. Keys it does not
// define are dropped.
struct OpenCodeProviderConfig {
  std::string npm;
  std::optional<std::string> name;
  OpenCodeProviderOptions options;
  OrderedMap<OpenCodeModel> models;
};

struct OpenClawModelCost {
  double input = 0;
  double output = 0;
  boost::json::object rest;
};

struct OpenClawModelEntry {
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
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> api;
  std::vector<OpenClawModelEntry> models;
  OrderedMap<std::string> headers;
  boost::json::object rest;
};

struct OpenClawDefaultModel {
  std::string primary;
  std::vector<std::string> fallbacks;
  boost::json::object rest;
};

struct OpenClawModelCatalogEntry {
  std::optional<std::string> alias;
  boost::json::object rest;
};

// The model catalogue: model reference to entry.
using OpenClawModelCatalog = OrderedMap<OpenClawModelCatalogEntry>;

// `agents.defaults`; a present, empty catalogue is written as {}.
struct OpenClawAgentsDefaults {
  std::optional<OpenClawDefaultModel> model;
  std::optional<OpenClawModelCatalog> models;
  boost::json::object rest;
};

struct OpenClawToolsConfig {
  std::optional<std::string> profile;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  boost::json::object rest;
};

// `env`: no key of its own, every member is kept.
struct OpenClawEnvConfig {
  boost::json::object rest;
};

// The `model` section of Hermes' config.yaml (snake_case keys).
struct HermesModelConfig {
  std::optional<std::string> default_model;
  std::optional<std::string> provider;
  std::optional<std::string> base_url;
  std::optional<std::uint64_t> context_length;
  std::optional<std::uint64_t> max_tokens;
  boost::json::object rest;
};

// ---------------------------------------------------------------- tables

template <>
struct Record<OpenCodeModelLimit> {
  using T = OpenCodeModelLimit;
  static constexpr std::string_view name = "OpenCodeModelLimit";
  static constexpr auto fields = std::tuple{
      field("context", &T::context),
      field("output", &T::output),
  };
};

template <>
struct Record<OpenCodeModel> {
  using T = OpenCodeModel;
  static constexpr std::string_view name = "OpenCodeModel";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("limit", &T::limit),
      field("options", &T::options),
  };
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenCodeProviderOptions> {
  using T = OpenCodeProviderOptions;
  static constexpr std::string_view name = "OpenCodeProviderOptions";
  static constexpr auto fields = std::tuple{
      field("baseURL", &T::base_url),
      field("apiKey", &T::api_key),
      field("headers", &T::headers),
  };
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenCodeProviderConfig> {
  using T = OpenCodeProviderConfig;
  static constexpr std::string_view name = "OpenCodeProviderConfig";
  static constexpr auto fields = std::tuple{
      field("npm", &T::npm),
      field("name", &T::name),
      field("options", &T::options).with_default(),
      field("models", &T::models).with_default(),
  };
};

template <>
struct Record<OpenClawModelCost> {
  using T = OpenClawModelCost;
  static constexpr std::string_view name = "OpenClawModelCost";
  static constexpr auto fields = std::tuple{
      field("input", &T::input),
      field("output", &T::output),
  };
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenClawModelEntry> {
  using T = OpenClawModelEntry;
  static constexpr std::string_view name = "OpenClawModelEntry";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("alias", &T::alias),
      field("cost", &T::cost),
      field("contextWindow", &T::context_window),
  };
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenClawProviderConfig> {
  using T = OpenClawProviderConfig;
  static constexpr std::string_view name = "OpenClawProviderConfig";
  static constexpr auto fields = std::tuple{
      field("baseUrl", &T::base_url),
      field("apiKey", &T::api_key),
      field("api", &T::api),
      field("models", &T::models).with_default().skip_if_empty(),
      field("headers", &T::headers).with_default().skip_if_empty(),
  };
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenClawDefaultModel> {
  using T = OpenClawDefaultModel;
  static constexpr std::string_view name = "OpenClawDefaultModel";
  static constexpr auto fields = std::tuple{
      field("primary", &T::primary),
      field("fallbacks", &T::fallbacks).with_default().skip_if_empty(),
  };
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenClawModelCatalogEntry> {
  using T = OpenClawModelCatalogEntry;
  static constexpr std::string_view name = "OpenClawModelCatalogEntry";
  static constexpr auto fields = std::tuple{field("alias", &T::alias)};
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenClawAgentsDefaults> {
  using T = OpenClawAgentsDefaults;
  static constexpr std::string_view name = "OpenClawAgentsDefaults";
  static constexpr auto fields = std::tuple{
      field("model", &T::model),
      field("models", &T::models),
  };
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenClawToolsConfig> {
  using T = OpenClawToolsConfig;
  static constexpr std::string_view name = "OpenClawToolsConfig";
  static constexpr auto fields = std::tuple{
      field("profile", &T::profile),
      field("allow", &T::allow).with_default().skip_if_empty(),
      field("deny", &T::deny).with_default().skip_if_empty(),
  };
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenClawEnvConfig> {
  using T = OpenClawEnvConfig;
  static constexpr std::string_view name = "OpenClawEnvConfig";
  static constexpr auto fields = std::tuple{};
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<HermesModelConfig> {
  using T = HermesModelConfig;
  static constexpr std::string_view name = "HermesModelConfig";
  static constexpr auto fields = std::tuple{
      field("default", &T::default_model),
      field("provider", &T::provider),
      field("base_url", &T::base_url),
      field("context_length", &T::context_length),
      field("max_tokens", &T::max_tokens),
  };
  static constexpr auto rest = &T::rest;
};

}  // namespace velmora::records
