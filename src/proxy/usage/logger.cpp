// Billing, pricing and writing the request log.

#include "proxy/usage/logger.hpp"

#include <pthread.h>

#include <algorithm>
#include <vector>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/time.hpp"
#include "core/usage_events.hpp"
#include "database/dao/providers.hpp"
#include "database/dao/proxy_config.hpp"
#include "database/database.hpp"
#include "records/provider.hpp"

namespace velmora::proxy::usage {

namespace {

namespace log = base::log;
using base::Decimal;

// Decides both how calculate_cost treats the input count and the input_token_semantics stored with
// the row (1 here, 2 otherwise), so the price and the row agree.
bool input_includes_cache(std::string_view app_type) { return app_type == "codex" || app_type == "gemini"; }

}  // namespace

namespace {

// Only the settings lookups use this mapping: claude-desktop shares the multiplier and pricing
// source of claude, while its providers are still looked up under its own name.
std::string settings_app_of(std::string_view app_type) {
  return app_type == "claude-desktop" ? "claude" : std::string(app_type);
}

// The billing of a request from the stored values as read: the tool's
// default multiplier and pricing-model source (or their read failures) and
// the provider's own values (none when it has no meta or cannot be read).
BillingSettings billing_from(std::string_view app_type, std::string_view provider_id,
                             const base::Result<std::string>& multiplier, const base::Result<std::string>& source,
                             const std::optional<RowPricing::ProviderBilling>& provider) {
  BillingSettings billing;
  std::string_view multiplier_text = "1";
  if (multiplier) {
    multiplier_text = *multiplier;
  } else {
    log::warn(kLoggerTarget, "[USG-003] 获取默认倍率失败 (app_type={}): {}", app_type, multiplier.error().to_string());
  }
  if (auto parsed = Decimal::parse(multiplier_text)) {
    billing.cost_multiplier = *parsed;
  } else {
    log::warn(kLoggerTarget, "[USG-003] 默认倍率解析失败 (app_type={}): {} - {}", app_type, multiplier_text,
              base::decimal_error_text(parsed.error()));
  }

  if (source) {
    // Only these two words are accepted; with anything else the field keeps its initial value and
    // a warning is logged.
    if (*source == "response" || *source == "request") {
      billing.pricing_model_source = *source;
    } else {
      log::warn(kLoggerTarget, "[USG-003] 默认计费模式无效 (app_type={}): {}", app_type, *source);
    }
  } else {
    log::warn(kLoggerTarget, "[USG-003] 获取默认计费模式失败 (app_type={}): {}", app_type, source.error().to_string());
  }

  // A provider that cannot be read leaves the defaults, without a word.
  if (!provider) return billing;
  // The provider's values come last and override the tool's. With a default of 1.5, a provider
  // value of 0.8 gives 0.8, while one that does not parse leaves 1.5 and logs a warning.
  if (provider->cost_multiplier) {
    if (auto parsed = Decimal::parse(*provider->cost_multiplier)) {
      billing.cost_multiplier = *parsed;
    } else {
      log::warn(kLoggerTarget, "[USG-003] 供应商倍率解析失败 (provider_id={}): {} - {}", provider_id,
                *provider->cost_multiplier, base::decimal_error_text(parsed.error()));
    }
  }
  if (provider->pricing_model_source) {
    if (*provider->pricing_model_source == "request" || *provider->pricing_model_source == "response") {
      billing.pricing_model_source = *provider->pricing_model_source;
    } else {
      log::warn(kLoggerTarget, "[USG-003] 供应商计费模式无效 (provider_id={}): {}", provider_id,
                *provider->pricing_model_source);
    }
  }
  return billing;
}

// The provider's billing values as stored; none when it has no row or no
// meta, or cannot be read.
std::optional<RowPricing::ProviderBilling> read_provider_billing(database::Database& db, std::string_view app_type,
                                                                 std::string_view provider_id) {
  auto provider = database::ProviderStore(db).get_provider_by_id(provider_id, app_type);
  if (!provider || !*provider || !(*provider)->meta) return std::nullopt;
  auto& meta = *(*provider)->meta;
  return RowPricing::ProviderBilling{std::move(meta.cost_multiplier), std::move(meta.pricing_model_source)};
}

// The record priced with the prices found for its pricing model (or the
// failed lookup).
base::Result<ProxyRequestLog> price_with(ProxyRequestLog record, const Decimal& multiplier,
                                         const base::Result<std::optional<database::ModelPrices>>& prices) {
  // A failed lookup is an error and no row results; a lookup that finds no prices is not, and the
  // row goes on without a cost.
  if (!prices) return std::unexpected(prices.error());
  const auto& u = record.usage;
  const bool has_tokens =
      u.input_tokens != 0 || u.output_tokens != 0 || u.cache_read_tokens != 0 || u.cache_creation_tokens != 0;
  record.cost.reset();
  if (*prices) {
    auto computed = database::calculate_cost(u, **prices, multiplier, input_includes_cache(record.app_type));
    if (computed) {
      record.cost = *computed;
    } else {
      // Only prices far outside real values get here: the row goes in
      // unpriced rather than with a wrapped figure.
      log::warn(kLoggerTarget, "[USG-002] 模型定价未找到，成本将记录为 0: {} ({})", record.pricing_model,
                base::decimal_error_text(computed.error()));
    }
  } else if (has_tokens && !database::is_placeholder_model(record.pricing_model)) {
    // A missing price is reported only when there were tokens to bill and the model is not a
    // placeholder.
    log::warn(kLoggerTarget, "[USG-002] 模型定价未找到，成本将记录为 0: {}", record.pricing_model);
  }
  record.cost_multiplier = multiplier.to_string();
  return record;
}

}  // namespace

BillingSettings resolve_billing(database::Database& db, std::string_view app_type, std::string_view provider_id) {
  const std::string settings_app = settings_app_of(app_type);
  database::ProxyConfigStore proxy(db);
  auto multiplier = proxy.get_default_cost_multiplier(settings_app);
  auto source = proxy.get_pricing_model_source(settings_app);
  return billing_from(app_type, provider_id, multiplier, source, read_provider_billing(db, app_type, provider_id));
}

// A message id gives the same key each time, for example "session:msg_1" for msg_1; without one,
// each call makes a new random key.
std::string request_log_id(const TokenUsage& usage) {
  // An empty id (a converted stream whose upstream named none) would key
  // every such row alike, and only the first would be kept.
  if (usage.message_id && !usage.message_id->empty()) return "session:" + *usage.message_id;
  return base::uuid_text(base::random_uuid_v4());
}

database::RequestLogRow to_request_log_row(ProxyRequestLog r) {
  database::RequestLogRow row;
  row.request_id = std::move(r.request_id);
  row.provider_id = std::move(r.provider_id);
  // Copied rather than moved, because input_includes_cache still reads it below.
  row.app_type = r.app_type;
  row.model = std::move(r.model);
  row.request_model = std::move(r.request_model);
  row.pricing_model = std::move(r.pricing_model);
  row.tokens = r.usage;
  row.input_token_semantics = input_includes_cache(r.app_type) ? 1 : 2;
  if (r.cost) {
    row.input_cost_usd = r.cost->input_cost.to_string();
    row.output_cost_usd = r.cost->output_cost.to_string();
    row.cache_read_cost_usd = r.cost->cache_read_cost.to_string();
    row.cache_creation_cost_usd = r.cost->cache_creation_cost.to_string();
    row.total_cost_usd = r.cost->total_cost.to_string();
  }
  row.latency_ms = r.latency_ms;
  row.first_token_ms = r.first_token_ms;
  row.status_code = r.status_code;
  row.error_message = std::move(r.error_message);
  row.session_id = std::move(r.session_id);
  row.provider_type = std::move(r.provider_type);
  row.is_streaming = r.is_streaming;
  row.cost_multiplier = std::move(r.cost_multiplier);
  // Stamped at conversion; for a queued record that is when the writer reaches it, not when the
  // request ran.
  row.created_at = base::utc_now().seconds;
  return row;
}

base::Result<void> insert_proxy_request_log(database::Database& db, const ProxyRequestLog& record) {
  auto done = database::RequestLogStore(db).insert_proxy_request_log(to_request_log_row(record));
  if (done) core::notify_usage_log_recorded();
  return done;
}

base::Result<ProxyRequestLog> price_request_usage(database::Database& db, ProxyRequestLog record,
                                                  const Decimal& multiplier) {
  auto prices = database::PricingStore(db).load_model_prices(record.pricing_model);
  return price_with(std::move(record), multiplier, prices);
}

// ---------------------------------------------------------------- kept reads

std::uint64_t RowPricing::current_version() {
  // All four maps belong to one content version of the database. A changed version drops them
  // together, and the returned number is what `keep` later compares against, so it has to be taken
  // before any read.
  const std::uint64_t version = db_.content_version();
  if (version != version_) {
    multipliers_.clear();
    sources_.clear();
    providers_.clear();
    prices_.clear();
    version_ = version;
  }
  return version;
}

template <class Map, class Value>
void RowPricing::keep(Map& map, std::uint64_t version, std::string key, Value value) {
  // A write that landed while the value was read moved the version: the
  // value may be the old one and is not kept.
  if (db_.content_version() != version || version_ != version) return;
  // At the limit the whole map is emptied instead of picking an entry to drop; the values are read
  // again when next needed.
  if (map.size() >= kMaxKept) map.clear();
  map.insert_or_assign(std::move(key), std::move(value));
}

BillingSettings RowPricing::billing(std::string_view app_type, std::string_view provider_id) {
  const std::uint64_t version = current_version();
  std::string settings_app = settings_app_of(app_type);
  database::ProxyConfigStore proxy(db_);

  // A failed read is not kept: the next row tries again, as it always did.
  auto kept_or_read = [&](auto& map, auto read) -> base::Result<std::string> {
    // A kept value is returned without a database read. The key is the mapped name, so claude and
    // claude-desktop share one entry.
    if (auto it = map.find(settings_app); it != map.end()) return it->second;
    base::Result<std::string> value = read();
    if (value) keep(map, version, settings_app, *value);
    return value;
  };
  base::Result<std::string> multiplier =
      kept_or_read(multipliers_, [&] { return proxy.get_default_cost_multiplier(settings_app); });
  base::Result<std::string> source =
      kept_or_read(sources_, [&] { return proxy.get_pricing_model_source(settings_app); });

  // The newline keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would share
  // a key. The unmapped app_type is used here.
  std::string provider_key = std::string(app_type) + '\n' + std::string(provider_id);
  std::optional<ProviderBilling> provider;
  if (auto it = providers_.find(provider_key); it != providers_.end()) {
    provider = it->second;
  } else {
    auto read = database::ProviderStore(db_).get_provider_by_id(provider_id, app_type);
    if (read) {
      if (*read && (*read)->meta)
        provider = ProviderBilling{(*read)->meta->cost_multiplier, (*read)->meta->pricing_model_source};
      // Also keeps an empty result, so a provider without a row or meta is not read again for
      // every request.
      keep(providers_, version, std::move(provider_key), provider);
    }
  }
  return billing_from(app_type, provider_id, multiplier, source, provider);
}

base::Result<ProxyRequestLog> RowPricing::price(ProxyRequestLog record, const Decimal& multiplier) {
  const std::uint64_t version = current_version();
  if (auto it = prices_.find(record.pricing_model); it != prices_.end())
    return price_with(std::move(record), multiplier, it->second);
  auto prices = database::PricingStore(db_).load_model_prices(record.pricing_model);
  // An unknown model is kept as well, as an empty optional; only a failed lookup is tried again.
  // The key is a copy, as the record is moved right after.
  if (prices) keep(prices_, version, record.pricing_model, *prices);
  return price_with(std::move(record), multiplier, prices);
}

base::Result<void> log_request_usage(database::Database& db, ProxyRequestLog record, const Decimal& multiplier) {
  return base::then(price_request_usage(db, std::move(record), multiplier),
                    [&](const ProxyRequestLog& priced) { return insert_proxy_request_log(db, priced); });
}

ProxyRequestLog failed_request_record(FailedRow row) {
  ProxyRequestLog record;
  record.request_id = std::move(row.request_id);
  record.provider_id = std::move(row.provider_id);
  record.app_type = std::move(row.app_type);
  // Copied first, because the next line moves the model out.
  record.request_model = row.model;
  record.model = std::move(row.model);
  record.status_code = row.status_code;
  record.error_message = std::move(row.error_message);
  record.latency_ms = row.latency_ms;
  record.is_streaming = row.is_streaming;
  record.session_id = std::move(row.session_id);
  record.provider_type = std::move(row.provider_type);
  // These rows skip pricing, so the multiplier is set by hand and the cost is left unset.
  record.cost_multiplier = "1.0";
  return record;
}

base::Result<void> log_failed_request_row(database::Database& db, FailedRow row) {
  return insert_proxy_request_log(db, failed_request_record(std::move(row)));
}

// ---------------------------------------------------------------- the writer

std::shared_ptr<RequestLogWriter> RequestLogWriter::start(std::shared_ptr<database::Database> db,
                                                          std::size_t capacity) {
  return std::make_shared<RequestLogWriter>(std::move(db), capacity);
}

// A capacity of 0 becomes 1. The backlog that cuts collecting short is half the capacity, at most
// kWakeBacklog and at least 1: capacity 1 gives 1, and 10 gives 5 unless kWakeBacklog is smaller.
RequestLogWriter::RequestLogWriter(std::shared_ptr<database::Database> db, std::size_t capacity)
    : db_(std::move(db)),
      capacity_(capacity == 0 ? 1 : capacity),
      wake_backlog_(std::max<std::size_t>(1, std::min(kWakeBacklog, capacity_ / 2))) {
  thread_ = std::thread([this] {
    // Named, or it shows under the name of the thread that started it.
    ::pthread_setname_np(::pthread_self(), "request-log");
    run();
  });
}

// stopping_ is set under the mutex so the thread cannot miss it between its check and its wait.
// run writes what is still queued before it returns, and the join keeps the members alive until
// then.
RequestLogWriter::~RequestLogWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// The caller must hold mutex_. A sleeping thread is woken by anything, a collecting one only once
// enough jobs are queued. Setting busy here makes the thread's wait condition true and keeps later
// submitters from waking it again.
bool RequestLogWriter::take_wake() {
  const bool wake =
      state_ == State::sleeping || (state_ == State::collecting && queued_jobs_ >= wake_backlog_);
  if (wake) state_ = State::busy;
  return wake;
}

// Does not wait for room: a job that finds the queue full or the writer stopping is refused,
// logged and answered with false.
bool RequestLogWriter::submit(Job job) {
  bool queued = false;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (queued_jobs_ < capacity_ && !stopping_) {
      queue_.push_back(Entry{std::move(job), nullptr});
      ++queued_jobs_;
      unwritten_jobs_.fetch_add(1, std::memory_order_relaxed);
      ++submitted_;
      queued = true;
      wake = take_wake();
    }
  }
  if (wake) wake_.notify_one();
  if (queued) return true;
  // The job is intact here, as it is moved only when queued.
  log::warn(job.failure_target, base::msg::fill(job.failure_pattern, {"request log queue is full"}));
  return false;
}

