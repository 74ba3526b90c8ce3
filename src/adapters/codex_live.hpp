#pragma once
// The Codex writer of the live configuration: the model catalog first,
// then `auth.json` and `config.toml` by the provider's category and the
// settings `unifyCodexSessionHistory` and `preserveCodexOfficialAuthOnSwitch`.

#include <boost/json/value.hpp>

#include <optional>
#include <string_view>

#include "adapters/provider_kind.hpp"
#include "base/app_error.hpp"

namespace velmora::adapters {

// `settings` is the provider's settings (for its catalog), `auth` and
// `config_text` what goes into the two files.
//   official, auth with credentials: both files (unified routing when on);
//   official, no credentials: `config.toml` alone, with the bearer token;
//   other, preserving the official sign-in: `config.toml` alone, the
//     provider's key as bearer token;
//   other: both files.
base::Result<void> write_codex_live(const boost::json::value& settings, std::optional<std::string_view> category,
                                    const boost::json::value& auth, std::optional<std::string_view> config_text,
                                    CodexUpstreamKind kind);

}  // namespace velmora::adapters
