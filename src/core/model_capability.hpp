#pragma once
// Whether a model takes image input: what a provider's model catalogue
// declares for it, else a built-in list of models known to take text only.
// Used by the proxy before it sends images, and by the writers of the
// tools' model lists.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

enum class TextOnlyVerdict { TextOnly, SupportsImages, Unknown };

// Trimmed, leading "models/" removed, ASCII lower case, without a trailing
// "[1m]".
std::string normalize_model_id(std::string_view model);

// Equal after normalisation, or equal in the part after the last "/" of
// either side; an empty side never matches.
bool model_ids_match(std::string_view a, std::string_view b);

// The entry's key when given, else its "model", "id" or "name" member.
bool catalog_entry_matches(const boost::json::value& entry, std::optional<std::string_view> key,
                           std::string_view model);

// What a catalogue entry says about image input.
TextOnlyVerdict declared_image_support(const boost::json::value& entry);

// A declared verdict decides; an unknown one consults the built-in list
// when `heuristic` is on.
TextOnlyVerdict model_is_text_only(std::string_view model, TextOnlyVerdict declared, bool heuristic);

// The first verdict other than Unknown among the catalogue entries of a
// provider's settings that match `model`.
TextOnlyVerdict catalog_image_support(const boost::json::value& settings_config, std::string_view model);

}  // namespace velmora::core
