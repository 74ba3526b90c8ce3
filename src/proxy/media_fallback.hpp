#pragma once
// Keeps requests that carry images from failing on text-only models: before
// sending, image blocks become the text "[Unsupported Image]" when the
// provider's catalogue or the built-in list says the model takes text only;
// after an upstream refusal that names images, the forwarding loop retries
// once with the images replaced.

#include <boost/json/value.hpp>

#include <cstddef>
#include <string_view>

#include "proxy/error.hpp"
#include "records/provider.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::proxy {

// Replaces the image blocks of the body about to be sent when the target
// model is text-only; the number replaced, 0 when nothing was done.
std::size_t replace_images_for_text_only(const records::RectifierConfig& config, boost::json::value& body,
                                         const records::Provider& provider);

// Whether the upstream refused the request for its images, so that one
// retry with the images replaced may succeed. `adapter_name` is the dialect
// adapter's name ("Claude", "Codex", ...).
bool is_image_unsupported_error(const records::RectifierConfig& config, std::string_view adapter_name,
                                const boost::json::value& body, const ProxyError& error);

}  // namespace velmora::proxy
