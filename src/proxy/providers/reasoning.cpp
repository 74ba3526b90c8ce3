/*
 * Reads, writes and carries reasoning between dialects, and sorts models by name. The text readers
 * accept several shapes and give nothing, or an empty text, for a shape they do not know. Of the
 * two writers of "reasoning_content", append_reasoning_content adds to text already there while
 * set_reasoning_content replaces it. The signature functions are a pair: the decoder undoes the
 * encoder's prefix, base64 and JSON steps in reverse order, so a change to one needs the same
 * change in the other.
 */
#include "proxy/providers/reasoning.hpp"

#include "base/base64.hpp"
#include "base/unicode.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace {

// A plain range test, which unlike std::isdigit is also defined for negative char values, as bytes
// of non-ASCII text can be.
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

std::optional<std::string> first_nonempty_string(const boost::json::value& v,
                                                 std::initializer_list<std::string_view> keys) {
  // The order of the keys is their priority. Empty strings are passed over: with keys "text" and
  // "content", {"text": "", "content": "a"} gives "a".
  for (auto key : keys) {
    if (auto s = nonempty_string_member(v, key)) return std::string(*s);
  }
  return std::nullopt;
}

// The text of one reasoning-details object: its text, content or summary,
// else the non-empty texts of its parts joined with a blank line.
std::optional<std::string> reasoning_object_text(const boost::json::value& v) {
  if (!v.is_object()) return std::nullopt;
  if (auto s = first_nonempty_string(v, {"text", "content", "summary"})) return s;
  const auto* parts = member(v, "parts");
  if (!parts || !parts->is_array()) return std::nullopt;
  std::string joined;
  for (const auto& part : parts->get_array()) {
    std::optional<std::string> text;
    if (part.is_string()) text = std::string(part.get_string());
    else text = reasoning_object_text(part);
    // Skipped before the separator is added, so the parts "a", "" and "b" give "a", one blank line
    // and "b".
    if (!text || text->empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += *text;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace

bool is_openai_reasoning_model(std::string_view model) noexcept {
  // Only a lower-case "o" counts here, while the "gpt-" test below ignores case.
  if (model.size() >= 2 && model[0] == 'o' && is_ascii_digit(model[1])) return true;
  // More than four characters, so that model[4] exists: "gpt-" alone fails, "gpt-5" passes and
  // "gpt-4o" fails on its digit.
  if (model.size() > 4) {
    std::string head = base::ascii_lowercase(model.substr(0, 4));
    if (head == "gpt-" && model[4] >= '5' && model[4] <= '9') return true;
  }
  return false;
}

void ensure_stream_include_usage(boost::json::object& request) {
  const auto* stream = request.if_contains("stream");
  // Only a boolean true counts; otherwise the request is left as it was.
  if (!stream || !stream->is_bool() || !stream->get_bool()) return;
  if (auto* options = request.if_contains("stream_options"); options && options->is_object()) {
    options->get_object().insert_or_assign("include_usage", true);
    return;
  }
  // Built in the request's storage so that the insert below can move the object in; Boost.JSON
  // copies between different storages.
  boost::json::object options(request.storage());
  options.emplace("include_usage", true);
  request.insert_or_assign("stream_options", std::move(options));
}

void append_reasoning_content(boost::json::object& message, std::string_view text) {
  std::string_view trimmed = base::trim(text);
  if (trimmed.empty()) return;
  // A value that is empty or not a string is not extended but replaced below. With "a" present, "
  // b " gives "a", a blank line and "b"; the text already there is not trimmed again.
  if (auto* existing = message.if_contains("reasoning_content");
      existing && existing->is_string() && !existing->get_string().empty()) {
    auto& s = existing->get_string();
    s.append("\n\n");
    s.append(trimmed);
    return;
  }
  message.insert_or_assign("reasoning_content", trimmed);
}

// For example, " Opus_4.6 " becomes "opus-4-6", the spelling the family table uses.
std::string normalize_model_for_family(std::string_view model) {
  std::string out = base::ascii_lowercase(base::trim(model));
  for (char& c : out) {
    if (c == '.' || c == '_') c = '-';
  }
  return out;
}

bool is_adaptive_thinking_model(std::string_view model) {
  // Entries must be written in normalized form, lower case with "-" only; one with a "." or a
  // capital could never match.
  static constexpr std::string_view kAdaptiveFamilies[] = {"fable-5",  "mythos-5", "mythos-preview", "sonnet-5",
                                                           "opus-4-8", "opus-4-7", "opus-4-6",       "sonnet-4-6"};
  std::string normalized = normalize_model_for_family(model);
  for (auto family : kAdaptiveFamilies) {
    // Matches anywhere in the name, so prefixes and suffixes do not matter: "x-opus-4-6-y" matches
    // "opus-4-6", but "sonnet-4-5" does not match "sonnet-5".
    if (normalized.find(family) != std::string::npos) return true;
  }
  return false;
}

void set_reasoning_content(boost::json::value& value, std::optional<std::string_view> text) {
  if (!text || !value.is_object()) return;
  std::string_view trimmed = base::trim(*text);
  // Blank text leaves an existing "reasoning_content" in place and does not clear it.
  if (trimmed.empty()) return;
  value.get_object().insert_or_assign("reasoning_content", trimmed);
}

std::optional<std::string> extract_chat_reasoning_text(const boost::json::value& value) {
  if (!value.is_object()) return std::nullopt;
  if (auto s = first_nonempty_string(value, {"reasoning_content", "reasoning"})) return s;
  // Reached when neither member is a non-empty string; an object without usable text falls through
  // to "reasoning_details".
  if (const auto* reasoning = member(value, "reasoning"); reasoning && reasoning->is_object()) {
    if (auto s = first_nonempty_string(*reasoning, {"content", "text", "summary"})) return s;
  }
  const auto* details = member(value, "reasoning_details");
  if (!details) return std::nullopt;
  if (details->is_string()) {
    if (details->get_string().empty()) return std::nullopt;
    return std::string(details->get_string());
  }
  if (details->is_object()) return reasoning_object_text(*details);
  if (details->is_array()) {
    std::string joined;
    for (const auto& element : details->get_array()) {
      // Elements must be objects here: a bare string in this array is skipped, though one inside
      // an object's "parts" is taken. A text that does come back is never empty, so it needs no
      // further check.
      auto text = reasoning_object_text(element);
      if (!text) continue;
      if (!joined.empty()) joined += "\n\n";
      joined += *text;
    }
    if (!joined.empty()) return joined;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> split_think_tags(std::string_view text) {
  constexpr std::string_view kOpen = "<think>";
  constexpr std::string_view kClose = "</think>";
  std::string_view rest = base::trim_start(text);
  if (!rest.starts_with(kOpen)) return std::nullopt;
  auto close = rest.find(kClose, kOpen.size());
  // An unclosed block is not split, so text whose closing tag has not arrived is left whole for
  // the caller.
  if (close == std::string_view::npos) return std::nullopt;
  // "<think> a </think>", a line break and "b" give the pair "a" and "b". The reasoning may be
  // empty, as for "<think></think>b".
  std::string reasoning(base::trim(rest.substr(kOpen.size(), close - kOpen.size())));
  std::string_view after = rest.substr(close + kClose.size());
  auto start = after.find_first_not_of("\r\n\t ");
  // When nothing but white space follows the tag, start is npos, and substr would throw on it.
  after = start == std::string_view::npos ? std::string_view{} : after.substr(start);
  return std::pair{std::move(reasoning), std::string(after)};
}

std::string extract_reasoning_summary_text(const boost::json::value& item) {
  std::string out;
  const auto* summary = member(item, "summary");
  if (!summary || !summary->is_array()) return out;
  for (const auto& part : summary->get_array()) {
    auto type = string_member(part, "type");
    if (!type || (*type != "summary_text" && *type != "reasoning_text")) continue;
    if (auto text = string_member(part, "text")) out += *text;
  }
  return out;
}

std::optional<std::string> encode_reasoning_item_signature(const boost::json::value& item) {
  if (string_member(item, "type") != std::optional<std::string_view>("reasoning")) return std::nullopt;
  std::string signature(kOpenAiReasoningSignaturePrefix);
  // The whole item is encoded, not just its summary, so members this code does not read survive
  // the round trip.
  signature += base::base64url_encode_unpadded(json::write_compact(item));
  return signature;
}

std::optional<boost::json::value> decode_reasoning_item_signature(std::string_view signature) {
  // The prefix tells these signatures from others a thinking block may carry, which give nothing
  // here.
  if (!signature.starts_with(kOpenAiReasoningSignaturePrefix)) return std::nullopt;
  auto bytes = base::base64url_decode_unpadded(signature.substr(kOpenAiReasoningSignaturePrefix.size()));
  if (!bytes) return std::nullopt;
  auto parsed = json::parse(*bytes);
  if (!parsed) return std::nullopt;
  // Checked again after decoding, because the prefix says nothing about the JSON behind it; a
  // returned value is therefore an object of type "reasoning".
  if (string_member(*parsed, "type") != std::optional<std::string_view>("reasoning")) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace velmora::proxy
