#pragma once
// Finds image input in a request body and turns image blocks into the text
// placeholder "[Unsupported Image]". Understands message lists (`messages`,
// each with string or array `content`) and Responses input (`input`, one
// item or an array of items); nested content such as tool results is
// walked too. Whether to replace is decided by the callers.

#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora::proxy {

// "image", "image_url" or "input_image", exactly.
bool is_image_part_type(std::optional<std::string_view> type);

bool content_has_image(const boost::json::value& content);
bool input_item_has_image(const boost::json::value& item);
bool request_has_image_input(const boost::json::value& body);

// Replaces a part by {type, text: "[Unsupported Image]"}, keeping its
// cache_control.
void replace_image_block(boost::json::value& part, std::string_view replacement_type);

std::size_t count_content_image_blocks(boost::json::value& content, std::string_view replacement_type);
std::size_t count_message_image_blocks(boost::json::value& messages);
std::size_t count_input_item_image_blocks(boost::json::value& item);
// Replaces every image block of the body; the number replaced.
std::size_t count_image_blocks(boost::json::value& body);

}  // namespace velmora::proxy
