#pragma once
// Instants in UTC and their RFC 3339 text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::base {

struct UtcTime {
  std::int64_t seconds = 0;      // since 1970-01-01T00:00:00Z
  std::uint32_t nanoseconds = 0;  // 0..999,999,999

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)" (also with 't' or a blank
// between date and time, and a lower-case 'z'), converting the instant to
// UTC. Failures carry one of the parser's fixed texts: "premature end of
// input", "input contains invalid characters", "trailing input", "input is
// out of range", "no possible date and time matching input".
std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ", with 3, 6 or 9 fraction digits when the instant
// has a fraction of a second.
std::string format_rfc3339(UtcTime time);

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) noexcept;
// Days in month 1..12 of a proleptic Gregorian year.
unsigned days_in_month(std::int64_t year, int month) noexcept;

UtcTime utc_now() noexcept;

// The instant in the local time zone (TZ) as "%Y-%m-%d %H:%M".
std::string format_local_time(std::int64_t unix_seconds);

}  // namespace velmora::base