// Health outcomes need no free capacity and do not count as jobs. Consecutive successes of one
// provider fold into a single queued entry: success, success, failure, success, all queued before
// the thread takes them, become three entries, the first with the second's time.
void RequestLogWriter::submit_health(database::ProviderHealthWrite write) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    key_.assign(write.app_type).append(1, ':').append(write.provider_id);
    if (write.success) {
      if (auto it = folding_.find(key_); it != folding_.end()) {
        // The queue holds the same shared object, so its entry changes too. Nothing is added,
        // hence no count and no wake.
        it->second->at = std::move(write.at);
        return;
      }
      auto entry = std::make_shared<database::ProviderHealthWrite>(std::move(write));
      folding_.emplace(key_, entry);
      queue_.push_back(Entry{std::nullopt, std::move(entry)});
    } else {
      // A success queued before this failure stays before it.
      folding_.erase(key_);
      queue_.push_back(Entry{std::nullopt, std::make_shared<database::ProviderHealthWrite>(std::move(write))});
    }
    // Counts entries of both kinds, to match written_, which grows by the batch size.
    ++submitted_;
    wake = take_wake();
  }
  if (wake) wake_.notify_one();
}

// Waits for what was submitted before the call and no more. With submitted_ at 12 and written_ at
// 9 it waits until written_ reaches 12, even if others keep submitting; an entry whose write
// failed counts as written too.
void RequestLogWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = submitted_;
  if (written_ >= target) return;
  // The thread stops collecting and writes what is queued now.
  flush_target_ = std::max(flush_target_, target);
  // A busy thread needs no signal: it checks flush_target_ under the mutex before it waits again.
  const bool wake = state_ != State::busy;
  state_ = State::busy;
  ++flush_waiters_;
  if (wake) wake_.notify_one();
  idle_.wait(lock, [&] { return written_ >= target; });
  --flush_waiters_;
}

