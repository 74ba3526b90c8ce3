/*
 * Walks request bodies in two matching sets of functions, one that looks for image blocks and one
 * that overwrites them and counts the changes. Both accept the same shapes and treat values of an
 * unexpected type as holding no image, so a body that tests positive has something to replace. A
 * change to the shapes recognised in one set has to be made in the other too.
 */
#include "proxy/media_sanitizer.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "proxy/json_access.hpp"

namespace velmora::proxy {

namespace {

namespace bj = boost::json;

bool is_image_part(const bj::value& part) { return part.is_object() && is_image_part_type(json_member(part, "type")); }

}  // namespace

bool is_image_part_type(const bj::value* type) {
  if (!type || !type->is_string()) return false;
  std::string_view t = type->get_string();
  return t == "image" || t == "image_url" || t == "input_image";
}

// Searches depth first, since a part may carry its own "content" list, as a tool result does.
// Content that is a plain string is no array and gives false.
bool content_has_image(const bj::value& content) {
  const auto* parts = content.if_array();
  if (!parts) return false;
  for (const auto& part : *parts) {
    if (is_image_part(part)) return true;
    if (const auto* nested = json_member(part, "content"); nested && content_has_image(*nested)) return true;
  }
  return false;
}

bool input_item_has_image(const bj::value& item) {
  if (!item.is_object()) return false;
  if (const auto* type = json_member(item, "type"); type && type->is_string() && type->get_string() == "input_image")
    return true;
  const auto* content = json_member(item, "content");
  return content && content_has_image(*content);
}

// A body may hold both "messages" and "input"; finding no image in the first still leads on to the
// second.
bool request_has_image_input(const bj::value& body) {
  if (!body.is_object()) return false;
  if (const auto* messages = json_member(body, "messages"); messages && messages->is_array()) {
    for (const auto& message : messages->get_array()) {
      const auto* content = json_member(message, "content");
      if (content && content_has_image(*content)) return true;
    }
  }
  const auto* input = json_member(body, "input");
  if (!input) return false;
  if (input->is_object()) return input_item_has_image(*input);
  if (const auto* items = input->if_array()) {
    for (const auto& item : *items)
      if (input_item_has_image(item)) return true;
  }
  return false;
}

// Members other than "cache_control" are dropped, the image data included.
void replace_image_block(bj::value& part, std::string_view type) {
  const bj::value* cache = json_member(part, "cache_control");
  // Built on the part's own storage, so that the final move hands the object over instead of
  // copying it. `cache` points into the old part, so its value must be copied before that
  // assignment.
  bj::object block(part.storage());
  block.reserve(3);
  block.emplace("type", type);
  block.emplace("text", kUnsupportedImagePlaceholder);
  if (cache) block.emplace("cache_control", *cache);
  part = std::move(block);
}

// Gives the number of blocks replaced, nested ones included. For [{"type":"image"},
// {"type":"tool_result","content":[{"type":"image"}]}] it returns 2, and the outer tool_result
// stays in place.
std::size_t count_content_image_blocks(bj::value& content, std::string_view type) {
  auto* parts = content.if_array();
  if (!parts) return 0;
  std::size_t n = 0;
  for (auto& part : *parts) {
    if (is_image_part(part)) {
      replace_image_block(part, type);
      ++n;
    } else if (auto* nested = json_member(part, "content")) {
      n += count_content_image_blocks(*nested, type);
    }
  }
  return n;
}

std::size_t count_message_image_blocks(bj::value& messages) {
  auto* list = messages.if_array();
  if (!list) return 0;
  std::size_t n = 0;
  for (auto& message : *list)
    if (auto* content = json_member(message, "content")) n += count_content_image_blocks(*content, "text");
  return n;
}

// An item can be an image itself or hold images in its "content". Replacements here take the type
// "input_text", where message lists take "text".
std::size_t count_input_item_image_blocks(bj::value& item) {
  if (!item.is_object()) return 0;
  if (const auto* type = json_member(item, "type"); type && type->is_string() && type->get_string() == "input_image") {
    replace_image_block(item, "input_text");
    return 1;
  }
  auto* content = json_member(item, "content");
  return content ? count_content_image_blocks(*content, "input_text") : 0;
}

// Replaced blocks no longer have an image type, so a second call on the same body returns 0.
std::size_t count_image_blocks(bj::value& body) {
  if (!body.is_object()) return 0;
  std::size_t n = 0;
  if (auto* messages = json_member(body, "messages"); messages && messages->is_array()) n += count_message_image_blocks(*messages);
  if (auto* input = json_member(body, "input")) {
    if (input->is_object()) n += count_input_item_image_blocks(*input);
    else if (auto* items = input->if_array())
      for (auto& item : *items) n += count_input_item_image_blocks(item);
  }
  return n;
}

}  // namespace velmora::proxy
