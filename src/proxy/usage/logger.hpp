#pragma once
// The request log writer: how a request is billed (multiplier and which
// model is priced), the row's key, its cost, and the one writer that puts
// rows into `proxy_request_logs`.
//
// A request never waits on the database: its row is handed to the
// RequestLogWriter, which keeps a bounded queue and a thread of its own.
// The thread prepares each row (billing and price lookups, kept between
// rows) and commits what is queued, one transaction per batch, each row
// still its own INSERT. When the queue is full the row is dropped with a
// warning rather than holding the request up.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/app_error.hpp"
#include "base/decimal.hpp"
#include "database/dao/proxy_state.hpp"
#include "database/dao/request_log.hpp"
#include "proxy/usage/parser.hpp"

namespace velmora::database {
class Database;
}

namespace velmora::proxy::usage {

inline constexpr std::string_view kLoggerTarget = "zembra_lib::proxy::usage::logger";

struct BillingSettings {
  base::Decimal cost_multiplier = base::Decimal::from_u64(1);
  std::string pricing_model_source = "response";
};

// The request's multiplier and pricing-model source: the provider's own
// values where they are valid, else the tool's defaults ("claude-desktop"
// reads the "claude" defaults), else 1 and "response". Never fails; each
// fallback but a failed provider read logs a USG-003 warning.
BillingSettings resolve_billing(database::Database& db, std::string_view app_type, std::string_view provider_id);

// "session:" and the Anthropic message id when it is not empty, else a
// fresh UUID v4 text.
std::string request_log_id(const TokenUsage& usage);

// What the writer is handed for one row.
struct ProxyRequestLog {
  std::string request_id;
  std::string provider_id;
  std::string app_type;
  std::string model;
  std::string request_model;
  std::string pricing_model;
  TokenUsage usage;
  std::optional<database::CostBreakdown> cost;
  std::uint64_t latency_ms = 0;
  std::optional<std::uint64_t> first_token_ms;
  std::uint16_t status_code = 0;
  std::optional<std::string> error_message;
  std::optional<std::string> session_id;
  std::optional<std::string> provider_type;
  bool is_streaming = false;
  std::string cost_multiplier = "1.0";
};

// The row as stored: cost texts ("0" without a cost), the input semantics
// (1 for "codex" and "gemini", else 2) and `created_at` now.
database::RequestLogRow to_request_log_row(ProxyRequestLog record);

// One statement now, on the caller's thread.
base::Result<void> insert_proxy_request_log(database::Database& db, const ProxyRequestLog& record);

// Prices the record's usage with its pricing model (USG-002 when a model
// with tokens has no price) and sets its cost and its multiplier text; a
// failed price lookup is the error.
base::Result<ProxyRequestLog> price_request_usage(database::Database& db, ProxyRequestLog record,
                                                  const base::Decimal& multiplier);

// price_request_usage and insert_proxy_request_log.
base::Result<void> log_request_usage(database::Database& db, ProxyRequestLog record, const base::Decimal& multiplier);

// The row of a request that ended in a proxy error.
struct FailedRow {
  std::string request_id;
  std::string provider_id;
  std::string app_type;
  std::string model;
  std::uint16_t status_code = 0;
  std::string error_message;
  std::uint64_t latency_ms = 0;
  bool is_streaming = false;
  std::optional<std::string> session_id;
  std::optional<std::string> provider_type;
};
ProxyRequestLog failed_request_record(FailedRow row);
base::Result<void> log_failed_request_row(database::Database& db, FailedRow row);

// What a job prepares its row with on the writer's thread: the database,
// and the billing settings and model prices, read once and kept between
// rows while the database's content version stays put. Every write of a
// setting, a provider or a price through the connection, a copy over the
// live file and a commit of another connection move it, so the next row
// reads the changed value afresh (see Database::content_version). What is
// kept are the stored values as read: the fallbacks and their warnings
// still happen for every row, exactly as resolve_billing and
// price_request_usage do them. Only the writer's thread uses it.
class RowPricing {
 public:
  explicit RowPricing(database::Database& db) : db_(db) {}
  RowPricing(const RowPricing&) = delete;
  RowPricing& operator=(const RowPricing&) = delete;

  database::Database& database() const noexcept { return db_; }
  // A job that needs only the database takes it straight.
  operator database::Database&() const noexcept { return db_; }

  // resolve_billing with the kept settings.
  BillingSettings billing(std::string_view app_type, std::string_view provider_id);
  // price_request_usage with the kept prices.
  base::Result<ProxyRequestLog> price(ProxyRequestLog record, const base::Decimal& multiplier);

  // The provider's own billing values; none when it has no meta (or no row).
  struct ProviderBilling {
    std::optional<std::string> cost_multiplier;
    std::optional<std::string> pricing_model_source;
  };

 private:
  // Drops what was kept when the content version moved; the version a read
  // is kept under.
  std::uint64_t current_version();
  // Keeps `value` under `key` when nothing changed while it was read.
  template <class Map, class Value>
  void keep(Map& map, std::uint64_t version, std::string key, Value value);