// Runs on the writer thread without the mutex. The owner and health lists in `out` point into
// `batch`, so the batch must not change until this returns.
void RequestLogWriter::write_batch(std::vector<Entry>& batch, RowPricing& pricing, BatchRows& out) {
  // Prices and billing first (a read not kept takes the lock on its own), then
  // the rows and the health outcomes in one transaction, each in order.
  auto& [rows, owners, health] = out;
  rows.clear();
  owners.clear();
  health.clear();
  for (const auto& entry : batch) {
    if (entry.health) {
      health.push_back(entry.health.get());
      continue;
    }
    auto record = entry.job->prepare(pricing);
    if (!record) {
      log::warn(entry.job->failure_target, base::msg::fill(entry.job->failure_pattern, {record.error().to_string()}));
      continue;
    }
    rows.push_back(to_request_log_row(std::move(*record)));
    // Pushed in step with rows, so that results[i] below belongs to owners[i].
    owners.push_back(&*entry.job);
  }
  if (rows.empty() && health.empty()) return;
  auto write_health = [&](database::Connection& conn) {
    for (const auto* h : health) {
      auto written = database::write_provider_health(conn, *h);
      // A failure's row was never reported when it could not be written.
      if (!written && h->success)
        log::warn("zembra_lib::proxy::forwarder", "[{}] 异步记录 Provider 成功结果失败: provider_id={}, error={}",
                  h->app_type, h->provider_id, written.error().to_string());
    }
  };
  auto results = database::RequestLogStore(*db_).insert_proxy_request_logs(rows, write_health);
  bool any = false;
  for (std::size_t i = 0; i < results.size() && i < owners.size(); ++i) {
    if (results[i]) {
      any = true;
    } else {
      log::warn(owners[i]->failure_target, base::msg::fill(owners[i]->failure_pattern, {results[i].error().to_string()}));
    }
  }
  if (any) core::notify_usage_log_recorded();
}

