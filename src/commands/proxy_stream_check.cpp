// The stream check of one provider or of a tool's providers, each result
// recorded in the stream-check log, and the check's settings.

#include <boost/json/array.hpp>

#include <set>

#include "base/time.hpp"
#include "commands/proxy.hpp"
#include "commands/proxy_common.hpp"
#include "database/dao/failover.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/stream_check.hpp"
#include "database/database.hpp"
#include "proxy/clients/http_client.hpp"
#include "proxy/service_messages.hpp"
#include "proxy/service_stream_check.hpp"
#include "records/io.hpp"
#include "services/usage/query.hpp"

namespace velmora::commands::proxy_commands {

namespace asio = boost::asio;
using records::AppType;

namespace {

using CopilotState = std::shared_ptr<services::usage::CopilotUsageSource>;

// Gives the application's own HTTP clients or, when the state is null or carries none, one
// fallback hub shared by the whole process.
std::shared_ptr<proxy::HttpClientHub> clients_of(const std::shared_ptr<core::AppState>& state) {
  if (state && state->http_clients) return state->http_clients;
  // A static local is initialised once, even with several threads arriving together, so later
  // calls get the same hub. It is set up with no value for its option.
  static auto fallback = [] {
    auto hub = std::make_shared<proxy::HttpClientHub>();
    (void)hub->init_http_client(std::nullopt);
    return hub;
  }();
  return fallback;
}

// One provider: the Copilot address where it applies, the check, the log
// row (a failure to record is ignored).
asio::awaitable<base::Result<records::StreamCheckResult>> check_and_record(std::shared_ptr<core::AppState> state,
                                                                           AppType app, records::Provider provider,
                                                                           records::StreamCheckConfig config) {
  // The local shared pointer keeps the hub alive while the coroutine is suspended, since the check
  // below is handed the bare object `*clients`.
  auto clients = clients_of(state);
  auto target = proxy::copilot_stream_check_target(provider);
  // An asio awaitable does not start until it is awaited, so nothing has been sent after this
  // line. `provider` and `config` are by-value parameters and live in this coroutine's frame until
  // the check has ended.
  auto checking = proxy::stream_check_once(*clients, app, provider, config, std::move(target));
  auto result = co_await std::move(checking);
  // A check that ends in an error writes no row here. The error goes to the caller, and
  // stream_check_all_providers writes a failed row of its own for it.
  if (result)
    (void)database::StreamCheckStore(*state->db)
        .insert_stream_check_log(provider.id, provider.name, records::as_str(app), *result);
  co_return result;
}

// The unnamed CopilotState is not read, but it fills a place in the command's table row: bind()
// compares the number and types of the parameters, so dropping it would make the binding fail.
asio::awaitable<base::Result<records::StreamCheckResult>> stream_check_provider(std::shared_ptr<core::AppState> state,
                                                                                CopilotState, AppType app,
                                                                                std::string provider_id) {
  auto config = database::StreamCheckStore(*state->db).get_stream_check_config();
  if (!config) co_return std::unexpected(config.error());
  auto providers = database::ProviderStore(*state->db).get_all_providers(records::as_str(app));
  if (!providers) co_return std::unexpected(providers.error());
  // `find` gives a pointer, null for an unknown id. It is used while `providers` is still in the
  // frame, and check_and_record takes its own copy of the record.
  const auto* provider = providers->find(provider_id);
  if (!provider)
    co_return std::unexpected(base::AppError::message(base::msg::fill(proxy::msg::kProviderNotFound, {provider_id})));
  auto checking = check_and_record(state, app, *provider, *config);
  co_return co_await std::move(checking);
}

// The pairs [provider id, result] in the order of the tool's provider list.
asio::awaitable<base::Result<boost::json::value>> stream_check_all_providers(std::shared_ptr<core::AppState> state,
                                                                             CopilotState, AppType app,
                                                                             bool proxy_targets_only) {
  // The reference stays good across the waits below because `state`, a by-value parameter, shares
  // ownership of the application state until the coroutine ends.
  auto& db = *state->db;
  auto config = database::StreamCheckStore(db).get_stream_check_config();
  if (!config) co_return std::unexpected(config.error());
  auto app_id = records::as_str(app);
  auto providers = database::ProviderStore(db).get_all_providers(app_id);
  if (!providers) co_return std::unexpected(providers.error());
  // Two different cases: no set means no filter, while an empty set lets no provider through. With
  // `proxy_targets_only` and neither a current provider nor a queue, the answer is an empty array.
  std::optional<std::set<std::string, std::less<>>> allowed;
  if (proxy_targets_only) {
    allowed.emplace();
    // Both lookups tolerate failure: one that fails adds no ids and the command goes on. With
    // current provider "a" and the queue "b", "a", the set holds "a" and "b", the duplicate
    // falling away.
    if (auto current = database::ProviderStore(db).get_current_provider_id(app_id); current && *current)
      allowed->insert(**current);
    if (auto queue = database::FailoverStore(db).get_failover_queue(app_id))
      for (const auto& item : *queue) allowed->insert(item.provider_id);
  }
  boost::json::array answer;
  for (const auto& [id, provider] : *providers) {
    // Comes before the filter, so an official provider is left out even when it is the current one
    // or stands in the queue.
    if (provider.category && *provider.category == "official") continue;
    if (allowed && !allowed->contains(id)) continue;
    // The checks run one after another, each starting when the one before has ended, so the whole
    // command takes the sum of their times.
    auto checking = check_and_record(state, app, provider, *config);
    auto result = co_await std::move(checking);
    // An error is turned into a result with status Failed, so that one provider's trouble does not
    // end the loop and its entry still appears in the answer. The log row is written here because
    // check_and_record records successes alone.
    if (!result) {
      records::StreamCheckResult failed;
      failed.status = records::StreamCheckStatus::Failed;
      failed.message = result.error().to_string();
      failed.tested_at = base::utc_now().seconds;
      (void)database::StreamCheckStore(db).insert_stream_check_log(id, provider.name, app_id, failed);
      // Puts a value in place of the error, which the dereference in the line below relies on.
      result = std::move(failed);
    }
    // The id is made a JSON value explicitly and paired with the result, so one entry looks like
    // ["p1", {...}].
    answer.push_back(boost::json::array{boost::json::value(id), records::to_value(*result)});
  }
  co_return boost::json::value(std::move(answer));
}

base::Result<records::StreamCheckConfig> get_stream_check_config(std::shared_ptr<core::AppState> state) {
  return database::StreamCheckStore(*state->db).get_stream_check_config();
}

base::Result<void> save_stream_check_config(std::shared_ptr<core::AppState> state, records::StreamCheckConfig config) {
  return database::StreamCheckStore(*state->db).save_stream_check_config(config);
}

}  // namespace

// The two checks return awaitables and therefore need rows of the async kind; bind() refuses them
// on a sync row. The two settings commands are plain functions, which fit either kind. Refusals
// are collected and do not stop the remaining bindings.
void register_stream_check_commands(CommandRegistry& registry, std::vector<std::string>& failures) {
  auto collect = [&](base::Result<void> r) {
    if (!r) failures.push_back(r.error().to_string());
  };
  collect(registry.bind("stream_check_provider", &stream_check_provider));
  collect(registry.bind("stream_check_all_providers", &stream_check_all_providers));
  collect(registry.bind("get_stream_check_config", &get_stream_check_config));
  collect(registry.bind("save_stream_check_config", &save_stream_check_config));
}

}  // namespace velmora::commands::proxy_commands
