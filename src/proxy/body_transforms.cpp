/*
 * Wraps request rewrites and checks in functions of one signature and lists them in a constant
 * table that callers search by name. A wrapper reads its options, checks its input where needed,
 * calls the underlying function and packs the answer into output, with details in result. Many
 * wrappers move the body out of the TransformInput, so an input should be filled afresh for each
 * run. Bad options or a missing provider come back as error text.
 */
#include "proxy/body_transforms.hpp"

#include <boost/json/array.hpp>

#include <array>

#include "core/model_capability.hpp"
#include "proxy/cache_injector.hpp"
#include "proxy/copilot_optimizer.hpp"
#include "proxy/gemini_url.hpp"
#include "proxy/media_fallback.hpp"
#include "proxy/model_mapper.hpp"
#include "proxy/providers/json_access.hpp"
#include "proxy/thinking_optimizer.hpp"
#include "proxy/thinking_rectifier.hpp"
#include "records/io.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::proxy {

namespace bj = boost::json;

namespace {

using Result = std::expected<TransformOutput, std::string>;

// The switch record of a rewrite: its defaults with the members given
// under "config" laid over them.
template <class T>
std::expected<T, std::string> switches(const TransformInput& in, T defaults) {
  // The defaults are turned into JSON, overlaid member by member and read back as a record. A
  // config that names one switch therefore leaves the others at their defaults, and a value of the
  // wrong type is reported by the record reader.
  const auto* given = in.options.if_contains("config");
  if (!given) return defaults;
  if (!given->is_object()) return std::unexpected("config must be a JSON object");
  bj::value merged = records::to_value(defaults);
  for (const auto& [key, value] : given->get_object()) merged.get_object()[key] = value;
  auto read = records::from_value<T>(merged);
  if (!read) return std::unexpected("config: " + read.error().to_string());
  return *read;
}

// The view points into in.options and holds only while that object is unchanged. A member that is
// not a string is treated like an absent one.
std::optional<std::string_view> option_string(const TransformInput& in, std::string_view key) {
  const auto* v = in.options.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_string());
}

// Returns an owned copy, so the text stays valid whatever happens to the options later.
std::string option_text(const TransformInput& in, std::string_view key, std::string_view fallback) {
  return std::string(option_string(in, key).value_or(fallback));
}

// Only a JSON boolean counts: 1 or "true" yields the fallback, not an error.
bool option_flag(const TransformInput& in, std::string_view key, bool fallback) {
  const auto* v = in.options.if_contains(key);
  return v && v->is_bool() ? v->get_bool() : fallback;
}

// On success the pointer is not null, so callers can dereference it directly; the record still
// belongs to whoever filled the input.
std::expected<const records::Provider*, std::string> need_provider(const TransformInput& in) {
  if (!in.provider) return std::unexpected("this rewrite needs a provider (--provider FILE)");
  return in.provider;
}

// An absent text becomes an explicit null, so the member appears in the result either way.
bj::value optional_text(const std::optional<std::string>& text) {
  return text ? bj::value(*text) : bj::value(nullptr);
}

// Unknown leaves the switch and shares the final return, which also covers a value outside the
// enumerators. The names match those that text_only accepts in its "declared" option.
std::string_view verdict_name(core::TextOnlyVerdict v) {
  switch (v) {
    case core::TextOnlyVerdict::TextOnly: return "TextOnly";
    case core::TextOnlyVerdict::SupportsImages: return "SupportsImages";
    case core::TextOnlyVerdict::Unknown: break;
  }
  return "Unknown";
}

bj::object classification_value(const CopilotClassification& c) {
  bj::object o;
  o["initiator"] = c.initiator;
  o["is_warmup"] = c.is_warmup;
  o["is_compact"] = c.is_compact;
  o["is_subagent"] = c.is_subagent;
  return o;
}

// ---------------------------------------------------------- thinking repairs

