#pragma once
// Keeps requests that carry images from failing on text-only models: before
// sending, image blocks become the text "[Unsupported Image]" when the
// provider's catalogue or the built-in list says the model takes text only;
// after an upstream refusal that names images, the forwarding loop retries
// once with the images replaced.

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/provider.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::proxy {

inline constexpr std::string_view kUnsupportedImageText = "[Unsupported Image]";

// Replaces the image blocks of the body about to be sent when the target
// model is text-only; the number replaced, 0 when nothing was done.
std::size_t replace_images_for_text_only(const records::RectifierConfig& config, boost::json::value& body,
                                         const records::Provider& provider);

// What the image fallback reads of a failed attempt: the status and body of
// an upstream error, viewed for the call. Errors of other kinds are passed
// as nothing.
struct UpstreamErrorView {
  std::uint16_t status = 0;
  std::optional<std::string_view> body;
};

// Whether the upstream refused the request for its images, so that one
// retry with the images replaced may succeed. `adapter_name` is the dialect
// adapter's name ("Claude", "Codex", ...).
bool is_image_unsupported_error(const records::RectifierConfig& config, std::string_view adapter_name,
                                const boost::json::value& body, const std::optional<UpstreamErrorView>& error);

}  // namespace velmora::proxy
