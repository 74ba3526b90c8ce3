/*
 * Answers whether a model accepts images, in three values so that "not declared" stays distinct
 * from "text only". Ids are normalized before they are compared, which lets differently written
 * names of one model meet. A caller first asks the catalogue, where matching entries are searched
 * for a declaration, and can then hand that verdict to the function that falls back on the
 * built-in list. The functions keep no state and treat JSON of an unexpected shape as saying
 * nothing.
 */
#include "core/model_capability.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <array>

#include "base/unicode.hpp"

namespace velmora::core {

namespace json = boost::json;

namespace {

// clang-format off
constexpr std::array<std::string_view, 27> kTextOnlyModels = {
    "ark-code-latest",     "deepseek-chat",      "deepseek-reasoner",
    "deepseek-v4-flash",   "deepseek-v4-pro",    "glm-5.1",
    "glm-5.2",             "kat-coder",          "kat-coder-pro",
    "kat-coder-pro v1",    "kat-coder-pro v2",   "kat-coder-pro-v1",
    "kat-coder-pro-v2",    "ling-2.5-1t",        "longcat-2.0",
    "longcat-flash-chat",  "minimax-m2.7",       "minimax-m2.7-highspeed",
    "mimo-v2.5-pro",       "qwen3-coder-480b",   "qwen3-coder-480b-a35b-instruct",
    "qwen3-coder-flash",   "qwen3-coder-next",   "qwen3-coder-plus",
    "step-3.5-flash",      "step-3.5-flash-2603", "us.deepseek.r1-v1",
};
// clang-format on

std::string_view last_segment(std::string_view id) {
  // Without a slash the whole id is its own last segment. The result is a view into the argument,
  // which must outlive it.
  auto slash = id.rfind('/');
  return slash == std::string_view::npos ? id : id.substr(slash + 1);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // The form with both end iterators also compares lengths, so "image" does not equal "images".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// SupportsImages when a string element, trimmed, is "image".
TextOnlyVerdict modalities_verdict(const json::array& list) {
  for (const auto& m : list) {
    if (m.is_string() && ascii_iequals(base::trim(m.get_string()), "image")) return TextOnlyVerdict::SupportsImages;
  }
  // A list that names no image input counts as a declaration of text only, even when it is empty.
  return TextOnlyVerdict::TextOnly;
}

const json::value* pointer_member(const json::value& v, std::string_view outer, std::string_view inner) {
  // Each step yields null when the value before it is absent or not an object, so any JSON value
  // may be passed.
  const auto* obj = v.if_object();
  const auto* o = obj ? obj->if_contains(outer) : nullptr;
  const auto* oo = o ? o->if_object() : nullptr;
  return oo ? oo->if_contains(inner) : nullptr;
}

}  // namespace

std::string normalize_model_id(std::string_view model) {
  std::string_view t = base::trim(model);
  while (t.starts_with("models/")) t.remove_prefix(7);
  // Trimmed again because white space may follow the removed prefix: " models/ ABC [1m]" becomes
  // "abc [1m]" here and "abc" after the suffix is cut.
  std::string out = base::ascii_lowercase(base::trim(t));
  if (out.size() > 3 && out.ends_with("[1m]")) {
    out.resize(out.size() - 4);
    out = std::string(base::trim(out));
  }
  return out;
}

bool model_ids_match(std::string_view a, std::string_view b) {
  const std::string na = normalize_model_id(a), nb = normalize_model_id(b);
  // Without this test two blank ids would be equal and match each other.
  if (na.empty() || nb.empty()) return false;
  if (na == nb) return true;
  // Vendor prefixes are ignored, so "x/abc" matches "y/abc" as well as plain "abc". The views
  // refer to the two strings above.
  const std::string_view la = last_segment(na), lb = last_segment(nb);
  return la == lb || na == lb || la == nb;
}

bool catalog_entry_matches(const json::value& entry, std::optional<std::string_view> key, std::string_view model) {
  // A key that does not match is not final; the members below can still identify the entry.
  if (key && model_ids_match(*key, model)) return true;
  const auto* obj = entry.if_object();
  if (!obj) return false;
  for (std::string_view name : {"model", "id", "name"}) {
    const auto* v = obj->if_contains(name);
    if (v && v->is_string() && model_ids_match(v->get_string(), model)) return true;
  }
  return false;
}

TextOnlyVerdict declared_image_support(const json::value& entry) {
  if (const auto* obj = entry.if_object()) {
    for (std::string_view name : {"supportsImage", "supports_image", "vision"}) {
      const auto* flag = obj->if_contains(name);
      if (!flag) continue;
      // The first one present decides when it is a flag; anything else
      // falls through to the modality lists.
      if (flag->is_bool()) return flag->get_bool() ? TextOnlyVerdict::SupportsImages : TextOnlyVerdict::TextOnly;
      // Later flag names are not tried: with "supportsImage":"yes" and "vision":true the lists
      // decide, not "vision".
      break;
    }
  }
  const auto* obj = entry.if_object();
  const json::value* lists[] = {
      obj ? obj->if_contains("input") : nullptr,
      pointer_member(entry, "modalities", "input"),
      obj ? obj->if_contains("input_modalities") : nullptr,
      obj ? obj->if_contains("inputModalities") : nullptr,
  };
  for (const auto* list : lists) {
    // The first member that is an array settles it. A plain string under "input" is passed over in
    // favour of the next candidate.
    if (list && list->is_array()) return modalities_verdict(list->get_array());
  }
  return TextOnlyVerdict::Unknown;
}

TextOnlyVerdict model_is_text_only(std::string_view model, TextOnlyVerdict declared, bool heuristic) {
  // With the heuristic off, an unknown verdict is returned as it is.
  if (declared != TextOnlyVerdict::Unknown || !heuristic) return declared;
  const std::string id = normalize_model_id(model);
  const std::string_view tail = last_segment(id);
  for (auto known : kTextOnlyModels) {
    // The whole last segment must be equal: "x/DeepSeek-Chat[1m]" is found as "deepseek-chat",
    // while "deepseek-chat-2" stays unknown. The list can only ever prove text only, not image
    // support.
    if (tail == known) return TextOnlyVerdict::TextOnly;
  }
  return TextOnlyVerdict::Unknown;
}

TextOnlyVerdict catalog_image_support(const json::value& settings_config, std::string_view model) {
  const auto* settings = settings_config.if_object();
  if (!settings) return TextOnlyVerdict::Unknown;
  const json::value* catalog = settings->if_contains("modelCatalog");
  // In order of precedence: the "models" inside the catalogue, the catalogue itself, then the
  // top-level "models". Each may be an array of entries or an object keyed by model.
  const json::value* containers[] = {
      catalog && catalog->is_object() ? catalog->get_object().if_contains("models") : nullptr,
      catalog,
      settings->if_contains("models"),
  };
  for (const auto* container : containers) {
    if (!container) continue;
    if (const auto* list = container->if_array()) {
      for (const auto& entry : *list) {
        if (!catalog_entry_matches(entry, std::nullopt, model)) continue;
        // A matching entry that declares nothing does not end the search; a later entry or
        // container may still give the answer.
        if (auto v = declared_image_support(entry); v != TextOnlyVerdict::Unknown) return v;
      }
    } else if (const auto* map = container->if_object()) {
      for (const auto& [key, entry] : *map) {
        if (!catalog_entry_matches(entry, std::string_view(key), model)) continue;
        if (auto v = declared_image_support(entry); v != TextOnlyVerdict::Unknown) return v;
      }
    }
  }
  return TextOnlyVerdict::Unknown;
}

}  // namespace velmora::core
