/*
 * Pairs each key of the files with the struct member that holds it, so that one table serves both
 * reading and writing through RecordIO. An absent optional is left out without any marker, whereas
 * an empty list or map is left out only where skip_if_empty() says so. A `rest` pointer names the
 * object that takes the keys its table does not list. Changing a key string here changes the
 * format in both directions, and the old key then counts as unknown.
 */
#pragma once
// The field tables of the other tools' configuration fragments. Included by
// fragments.cpp, which instantiates their readers and writers, and by tests.

#include "records/fragments.hpp"

namespace velmora::records {

template <>
struct Record<OpenCodeModelLimit> {
  using T = OpenCodeModelLimit;
  static constexpr auto fields = std::tuple{
      field("context", &T::context),
      field("output", &T::output),
  };
};

template <>
struct Record<OpenCodeModel> {
  using T = OpenCodeModel;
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
  // The spelling must be exactly the tool's own: with "baseUrl" here, a file's "baseURL" would
  // land in `rest` and `base_url` would stay empty.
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
  // Neither `options` nor `models` has skip_if_empty(), so an entry read without `models` is
  // written back with an empty one.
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
  static constexpr auto fields = std::tuple{
      field("input", &T::input),
      field("output", &T::output),
  };
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenClawModelEntry> {
  using T = OpenClawModelEntry;
  // `context_window` is 32 bits wide and holds at most 4294967295, unlike the 64-bit limits of the
  // OpenCode and Hermes records.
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
  // For example, {"baseUrl": "u", "x": 5} gives `base_url` "u", no models or headers, and `rest`
  // {"x": 5}; it is written back with those two keys alone.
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
  static constexpr auto fields = std::tuple{
      field("primary", &T::primary),
      field("fallbacks", &T::fallbacks).with_default().skip_if_empty(),
  };
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenClawModelCatalogEntry> {
  using T = OpenClawModelCatalogEntry;
  static constexpr auto fields = std::tuple{field("alias", &T::alias)};
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenClawAgentsDefaults> {
  using T = OpenClawAgentsDefaults;
  // `models` is an optional map without skip_if_empty(), which keeps an absent catalogue apart
  // from an empty one; adding the marker would lose that difference.
  static constexpr auto fields = std::tuple{
      field("model", &T::model),
      field("models", &T::models),
  };
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<OpenClawToolsConfig> {
  using T = OpenClawToolsConfig;
  // A missing `allow` and an empty one both become an empty vector, so neither is written back.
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
  static constexpr auto fields = std::tuple{};
  static constexpr auto rest = &T::rest;
};

template <>
struct Record<HermesModelConfig> {
  using T = HermesModelConfig;
  // The key "default" is a C++ keyword and cannot name a member, hence `default_model`.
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
