#include "proxy/model_mapper.hpp"

#include <boost/json/object.hpp>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "proxy/providers/json_access.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

// The six model keys of the provider's env block, each only when it holds
// a non-empty string.
struct EnvModels {
  std::optional<std::string_view> haiku, sonnet, opus, fable, subagent, fallback;
  bool any() const { return haiku || sonnet || opus || fable || subagent || fallback; }
};

EnvModels env_models(const records::Provider& provider) {
  EnvModels m;
  const auto* env = member(provider.settings_config, "env");
  if (!env) return m;
  auto read = [&](std::string_view key) -> std::optional<std::string_view> {
    auto v = string_member(*env, key);
    return v && !v->empty() ? v : std::nullopt;
  };
  m.haiku = read("ANTHROPIC_DEFAULT_HAIKU_MODEL");
  m.sonnet = read("ANTHROPIC_DEFAULT_SONNET_MODEL");
  m.opus = read("ANTHROPIC_DEFAULT_OPUS_MODEL");
  m.fable = read("ANTHROPIC_DEFAULT_FABLE_MODEL");
  m.subagent = read("CLAUDE_CODE_SUBAGENT_MODEL");
  m.fallback = read("ANTHROPIC_MODEL");
  return m;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Whether ASCII `text` contains the lower-case ASCII `word`, in any case.
bool contains_ascii_ci(std::string_view text, std::string_view word) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < word.size() && lower(text[i + j]) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

std::string_view choose_model(std::string_view requested, const EnvModels& m) {
  // Unicode lower case, as a letter outside ASCII may lower to an ASCII
  // one; a name in ASCII, the usual one, is compared without a copy.
  const bool ascii = is_ascii(requested);
  const std::string lowered = ascii ? std::string() : base::unicode_lowercase(requested);
  auto names = [&](std::string_view word) {
    return ascii ? contains_ascii_ci(requested, word) : lowered.contains(word);
  };
  if (names("fable")) {
    if (m.fable) return *m.fable;
    if (m.opus) return *m.opus;
  }
  if (names("haiku") && m.haiku) return *m.haiku;
  if (names("opus") && m.opus) return *m.opus;
  if (names("sonnet") && m.sonnet) return *m.sonnet;
  // A request already naming the subagent model keeps it.
  if (m.subagent && strip_1m_suffix(requested) == strip_1m_suffix(*m.subagent)) return requested;
  if (m.fallback) return *m.fallback;
  return requested;
}

}  // namespace

std::string_view strip_1m_suffix(std::string_view model) {
  if (model.size() < 4) return model;
  std::string_view tail = model.substr(model.size() - 4);
  if (tail[0] == '[' && tail[1] == '1' && (tail[2] == 'm' || tail[2] == 'M') && tail[3] == ']') {
    return model.substr(0, model.size() - 4);
  }
  return model;
}

ModelMapResult map_request_model(bj::value body, const records::Provider& provider) {
  std::optional<std::string> requested_model;
  std::optional<std::string> mapped_model;
  const EnvModels models = env_models(provider);
  auto requested = string_member(body, "model");
  if (requested) requested_model = std::string(*requested);
  if (models.any() && requested) {
    std::string chosen(choose_model(*requested, models));
    if (chosen != *requested_model) {
      base::log::debug(kModelMapperTarget, "[ModelMapper] 模型映射: {} → {}", *requested_model, chosen);
      body.get_object()["model"] = chosen;
      mapped_model = std::move(chosen);
    }
  }
  // The body moves in by construction, keeping its storage (an assignment
  // would copy it into the default one).
  return ModelMapResult{std::move(requested_model), std::move(body), std::move(mapped_model)};
}

bj::value strip_local_1m_marker(bj::value body) {
  auto model = string_member(body, "model");
  if (!model) return body;
  std::string_view stripped = strip_1m_suffix(*model);
  if (stripped.size() == model->size()) return body;
  std::string old(*model), shortened(stripped);
  base::log::debug(kModelMapperTarget, "[ModelMapper] 去除本地 1M 标记: {} → {}", old, shortened);
  body.get_object()["model"] = shortened;
  return body;
}

}  // namespace velmora::proxy