void RequestLogWriter::run() {
  auto next_poll = std::chrono::steady_clock::now();
  // Swapped with the queue: both keep their capacity, so that queueing and
  // taking rows allocate nothing once they have grown.
  std::vector<Entry> batch;
  // Lives as long as the thread, so prices and billing are kept from batch to batch; only this
  // thread uses it, so no lock is taken around it.
  RowPricing pricing(*db_);
  BatchRows rows;
  bool collect = false;
  for (;;) {
    bool stop = false;
    {
      std::unique_lock lock(mutex_);
      // Woken by a submit or flush (which set busy) or by stopping.
      auto woken = [&] { return stopping_ || state_ == State::busy; };
      // No waiting while stopping or while a flush is due; what is queued is taken straight away.
      if (!stopping_ && flush_target_ <= written_) {
        if (queue_.empty()) {
          state_ = State::sleeping;
          wake_.wait_until(lock, next_poll, woken);
        } else if (collect && queued_jobs_ < wake_backlog_) {
          // A backlog that built up during the last batch is written at once.
          state_ = State::collecting;
          // Gathers rows for one transaction, for at most kCollectInterval, after a pass that had
          // entries; a row that arrives while the thread sleeps is taken at once.
          wake_.wait_until(lock, std::min(next_poll, std::chrono::steady_clock::now() + kCollectInterval), woken);
        }
      }
      // A wait that timed out leaves the state unchanged, so busy is set here too and submitters
      // need not signal.
      state_ = State::busy;
      // Stopping ends the loop only with an empty queue; otherwise this pass writes the rest and a
      // later one ends it.
      stop = stopping_ && queue_.empty();
      batch.swap(queue_);
      queued_jobs_ = 0;
      // Everything queued is taken for writing: a later success no longer
      // folds into any of it.
      folding_.clear();
    }
    if (stop) return;
    // Done without the mutex, so submitters are not held up, and before the batch is priced. The
    // first pass can poll at once, as next_poll starts at the current time.
    if (std::chrono::steady_clock::now() >= next_poll) {
      db_->poll_foreign_changes();
      next_poll = std::chrono::steady_clock::now() + kForeignChangePoll;
    }
    collect = !batch.empty();
    if (batch.empty()) continue;
    write_batch(batch, pricing, rows);
    const std::size_t count = batch.size();
    std::size_t jobs = 0;
    // Health entries were not counted in unwritten_jobs_ when queued, so they are left out here.
    for (const auto& entry : batch) jobs += entry.job ? 1 : 0;
    unwritten_jobs_.fetch_sub(jobs, std::memory_order_relaxed);
    batch.clear();
    bool waiters = false;
    {
      std::lock_guard lock(mutex_);
      // Raised after the write, under the mutex that flush waits with; flush_waiters_ is read in
      // the same step to spare the signal when no one waits.
      written_ += count;
      waiters = flush_waiters_ > 0;
    }
    if (waiters) idle_.notify_all();
  }
}

}  // namespace velmora::proxy::usage
