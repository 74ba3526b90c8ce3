#include "proxy/body_filter.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <optional>
#include <string_view>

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

// The walk, in place: an object is changed only where a member goes (the
// others keep their order), and nothing is rebuilt. `parent` is the member
// name that holds `body`, none at the root.
void filter_in_place(bj::value& body, std::optional<std::string_view> parent, std::vector<std::string>& removed,
                     const std::set<std::string>& exempt) {
  if (auto* arr = body.if_array()) {
    for (auto& element : *arr) filter_in_place(element, parent, removed, exempt);
    return;
  }
  auto* obj = body.if_object();
  if (!obj) return;
  const bool schema_body = parent && is_schema_container(*parent);
  for (auto it = obj->begin(); it != obj->end();) {
    std::string_view name = it->key();
    if (!schema_body && !name.empty() && name.front() == '_' && !exempt.contains(std::string(name))) {
      removed.emplace_back(name);
      it = obj->stable_erase(it);
      continue;
    }
    filter_in_place(it->value(), name, removed, exempt);
    ++it;
  }
  if (!removed.empty()) {
    if (base::log::enabled(base::log::Level::Debug))
      base::log::debug(msg::kBodyFilterTarget, "{}", base::msg::fill(msg::kPrivateParamsFiltered, {name_list(removed)}));
    removed.clear();
  }
}

}  // namespace

bj::value filter_private_params(bj::value body, std::vector<std::string>& path, std::vector<std::string>& removed,
                                const std::set<std::string>& exempt) {
  std::optional<std::string_view> parent;
  if (!path.empty()) parent = path.back();
  filter_in_place(body, parent, removed, exempt);
  return body;
}

bj::value filter_private_params(bj::value body) {
  std::vector<std::string> path;
  std::vector<std::string> removed;
  return filter_private_params(std::move(body), path, removed, {});
}

}  // namespace velmora::proxy