Result rectify_signature(TransformInput& in) {
  // The repair edits in.input in place and returns its counts; the body is moved into the output
  // only afterwards, so this order matters.
  auto r = rectify_thinking_signature(in.input);
  log_signature_rectify(option_text(in, "app", "claude"), r);
  TransformOutput out{std::move(in.input), {}};
  out.result["thinking_blocks_removed"] = r.thinking_blocks_removed;
  out.result["redacted_thinking_blocks_removed"] = r.redacted_thinking_blocks_removed;
  out.result["signature_fields_removed"] = r.signature_fields_removed;
  out.result["applied"] = r.applied;
  return out;
}

// Works in place like rectify_signature, but reports the state before and after the repair as
// text.
Result rectify_budget(TransformInput& in) {
  auto r = rectify_thinking_budget(in.input);
  log_budget_rectify(option_text(in, "app", "claude"), r);
  TransformOutput out{std::move(in.input), {}};
  out.result["before"] = snapshot_text(r.before);
  out.result["after"] = snapshot_text(r.after);
  out.result["applied"] = r.applied;
  return out;
}

// The detector is a template argument, so each instantiation is a plain function whose address
// fits the run pointer of the table.
template <bool (*Detect)(const std::optional<std::string_view>&, const records::RectifierConfig&)>
Result detect_error(TransformInput& in) {
  auto config = switches(in, records::RectifierConfig{});
  if (!config) return std::unexpected(config.error());
  if (!in.input.is_string() && !in.input.is_null())
    return std::unexpected("the input is the error text: a JSON string or null");
  // A null input becomes an empty optional, meaning no error text at all, which stays distinct
  // from an empty string.
  std::optional<std::string_view> text;
  if (in.input.is_string()) text = std::string_view(in.input.get_string());
  return TransformOutput{bj::value(Detect(text, *config)), {}};
}

// ------------------------------------------------------------ image fallback

Result replace_images(TransformInput& in) {
  // The provider is checked before the config, so when both are wrong the provider error is the
  // one reported. Nothing in the body has been touched at that point.
  auto provider = need_provider(in);
  if (!provider) return std::unexpected(provider.error());
  auto config = switches(in, records::RectifierConfig{});
  if (!config) return std::unexpected(config.error());
  // Takes the body by reference and returns the count, so the body is moved out only once the call
  // is done.
  auto count = replace_images_for_text_only(*config, in.input, **provider);
  TransformOutput out{std::move(in.input), {}};
  out.result["replaced"] = count;
  return out;
}

// Options: "adapter" (default "Claude"), "status" (an upstream error
// status; absent for an error of another kind) and "error_body".
Result image_error(TransformInput& in) {
  auto config = switches(in, records::RectifierConfig{});
  if (!config) return std::unexpected(config.error());
  // Without a status the attempt failed before any answer came.
  ProxyError error = ProxyError::forward_failed("connection refused");
  // A status replaces the default error with an upstream one. "error_body" is read only in this
  // branch and has no effect without a status.
  if (const auto* status = in.options.if_contains("status")) {
    auto code = as_count(*status);
    // The range check comes before the narrowing cast: 65536 would otherwise wrap to 0 in 16 bits.
    if (!code || *code > 0xFFFF) return std::unexpected("status must be an integer from 0 to 65535");
    auto body = option_string(in, "error_body");
    error = ProxyError::upstream_error(static_cast<std::uint16_t>(*code),
                                       body ? std::optional<std::string>(*body) : std::nullopt);
  }
  bool yes = is_image_unsupported_error(*config, option_text(in, "adapter", "Claude"), in.input, error);
  return TransformOutput{bj::value(yes), {}};
}

