#pragma once
// Replaces the Claude model a request asks for by the provider's model of
// the same family, as the provider's `env` block names them, and removes
// the local "[1m]" marker (the application's way of asking for the
// long-context variant) before a model name goes upstream.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "records/provider.hpp"

namespace velmora::proxy {

inline constexpr std::string_view kModelMapperTarget = "zembra_lib::proxy::model_mapper";

struct ModelMapResult {
  // The body's `model` string as it came in.
  std::optional<std::string> requested_model;
  boost::json::value body;
  // Present only when it differs from the requested model.
  std::optional<std::string> mapped_model;
};

ModelMapResult map_request_model(boost::json::value body, const records::Provider& provider);

// The name without a trailing "[1m]" (any letter case of the "m").
std::string_view strip_1m_suffix(std::string_view model);

boost::json::value strip_local_1m_marker(boost::json::value body);

}  // namespace velmora::proxy
