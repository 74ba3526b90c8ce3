#include "core/app_type.hpp"

#include <utility>
#include <vector>

#include "base/messages.hpp"
#include "base/unicode.hpp"

namespace velmora::core {

namespace {

// Every name the parser accepts, from the tools' table: each tool's id, its
// record aliases lower-cased (so "claudeDesktop" arrives as
// "claudedesktop") and the loose names only commands accept.
const std::vector<std::pair<std::string, AppType>>& accepted_names() {
  static const auto names = [] {
    std::vector<std::pair<std::string, AppType>> out;
    for (const auto& tool : records::kTools) {
      out.emplace_back(std::string(tool.id), tool.app);
      for (auto alias : tool.aliases)
        if (!alias.empty()) out.emplace_back(base::unicode_lowercase(alias), tool.app);
      for (auto name : tool.loose_names)
        if (!name.empty()) out.emplace_back(std::string(name), tool.app);
    }
    return out;
  }();
  return names;
}

// The ids the error offers, in listing order.
const std::string& allowed_ids() {
  static const std::string text = [] {
    std::string out;
    for (const auto& tool : records::kTools) {
      if (!out.empty()) out += ", ";
      out += tool.id;
    }
    return out;
  }();
  return text;
}

}  // namespace

base::Result<AppType> app_type_from_str(std::string_view text) {
  const std::string name = base::unicode_lowercase(base::trim(text));
  for (const auto& [spelling, app] : accepted_names())
    if (name == spelling) return app;
  namespace msg = base::msg;
  return std::unexpected(base::AppError::localized(msg::kUnsupportedAppKey,
                                                   msg::fill(msg::kUnsupportedAppZh, {name, allowed_ids()}),
                                                   msg::fill(msg::kUnsupportedAppEn, {name, allowed_ids()})));
}

}  // namespace velmora::core
