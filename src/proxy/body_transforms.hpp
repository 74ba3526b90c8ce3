#pragma once
// Every request rewrite of the upstream attempt by name, for the developer
// tool and the case tables: each takes a JSON input (the request body, or
// an object of arguments for the few that take no body), an optional
// provider and an object of options, and gives its output and the values
// it reports. Log lines are written through the logging facade as the
// rewrite itself writes them.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "records/provider.hpp"

namespace velmora::proxy {

struct TransformInput {
  boost::json::value input;
  const records::Provider* provider = nullptr;
  // "config": the switches that differ from the rewrite's defaults; other
  // members as each rewrite's usage says.
  boost::json::object options;
};

struct TransformOutput {
  // The rewritten body, or the answer of a rewrite that has no body.
  boost::json::value output;
  // Counts, classifications, ids: what the rewrite reports beside it.
  boost::json::object result;
};

struct BodyTransform {
  std::string_view name;
  std::string_view usage;
  // The log target of the lines it writes.
  std::string_view log_target;
  std::expected<TransformOutput, std::string> (*run)(TransformInput& in);
};

std::span<const BodyTransform> body_transforms();
const BodyTransform* find_body_transform(std::string_view name);

// Reads a provider record from its JSON form.
std::expected<records::Provider, std::string> provider_from_json(const boost::json::value& value);

}  // namespace velmora::proxy