// Input: the model text. Options: "heuristic" (default on), "declared"
// (a verdict name); with a provider its catalogue gives the declared
// verdict.
Result text_only(TransformInput& in) {
  if (!in.input.is_string()) return std::unexpected("the input is the model: a JSON string");
  std::string_view model = in.input.get_string();
  core::TextOnlyVerdict declared = core::TextOnlyVerdict::Unknown;
  // A name other than the two compared below, misspelt ones included, leaves the verdict at
  // Unknown without an error.
  std::string name = option_text(in, "declared", "Unknown");
  if (name == "TextOnly") declared = core::TextOnlyVerdict::TextOnly;
  else if (name == "SupportsImages") declared = core::TextOnlyVerdict::SupportsImages;
  // With a provider the catalogue's verdict replaces the "declared" option altogether, even when
  // the catalogue answers Unknown.
  if (in.provider) declared = core::catalog_image_support(in.provider->settings_config, model);
  auto verdict = core::model_is_text_only(model, declared, option_flag(in, "heuristic", true));
  // The output is the final verdict, while "declared" reports the one that went into the decision,
  // so a caller can tell when they differ.
  TransformOutput out{bj::value(verdict_name(verdict)), {}};
  out.result["declared"] = verdict_name(declared);
  return out;
}

// --------------------------------------------------------------- optimisers

Result optimize(TransformInput& in) {
  // The defaults are those of the record itself, unlike inject_cache, which sets its own. The body
  // is edited in place and no details are reported.
  auto config = switches(in, records::OptimizerConfig{});
  if (!config) return std::unexpected(config.error());
  optimize_thinking(in.input, *config);
  return TransformOutput{std::move(in.input), {}};
}

Result inject_cache(TransformInput& in) {
  // What the upstream attempt passes: the optimiser on, thinking off.
  auto config = switches(
      in, records::OptimizerConfig{.enabled = true, .thinking_optimizer = false, .cache_injection = true});
  // Since cache injection is on by default here, a call without a config still adds breakpoints; a
  // config can turn it off.
  if (!config) return std::unexpected(config.error());
  inject_cache_breakpoints(in.input, *config);
  return TransformOutput{std::move(in.input), {}};
}

// ------------------------------------------------------------------ Copilot

// Options: "beta" (the client sent anthropic-beta), "session" (the
// session key), "config".
Result copilot(TransformInput& in) {
  auto config = switches(in, records::CopilotOptimizerConfig{});
  if (!config) return std::unexpected(config.error());
  // The body is handed over by move and comes back inside prepared, so in.input must not be read
  // after this call. A missing session is passed as empty text.
  auto prepared = prepare_copilot_request(std::move(in.input), option_flag(in, "beta", false),
                                          option_text(in, "session", ""), *config);
  TransformOutput out{std::move(prepared.body), {}};
  // Both ids are optional and show up as null when there is none.
  out.result["classification"] = classification_value(prepared.classification);
  out.result["request_id"] = optional_text(prepared.request_id);
  out.result["interaction_id"] = optional_text(prepared.interaction_id);
  return out;
}

// Options: "beta", "compact" and "subagent" (detections, default on).
Result copilot_classify(TransformInput& in) {
  // Only reads the body. Each detection can be turned off by its own option, and the
  // classification itself is the output.
  auto c = classify_copilot_request(in.input, option_flag(in, "beta", false), option_flag(in, "compact", true),
                                    option_flag(in, "subagent", true));
  return TransformOutput{bj::value(classification_value(c)), {}};
}

Result copilot_orphans(TransformInput& in) {
  // The body passes through by value: moved in, and the returned value becomes the output.
  return TransformOutput{convert_orphan_tool_results(std::move(in.input)), {}};
}

Result copilot_merge(TransformInput& in) {
  return TransformOutput{merge_copilot_tool_results(std::move(in.input)), {}};
}

Result copilot_strip_thinking(TransformInput& in) {
  return TransformOutput{strip_assistant_thinking(std::move(in.input)), {}};
}

// The session text is kept in a local because both ids are derived from it. The request id is the
// output, and the interaction id goes beside it, null if the session yields none.
Result copilot_ids(TransformInput& in) {
  std::string session = option_text(in, "session", "");
  TransformOutput out{bj::value(deterministic_request_id(in.input, session)), {}};
  out.result["interaction_id"] = optional_text(interaction_id_for_session(session));
  return out;
}

// ------------------------------------------------------------- model mapper

