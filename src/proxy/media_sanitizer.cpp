#include "proxy/media_sanitizer.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "proxy/json_access.hpp"

namespace velmora::proxy {

namespace json = boost::json;

namespace {

constexpr std::string_view kPlaceholder = "[Unsupported Image]";

bool is_image_part(const json::value& part) { return is_image_part_type(jsonx::string_member(part, "type")); }

}  // namespace

bool is_image_part_type(std::optional<std::string_view> type) {
  return type && (*type == "image" || *type == "image_url" || *type == "input_image");
}

bool content_has_image(const json::value& content) {
  const auto* parts = content.if_array();
  if (!parts) return false;
  for (const auto& part : *parts) {
    if (!part.is_object()) continue;
    if (is_image_part(part)) return true;
    if (const auto* nested = jsonx::member(part, "content"); nested && content_has_image(*nested)) return true;
  }
  return false;
}

bool input_item_has_image(const json::value& item) {
  if (!item.is_object()) return false;
  if (jsonx::has_type(item, "input_image")) return true;
  const auto* content = jsonx::member(item, "content");
  return content && content_has_image(*content);
}

bool request_has_image_input(const json::value& body) {
  if (!body.is_object()) return false;
  if (const auto* messages = jsonx::member(body, "messages"); messages && messages->is_array()) {
    for (const auto& message : messages->get_array()) {
      const auto* content = jsonx::member(message, "content");
      if (content && content_has_image(*content)) return true;
    }
  }
  const auto* input = jsonx::member(body, "input");
  if (!input) return false;
  if (input->is_object()) return input_item_has_image(*input);
  if (const auto* items = input->if_array()) {
    for (const auto& item : *items) {
      if (input_item_has_image(item)) return true;
    }
  }
  return false;
}

void replace_image_block(json::value& part, std::string_view replacement_type) {
  std::optional<json::value> cache_control;
  if (const auto* cc = jsonx::member(part, "cache_control")) cache_control = *cc;
  json::object replacement;
  replacement["type"] = replacement_type;
  replacement["text"] = kPlaceholder;
  if (cache_control) replacement["cache_control"] = std::move(*cache_control);
  part = std::move(replacement);
}

std::size_t count_content_image_blocks(json::value& content, std::string_view replacement_type) {
  auto* parts = content.if_array();
  if (!parts) return 0;
  std::size_t n = 0;
  for (auto& part : *parts) {
    if (is_image_part(part)) {
      replace_image_block(part, replacement_type);
      ++n;
    } else if (auto* nested = jsonx::member(part, "content")) {
      n += count_content_image_blocks(*nested, replacement_type);
    }
  }
  return n;
}

std::size_t count_message_image_blocks(json::value& messages) {
  auto* list = messages.if_array();
  if (!list) return 0;
  std::size_t n = 0;
  for (auto& message : *list) {
    if (auto* content = jsonx::member(message, "content")) n += count_content_image_blocks(*content, "text");
  }
  return n;
}

std::size_t count_input_item_image_blocks(json::value& item) {
  if (!item.is_object()) return 0;
  if (jsonx::has_type(item, "input_image")) {
    replace_image_block(item, "input_text");
    return 1;
  }
  auto* content = jsonx::member(item, "content");
  return content ? count_content_image_blocks(*content, "input_text") : 0;
}

std::size_t count_image_blocks(json::value& body) {
  if (!body.is_object()) return 0;
  std::size_t n = 0;
  if (auto* messages = jsonx::member(body, "messages"); messages && messages->is_array()) {
    n += count_message_image_blocks(*messages);
  }
  if (auto* input = jsonx::member(body, "input")) {
    if (input->is_object()) {
      n += count_input_item_image_blocks(*input);
    } else if (auto* items = input->if_array()) {
      for (auto& item : *items) n += count_input_item_image_blocks(item);
    }
  }
  return n;
}

}  // namespace velmora::proxy
