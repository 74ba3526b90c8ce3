/*
 * Decides when a request must lose its images, in two independent steps. One runs on the outgoing
 * body: it resolves the model's text-only verdict from the provider's settings and, on a match,
 * has the media sanitizer rewrite the body in place. The other only reads a failed attempt: it
 * filters by adapter, settings, body and status, then searches the lowercased upstream message for
 * phrases. It changes nothing itself, so the caller must do the replacing before a retry.
 */
#include "proxy/media_fallback.hpp"

#include <array>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "core/model_capability.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/media_sanitizer.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/thinking_rectifier.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// One of these is enough alone, with no image word, because the request is already known to carry
// images by then. Entries in all three phrase tables must be lowercase, since the text searched is
// lowercased first.
constexpr std::array<std::string_view, 2> kTextOnlyPhrases = {"only support text", "only supports text"};

// clang-format off
constexpr std::array<std::string_view, 8> kImageWords = {
    "image", "vision", "multimodal", "multi-modal", "modality", "modalities", "media", "attachment",
};

constexpr std::array<std::string_view, 18> kRefusalPhrases = {
    "unsupported",          "not supported",           "does not support",          "doesn't support",
    "do not support",       "don't support",           "text only",                 "text-only",
    "invalid content type", "invalid message content", "unknown variant",           "unknown content type",
    "unrecognized content type", "cannot process",     "cannot handle",             "can't process",
    "can't handle",         "unable to process",
};
// clang-format on

constexpr std::array<std::string_view, 4> kErrorMessagePointers = {"/error/message", "/message", "/detail", "/error"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (auto w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// The upstream's message: the first string under the usual error
// pointers, else the whole JSON written back, else the text itself.
std::string error_message_text(std::string_view body) {
  auto parsed = velmora::json::parse(body);
  if (!parsed) return std::string(body);
  // Order matters: the more specific pointers come first. An "/error" that is an object is passed
  // over, so {"error":{"code":"x"}} falls through to the whole JSON text, where the phrases can
  // still be found.
  for (auto pointer : kErrorMessagePointers) {
    std::error_code ec;
    const auto* found = parsed->find_pointer(pointer, ec);
    if (found && found->is_string()) return std::string(found->get_string());
  }
  return velmora::json::write_compact(*parsed);
}

bool is_refusal_status(std::uint16_t status) {
  return status == 400 || status == 415 || status == 422 || status == 501;
}

}  // namespace

std::size_t replace_images_for_text_only(const records::RectifierConfig& config, bj::value& body,
                                         const records::Provider& provider) {
  if (!config.enabled || !config.request_media_fallback) return 0;
  if (!request_has_image_input(body)) return 0;
  const std::string_view raw_model = string_member(body, "model").value_or(std::string_view{});
  const std::string model(base::trim(raw_model));
  const auto declared = core::catalog_image_support(provider.settings_config, model);
  // Any verdict other than TextOnly leaves the body untouched, so a model that is not known to be
  // text-only keeps its images.
  if (core::model_is_text_only(model, declared, config.request_media_heuristic) != core::TextOnlyVerdict::TextOnly) {
    return 0;
  }
  const std::string logged_model(raw_model);
  // Despite its name, this call does the replacing as it counts.
  const std::size_t count = count_image_blocks(body);
  if (count == 0) return 0;
  base::log::info(kForwarderTarget, "[Media] Replaced {} image block(s) with {} for text-only provider={}, model={}",
                  count, kUnsupportedImagePlaceholder, provider.id, logged_model);
  return count;
}

bool is_image_unsupported_error(const records::RectifierConfig& config, std::string_view adapter_name,
                                const bj::value& body, const ProxyError& error) {
  if (adapter_name != "Claude" && adapter_name != "Codex") return false;
  // A body whose images were already replaced fails this check, which keeps a second refusal from
  // asking for another retry.
  if (!config.enabled || !config.request_media_fallback || !request_has_image_input(body)) return false;
  if (error.kind() != ProxyErrorKind::UpstreamError || !is_refusal_status(error.upstream_status())) return false;
  const auto upstream_body = error.upstream_body();
  if (!upstream_body) return false;
  const std::string text = base::ascii_lowercase(error_message_text(*upstream_body));
  if (contains_any(text, kTextOnlyPhrases)) return true;
  // Both kinds of word are required: "image_url is not supported" matches, while "max_tokens is
  // not supported" names no image and does not.
  return contains_any(text, kImageWords) && contains_any(text, kRefusalPhrases);
}

}  // namespace velmora::proxy
