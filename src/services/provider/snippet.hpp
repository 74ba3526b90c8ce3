#pragma once
// The common configuration snippet of a tool: a piece of configuration the
// user wants in the live files whatever provider is current (a JSON object
// for Claude Code and Gemini CLI, TOML for Codex). Whether a provider uses
// it, merging it into a provider's settings on the way to the live files,
// and taking it out again on the way back. Also the removal of one
// provider's entry from the live file of an additive tool (OpenCode,
// OpenClaw, Hermes).
//
// A blank snippet (empty after trimming Unicode white space) counts as no
// snippet everywhere.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "formats/toml_document.hpp"
#include "records/enums.hpp"
#include "records/provider.hpp"
#include "services/provider/other_tools.hpp"

namespace velmora::services::provider {

using base::Result;
using records::AppType;
using records::Provider;

using formats::toml_item_contains;
using formats::toml_value_contains;

// True when the provider's `commonConfigEnabled` is true and the snippet is
// not blank; false when it is false; unset: whether the provider's stored
// settings already contain the snippet (Claude Code, Codex, Gemini CLI
// only).
bool should_apply_common_config(AppType app, const Provider& provider, std::optional<std::string_view> snippet);

// Containment: an object pattern needs an object target holding each of
// its keys with a containing value; an array pattern needs an array target
// in which each element is contained by a distinct, not yet used element;
// scalars must be of the same kind and equal (non-negative integers,
// negative integers and fractions are three kinds).
bool json_value_contains(const boost::json::value& target, const boost::json::value& pattern);

// Objects merge member by member (new members appended); anything else is
// replaced by a copy of the source.
void json_deep_merge(boost::json::value& target, const boost::json::value& source);

// Takes the snippet's members out of the target: array elements one for
// one, nested objects recursively, scalars when equal; containers left
// empty are removed.
void json_remove_snippet(boost::json::value& target, const boost::json::value& snippet);

// The TOML forms, on the table at `target` of a document; the snippet is
// an item of another document.
Result<void> toml_deep_merge(formats::TomlDocument& doc, const formats::TomlKeyPath& target,
                             const formats::TomlItem& source);
void toml_remove_snippet(formats::TomlDocument& doc, const formats::TomlKeyPath& target,
                         const formats::TomlItem& snippet);

// Merges a non-blank snippet into a provider's settings on the way to the
// live files: JSON into the settings (Claude Code), TOML into the `config`
// text (Codex), JSON into `env` (Gemini CLI). Message errors when the
// snippet or the `config` text does not parse; the settings are then
// unchanged.
Result<void> apply_common_config_snippet(AppType app, boost::json::value& settings, std::string_view snippet);

// A copy of the settings without the snippet.
Result<boost::json::value> remove_common_config_snippet(AppType app, const boost::json::value& settings,
                                                        std::string_view snippet);

// A Codex `config.toml` text with the snippet merged in (enabled) or taken
// out.
Result<std::string> update_toml_common_config_snippet(std::string_view config_text, std::string_view snippet,
                                                      bool enabled);

// Removing one provider's entry from an additive tool's live file; nothing
// to do when the tool's directory does not exist.
Result<void> remove_opencode_provider_from_live(OtherToolAdapters& tools, std::string_view id);
Result<void> remove_openclaw_provider_from_live(OtherToolAdapters& tools, std::string_view id);
Result<void> remove_hermes_provider_from_live(OtherToolAdapters& tools, std::string_view id);

// Whether the additive tool's live file has an entry under the id; false
// for every other tool.
Result<bool> live_file_has_provider(OtherToolAdapters* tools, AppType app, std::string_view id);

}  // namespace velmora::services::provider