Result map_model(TransformInput& in) {
  // Fails before the body is moved, so the input is still intact when no provider was given.
  auto provider = need_provider(in);
  if (!provider) return std::unexpected(provider.error());
  auto mapped = map_request_model(std::move(in.input), **provider);
  TransformOutput out{std::move(mapped.body), {}};
  // Reports the model names before and after the mapping, each null when the mapper gave none.
  out.result["requested_model"] = optional_text(mapped.requested_model);
  out.result["mapped_model"] = optional_text(mapped.mapped_model);
  return out;
}

Result strip_1m(TransformInput& in) { return TransformOutput{strip_local_1m_marker(std::move(in.input)), {}}; }

// ------------------------------------------------------------------- Gemini

Result gemini_url(TransformInput& in) {
  auto base = string_member(in.input, "base_url");
  auto endpoint = string_member(in.input, "endpoint");
  // Here the input is an object of arguments, not a request body, and both strings are required.
  if (!base || !endpoint) return std::unexpected("the input is an object with the strings base_url and endpoint");
  // A "full_url" that is absent or not a boolean counts as false.
  const auto* full = member(in.input, "full_url");
  bool full_url = full && full->is_bool() && full->get_bool();
  return TransformOutput{bj::value(build_gemini_url(*base, *endpoint, full_url)), {}};
}

constexpr std::string_view kForwarder = kForwarderTarget;

// The array size is deduced from the entries, so adding a rewrite takes one line here. Names must
// stay unique because the lookup returns the first match, and the usage text has to be kept in
// step with the options the function reads.
constexpr std::array kTransforms = {
    BodyTransform{"rectify-signature", "BODY; options: app", kForwarder, rectify_signature},
    BodyTransform{"rectify-budget", "BODY; options: app", kForwarder, rectify_budget},
    BodyTransform{"signature-error", "ERROR_TEXT; options: config", kForwarder,
                  detect_error<is_thinking_signature_error>},
    BodyTransform{"budget-error", "ERROR_TEXT; options: config", kForwarder, detect_error<is_thinking_budget_error>},
    BodyTransform{"replace-images", "BODY --provider; options: config", kForwarder, replace_images},
    BodyTransform{"image-error", "BODY; options: adapter, status, error_body, config", kForwarder, image_error},
    BodyTransform{"text-only", "MODEL [--provider]; options: declared, heuristic", kForwarder, text_only},
    BodyTransform{"optimize-thinking", "BODY; options: config", kThinkingOptimizerTarget, optimize},
    BodyTransform{"inject-cache", "BODY; options: config", kCacheInjectorTarget, inject_cache},
    BodyTransform{"copilot", "BODY; options: beta, session, config", kForwarder, copilot},
    BodyTransform{"copilot-classify", "BODY; options: beta, compact, subagent", kForwarder, copilot_classify},
    BodyTransform{"copilot-orphans", "BODY", kForwarder, copilot_orphans},
    BodyTransform{"copilot-merge", "BODY", kForwarder, copilot_merge},
    BodyTransform{"copilot-strip-thinking", "BODY", kForwarder, copilot_strip_thinking},
    BodyTransform{"copilot-ids", "BODY; options: session", kForwarder, copilot_ids},
    BodyTransform{"map-model", "BODY --provider", kModelMapperTarget, map_model},
    BodyTransform{"strip-1m", "BODY", kModelMapperTarget, strip_1m},
    BodyTransform{"gemini-url", "{base_url, endpoint, full_url}", kForwarder, gemini_url},
};

}  // namespace

// The span views the constant table, so it stays valid for the whole run of the program and lists
// entries in table order.
std::span<const BodyTransform> body_transforms() { return kTransforms; }

// Compares whole names, case included, in a linear scan. The pointer refers to the table and is
// not to be freed; null means the name is unknown.
const BodyTransform* find_body_transform(std::string_view name) {
  for (const auto& t : kTransforms) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::expected<records::Provider, std::string> provider_from_json(const bj::value& value) {
  auto read = records::from_value<records::Provider>(value);
  // Flattens the reader's structured error into plain text, the error form the rewrites use too.
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

}  // namespace velmora::proxy
