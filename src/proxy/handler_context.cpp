/*
 * Gathers what one request needs before it is forwarded and copies it into the forwarder.
 * new_request_context starts the clock, reads settings from the router's snapshot, works out model
 * and session, and selects the provider chain last; unreadable app settings or the lack of a chain
 * end it with a ProxyError. with_model_from_path replaces the model for requests that name it in
 * the URI. build_forwarder joins the context's values with the server's shared handles.
 */
#include "proxy/handler_context.hpp"

#include <boost/json/object.hpp>

#include <iterator>

#include "base/log.hpp"
#include "core/settings_store.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/dao/settings.hpp"
#include "database/database.hpp"
#include "proxy/http.hpp"
#include "proxy/provider_router.hpp"
#include "proxy/session.hpp"

namespace velmora::proxy {

namespace bj = boost::json;
namespace log = base::log;

// Goes over the fields twice: the first pass sums entries and bytes so that one reserve covers
// them, the second appends. Each field is appended on its own, repeated names included.
HeaderMap client_header_map(const Fields& fields) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (const auto& field : fields) {
    ++count;
    bytes += field.name_string().size() + field.value().size();
  }
  HeaderMap map;
  map.reserve(count, bytes);
  for (const auto& field : fields) {
    map.append(std::string_view(field.name_string().data(), field.name_string().size()),
               std::string_view(field.value().data(), field.value().size()));
  }
  return map;
}

// A body that is not an object, or a "model" that is missing or of another type such as 5, gives
// "unknown"; an empty string is returned as it is.
std::string request_model_of(const bj::value& body) {
  const auto* object = body.if_object();
  if (!object) return "unknown";
  const auto* model = object->if_contains("model");
  if (!model || !model->is_string()) return "unknown";
  return std::string(model->get_string());
}

// The context keeps `tag` and `app_type_str` as views, so the text behind them must outlive it.
ProxyResult<RequestContext> new_request_context(const ProxyServerState& state, const bj::value& body,
                                                const HeaderMap& headers, records::AppType app_type,
                                                std::string_view tag, std::string_view app_type_str) {
  RequestContext context;
  context.start_time = std::chrono::steady_clock::now();
  context.tag = tag;
  context.app_type_str = app_type_str;
  context.app_type = app_type;

  // From the in-memory copy of the settings: no database read per request.
  auto& settings = state.provider_router->snapshot();
  // Of the settings read here, this is the one whose failure ends the request; the three below
  // leave the context's defaults in place.
  auto app_config = settings.app_proxy_config(app_type_str);
  if (!app_config) return std::unexpected(ProxyError::database_error(app_config.error().to_string()));
  context.app_config = std::move(*app_config);
  // The same defaults as the database gives for a missing setting.
  if (auto rectifier = settings.rectifier_config()) context.rectifier_config = *rectifier;
  if (auto optimizer = settings.optimizer_config()) context.optimizer_config = *optimizer;
  if (auto copilot = settings.copilot_optimizer_config()) context.copilot_optimizer_config = std::move(*copilot);

  context.current_provider_id = core::settings_current_provider(app_type).value_or("");
  context.request_model = request_model_of(body);

  auto session = extract_session_id(headers, body, app_type_str);
  log::debug(kHandlerContextTarget, "[{}] Session ID: {} (from {}, client_provided: {})", tag, session.session_id,
             session_source_name(session.source), session.client_provided);
  context.session_id = std::move(session.session_id);
  context.session_client_provided = session.client_provided;

  auto chain = state.provider_router->select_providers(app_type_str);
  if (!chain) {
    // Two kinds keep an error of their own, so the caller can tell open circuits from an empty
    // setup; the rest become a database error with the original text.
    switch (chain.error().kind()) {
      case base::AppErrorKind::AllProvidersCircuitOpen:
        return std::unexpected(ProxyError::all_providers_circuit_open());
      case base::AppErrorKind::NoProvidersConfigured: return std::unexpected(ProxyError::no_providers_configured());
      default: return std::unexpected(ProxyError::database_error(chain.error().to_string()));
    }
  }
  // front() below needs at least one element, so a selection that succeeds with an empty chain
  // must end here.
  if (chain->empty()) return std::unexpected(ProxyError::no_available_provider());
  context.providers = std::move(*chain);
  context.provider = context.providers.front();
  log::debug(kHandlerContextTarget, "[{}] Provider: {}, model: {}, failover chain: {} providers, session: {}", tag,
             context.provider->name, context.request_model, context.providers.size(), context.session_id);
  return context;
}

// With failover off the forwarder keeps its own defaults: one attempt and both timeouts 0. Strings
// and configs are copied, while the shared pointers lead to the same router, status and stores as
// the server state.
RequestForwarder build_forwarder(const RequestContext& context, const ProxyServerState& state) {
  RequestForwarder forwarder;
  const auto& app = context.app_config;
  if (app.auto_failover_enabled) {
    // max_retries 3 gives 4 attempts: the first try plus three retries. The cast comes first, so
    // the addition is done in 64 bits.
    forwarder.max_attempts = static_cast<std::uint64_t>(app.max_retries) + 1;
    forwarder.non_streaming_timeout = std::chrono::seconds(app.non_streaming_timeout);
    forwarder.streaming_first_byte_timeout = std::chrono::seconds(app.streaming_first_byte_timeout);
  } else {
    log::debug(kHandlerContextTarget, "[{}] Failover disabled, timeout configs are bypassed", context.tag);
  }
  if (state.deps) {
    forwarder.app_handle = state.deps->failover_host;
    forwarder.http_clients = state.deps->http_clients;
    forwarder.hyper_client = state.deps->hyper_client;
    forwarder.blocking = state.deps->blocking;
  }
  forwarder.current_provider_id = context.current_provider_id;
  forwarder.session_id = context.session_id;
  forwarder.session_client_provided = context.session_client_provided;
  forwarder.copilot_optimizer_config = context.copilot_optimizer_config;
  forwarder.rectifier_config = context.rectifier_config;
  forwarder.optimizer_config = context.optimizer_config;
  forwarder.provider_router = state.provider_router;
  forwarder.status = state.status;
  forwarder.current_providers = state.current_providers;
  forwarder.gemini_shadow = state.gemini_shadow;
  forwarder.codex_chat_history = state.codex_chat_history;
  forwarder.failover_manager = state.failover_manager;
  return forwarder;
}

// "/v1beta/models/gemini-pro:countTokens?x=1" loses its query, then the segment after the first
// "models" is cut at ":" and gives "gemini-pro". The model is overwritten in every case, so a path
// without one replaces an earlier value by "unknown".
RequestContext with_model_from_path(RequestContext context, std::string_view uri) {
  // The path: after a scheme and authority when the URI has them, before "?".
  std::string_view path = uri;
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    auto slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  path = path.substr(0, path.find('?'));
  std::string model = "unknown";
  std::size_t pos = 0;
  bool after_models = false;
  // The `<=` admits one last empty segment: for "/models/" pos reaches path.size(), where substr
  // is still valid, and the empty segment leaves "unknown".
  while (pos <= path.size()) {
    auto end = path.find('/', pos);
    auto segment = path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (after_models) {
      segment = segment.substr(0, segment.find('?'));
      segment = segment.substr(0, segment.find(':'));
      if (!segment.empty()) model = std::string(segment);
      break;
    }
    if (segment == "models") after_models = true;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  context.request_model = std::move(model);
  return context;
}

}  // namespace velmora::proxy
