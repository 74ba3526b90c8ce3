#pragma once
// Image input in request bodies: whether a body carries any, and turning
// every image block into the text placeholder "[Unsupported Image]" for
// models that take text only. Understands message lists ("messages", as
// in Anthropic Messages and Chat Completions) and Responses input
// ("input", one item or a list of items).

#include <boost/json/value.hpp>

#include <cstddef>
#include <string_view>

namespace velmora::proxy {

inline constexpr std::string_view kUnsupportedImagePlaceholder = "[Unsupported Image]";

// "image", "image_url" or "input_image" as the part's "type".
bool is_image_part_type(const boost::json::value* type);
bool content_has_image(const boost::json::value& content);
bool input_item_has_image(const boost::json::value& item);
bool request_has_image_input(const boost::json::value& body);

// Replaces the part by {"type": type, "text": placeholder}, keeping its
// "cache_control".
void replace_image_block(boost::json::value& part, std::string_view type);
std::size_t count_content_image_blocks(boost::json::value& content, std::string_view type);
std::size_t count_message_image_blocks(boost::json::value& messages);
std::size_t count_input_item_image_blocks(boost::json::value& item);
// Replaces every image block of the body; gives how many.
std::size_t count_image_blocks(boost::json::value& body);

}  // namespace velmora::proxy
