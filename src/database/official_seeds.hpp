#pragma once
// The built-in "official" provider of four tools: the provider that stands
// for the tool's own vendor, with settings that carry no endpoint or key of
// their own. Other code tells them apart by the category "official" and by
// these ids.

#include <array>
#include <string_view>

#include "records/enums.hpp"

namespace velmora::database {

struct OfficialProviderSeed {
  std::string_view id;
  records::AppType app;
  std::string_view name;
  std::string_view website_url;
  std::string_view icon;
  std::string_view icon_color;
  std::string_view settings_json;
};

inline constexpr std::array<OfficialProviderSeed, 4> OFFICIAL_PROVIDER_SEEDS = {{
    {"claude-official", records::AppType::Claude, "Claude Official", "https://www.anthropic.com/claude-code",
     "anthropic", "#D4915D", R"({"env":{}})"},
    {"claude-desktop-official", records::AppType::ClaudeDesktop, "Claude Desktop Official",
     "https://claude.ai/download", "anthropic", "#D4915D", R"({"env":{}})"},
    {"codex-official", records::AppType::Codex, "OpenAI Official", "https://openai.com/codex", "openai", "#00A67E",
     R"({"auth":{},"config":""})"},
    {"gemini-official", records::AppType::Gemini, "Google Official", "https://ai.google.dev", "gemini", "#4285F4",
     R"({"env":{},"config":{}})"},
}};

// The settings key set once the seeding has completed.
inline constexpr std::string_view kOfficialProvidersSeededKey = "official_providers_seeded";

// True when `id` is one of the seed ids, byte for byte; the tool is not
// considered.
constexpr bool is_official_seed_id(std::string_view id) {
  for (const auto& seed : OFFICIAL_PROVIDER_SEEDS)
    if (seed.id == id) return true;
  return false;
}

}  // namespace velmora::database