  // Model names come from requests: the kept prices are bounded.
  static constexpr std::size_t kMaxKept = 512;

  database::Database& db_;
  std::uint64_t version_ = 0;
  std::unordered_map<std::string, std::string> multipliers_;
  std::unordered_map<std::string, std::string> sources_;
  std::unordered_map<std::string, std::optional<ProviderBilling>> providers_;  // "{app}\n{id}"
  std::unordered_map<std::string, std::optional<database::ModelPrices>> prices_;
};

// The single writer of one database's request log and provider health
// rows. Requests hand it their rows and go on; its thread writes what is
// queued in order, everything that is waiting in one transaction. A
// provider's success that finds an earlier success of the same provider
// still queued (no failure of it in between) is folded into that one, which
// then carries the later time. Stopping (the destructor) writes everything
// queued first. Rows are written as soon as the thread gets to them: a
// crash of the program loses at most the rows queued in that short moment,
// which is acceptable for a log and a health record.
//
// Handing a row over costs the request no system call in the common case:
// a thread that has just written a batch collects for a short interval
// (kCollectInterval) before it writes again, so that under load it writes
// larger batches and is not woken for each row. A commit costs much the
// same whatever it holds (the last leaf of the table and of each index, the
// WAL index, the usage sums' fold), so a batch of a thousand rows costs
// each row several microseconds less than a batch of a hundred; the
// interval is long enough for that at a proxy's full rate and still short
// beside anything a person waits on. Only a thread that found nothing to do
// sleeps until the next row wakes it; a backlog of kWakeBacklog rows,
// flush() and stopping cut the interval short.
// While it runs it also polls the database for commits of other
// connections, so that the in-memory settings notice them.
class RequestLogWriter {
 public:
  // Builds the row on the writer's thread; its failure is logged as
  // `failure_pattern` ("{}": the error) under `failure_target`.
  struct Job {
    std::function<base::Result<ProxyRequestLog>(RowPricing&)> prepare;
    std::string_view failure_target;
    std::string_view failure_pattern;
  };

  static constexpr std::size_t kDefaultCapacity = 4096;
  static constexpr std::size_t kWakeBacklog = 1024;
  static constexpr auto kCollectInterval = std::chrono::milliseconds(50);
  static constexpr auto kForeignChangePoll = std::chrono::milliseconds(100);

  static std::shared_ptr<RequestLogWriter> start(std::shared_ptr<database::Database> db,
                                                 std::size_t capacity = kDefaultCapacity);
  RequestLogWriter(std::shared_ptr<database::Database> db, std::size_t capacity);
  RequestLogWriter(const RequestLogWriter&) = delete;
  RequestLogWriter& operator=(const RequestLogWriter&) = delete;
  // Writes what is queued, then stops the thread.
  ~RequestLogWriter();

  // Queues the job; false (and a warning) when the queue is full.
  bool submit(Job job);
  // Queues a provider's outcome. Never refused: the breakers already hold
  // it, and the row must follow them.
  void submit_health(database::ProviderHealthWrite write);
  // Waits until everything submitted before the call is written.
  void flush();

  // Whether as many rows as the capacity are handed over but not yet
  // written. The server then holds new requests back for a moment, so that
  // a burst the writer cannot keep up with slows the requests down rather
  // than losing their rows.
  bool backlogged() const noexcept { return unwritten_jobs_.load(std::memory_order_relaxed) >= capacity_; }

  database::Database& database() const { return *db_; }

 private:
  struct Entry {
    std::optional<Job> job;
    std::shared_ptr<database::ProviderHealthWrite> health;
  };
  // busy: writing, or about to; collecting: waiting out the interval after
  // a batch; sleeping: idle until a row arrives.
  enum class State { busy, collecting, sleeping };

  void run();
  // What a batch is turned into; kept by the thread across batches so that
  // their room is not allocated and faulted in again for every batch.
  struct BatchRows {
    std::vector<database::RequestLogRow> rows;
    std::vector<const Job*> owners;
    std::vector<const database::ProviderHealthWrite*> health;
  };

  void write_batch(std::vector<Entry>& batch, RowPricing& pricing, BatchRows& out);
  // Under the lock: whether a submit must wake the thread (and marks it
  // woken, so that only one submit pays for the wake).
  bool take_wake();

  std::shared_ptr<database::Database> db_;
  std::size_t capacity_;
  std::size_t wake_backlog_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<Entry> queue_;
  std::size_t queued_jobs_ = 0;
  // Jobs handed over and not yet written, queued or in the batch being
  // written; read without the lock.
  std::atomic<std::size_t> unwritten_jobs_{0};
  // The queued success of each "{app}:{provider}" that a later one folds into.
  std::unordered_map<std::string, std::shared_ptr<database::ProviderHealthWrite>> folding_;
  std::string key_;  // reused for the folding lookups, under the lock
  std::uint64_t submitted_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t flush_target_ = 0;
  std::size_t flush_waiters_ = 0;
  State state_ = State::busy;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velmora::proxy::usage
