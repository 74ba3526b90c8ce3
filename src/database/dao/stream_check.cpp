// Stream-check results and the stream-check settings.

#include "database/dao/stream_check.hpp"

#include <limits>

#include "base/log.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "database/dao/settings.hpp"
#include "database/messages.hpp"
#include "records/io.hpp"
#include "records/proxy_settings.hpp"

namespace velmora::database {

namespace {

constexpr std::string_view kStreamCheckConfigKey = "stream_check_config";

// now - days x 86,400, kept inside the signed 64-bit range.
std::int64_t cutoff_seconds(std::int64_t now, std::int64_t retain_days) {
  // With now at 1,700,000,000 and 30 days kept, span is 2,592,000 and the cutoff 1,697,408,000.
  std::int64_t span = 0;
  std::int64_t cutoff = 0;
  // After an overflow span no longer holds the true product, so the direction comes from the sign
  // of retain_days. A huge retention gives the smallest cutoff, below which no row can lie, so
  // nothing is deleted; a hugely negative one gives the largest.
  if (__builtin_mul_overflow(retain_days, std::int64_t{86400}, &span))
    return retain_days > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  // Here span is valid, so its own sign tells which end of the range the subtraction passed.
  if (__builtin_sub_overflow(now, span, &cutoff))
    return span > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return cutoff;
}

}  // namespace

Result<std::int64_t> StreamCheckStore::insert_stream_check_log(std::string_view provider_id,
                                                               std::string_view provider_name,
                                                               std::string_view app_type,
                                                               const records::StreamCheckResult& result) const {
  // An absent time or status stays an empty optional and does not become 0, which would look like
  // a measured value.
  std::optional<std::int64_t> response_time;
  if (result.response_time_ms) response_time = static_cast<std::int64_t>(*result.response_time_ms);
  std::optional<std::int64_t> http_status;
  if (result.http_status) http_status = *result.http_status;
  // The row id is read under the same lock as the INSERT. SQLite keeps the last id per connection,
  // so another insert in between would replace it.
  return with_lock([&](Connection& conn) {
    return base::then(Query(conn,
                            "INSERT INTO stream_check_logs (provider_id, provider_name, app_type, status, success, "
                            "message, response_time_ms, http_status, model_used, retry_count, tested_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                            provider_id, provider_name, app_type, records::stream_check_status_text(result.status),
                            result.success, result.message, response_time, http_status, result.model_used,
                            std::int64_t{result.retry_count}, result.tested_at)
                          .run(),
                      [&] { return conn.last_insert_rowid(); });
  });
}

Result<records::StreamCheckConfig> StreamCheckStore::get_stream_check_config() const {
  return base::then(
      SettingsStore(database()).get_setting(kStreamCheckConfigKey),
      [](const std::optional<std::string>& stored) -> Result<records::StreamCheckConfig> {
        // No stored row means the default settings, while text that does not parse is an error and
        // never quietly becomes the defaults.
        if (!stored) return records::StreamCheckConfig{};
        auto parsed = records::from_text<records::StreamCheckConfig>(*stored);
        if (!parsed)
          return std::unexpected(AppError::message(msg::fill(msg::kParseConfigFailed, {parsed.error().to_string()})));
        return *parsed;
      });
}

Result<void> StreamCheckStore::save_stream_check_config(const records::StreamCheckConfig& config) const {
  return SettingsStore(database()).set_setting(kStreamCheckConfigKey, records::to_compact(config));
}

Result<std::uint64_t> StreamCheckStore::cleanup_stream_check_logs(std::int64_t retain_days) const {
  // The cutoff is in seconds, so tested_at has to be in seconds as well. A row tested exactly at
  // the cutoff is kept. Zero days removes everything tested before the current second, and a
  // negative number moves the cutoff into the future.
  std::int64_t cutoff = cutoff_seconds(base::utc_now().seconds, retain_days);
  return base::then(
      execute_counted("DELETE FROM stream_check_logs WHERE tested_at < ?1", cutoff), [&](std::int64_t count) {
        auto removed = static_cast<std::uint64_t>(count);
        if (removed > 0)
          base::log::info(msg::kStreamCheckTarget,
                          msg::fill(msg::kStreamCheckCleaned, {std::to_string(removed), std::to_string(retain_days)}));
        return removed;
      });
}

}  // namespace velmora::database
