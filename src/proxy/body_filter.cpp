#include "proxy/body_filter.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "json/writer.hpp"
#include "proxy/messages.hpp"

namespace velmora::proxy {

namespace {

namespace bj = boost::json;

bool is_schema_container(std::string_view name) {
  return name == "$defs" || name == "properties" || name == "definitions" || name == "patternProperties";
}

// ["a", "b"]: the list form of the log line.
std::string name_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    json::append_string_literal(out, names[i]);
  }
  out += "]";
  return out;
}

}  // namespace

bj::value filter_private_params(bj::value body, std::vector<std::string>& path, std::vector<std::string>& removed,
                                const std::set<std::string>& exempt) {
  if (auto* arr = body.if_array()) {
    for (auto& element : *arr) element = filter_private_params(std::move(element), path, removed, exempt);
    return body;
  }
  auto* obj = body.if_object();
  if (!obj) return body;
  bool schema_body = !path.empty() && is_schema_container(path.back());
  bj::object out(obj->storage());
  out.reserve(obj->size());
  for (auto& member : *obj) {
    std::string_view name = member.key();
    if (!schema_body && !name.empty() && name.front() == '_' && !exempt.contains(std::string(name))) {
      removed.emplace_back(name);
      continue;
    }
    path.emplace_back(name);
    bj::value filtered = filter_private_params(std::move(member.value()), path, removed, exempt);
    path.pop_back();
    out.emplace(name, std::move(filtered));
  }
  if (!removed.empty()) {
    if (base::log::enabled(base::log::Level::Debug))
      base::log::debug(msg::kBodyFilterTarget, "{}", base::msg::fill(msg::kPrivateParamsFiltered, {name_list(removed)}));
    removed.clear();
  }
  return out;
}

bj::value filter_private_params(bj::value body) {
  std::vector<std::string> path;
  std::vector<std::string> removed;
  return filter_private_params(std::move(body), path, removed, {});
}

}  // namespace velmora::proxy
