/*
 * Converts between calendar dates, seconds since 1970-01-01 UTC and text. Parsing scans the text
 * left to right, checks the field ranges, then turns the date into a day count and adds the time
 * of day, less the zone offset. Formatting runs the other way: it splits seconds into days and a
 * remainder, then days into a date. Both directions rest on a pair of inverse day-count functions
 * that use the Gregorian rules for every year, negative ones included.
 */
#include "base/time.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace velmora::base {

// Counts days from 1970-01-01, negative before it. Years are taken to start in March, so a leap
// day falls at the end of a year and January and February belong to the year before. 1970-01-01
// becomes year 1969, era 4, year 369 of the era, day 306: 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: -1 gives
  // era -1 and yoe 399, keeping yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 31 for
  // April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The correction terms take out leap days before dividing by 365. The last one matters only on
  // the era's final day: 146096 gives 145999 / 365 = 399, where leaving it out would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

namespace {

constexpr const char* kTooShort = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kTooLong = "trailing input";
constexpr const char* kOutOfRange = "input is out of range";

struct Scanner {
  std::string_view s;
  std::size_t i = 0;
  // Set only by a failed step, and points to a string literal. The parser's `failed` may run only
  // after such a step, since it builds a string from this pointer.
  const char* error = nullptr;

  // Reads exactly `n` digits; on failure `i` stays at the offending position and `out` holds a
  // partial value.
  bool digits(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k) {
      if (i >= s.size()) return fail(kTooShort);
      char c = s[i];
      if (c < '0' || c > '9') return fail(kInvalid);
      out = out * 10 + (c - '0');
      ++i;
    }
    return true;
  }
  bool expect(char c) {
    if (i >= s.size()) return fail(kTooShort);
    if (s[i] != c) return fail(kInvalid);
    ++i;
    return true;
  }
  bool fail(const char* e) {
    error = e;
    return false;
  }
};

}  // namespace

// `month` must be 1 to 12, as it indexes the table; the parser's range check tests it before
// calling here.
unsigned days_in_month(std::int64_t year, int month) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::expected<UtcTime, std::string> parse_rfc3339(std::string_view text) {
  Scanner sc{text};
  int year, month, day, hour, minute, second;
  auto failed = [&]() { return std::unexpected(std::string(sc.error)); };
  if (!sc.digits(4, year) || !sc.expect('-') || !sc.digits(2, month) || !sc.expect('-') || !sc.digits(2, day))
    return failed();
  if (sc.i >= text.size()) return std::unexpected(std::string(kTooShort));
  char sep = text[sc.i];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::unexpected(std::string(kInvalid));
  ++sc.i;
  if (!sc.digits(2, hour) || !sc.expect(':') || !sc.digits(2, minute) || !sc.expect(':') || !sc.digits(2, second))
    return failed();
  std::uint32_t nanos = 0;
  if (sc.i < text.size() && text[sc.i] == '.') {
    ++sc.i;
    int count = 0;
    while (sc.i < text.size() && text[sc.i] >= '0' && text[sc.i] <= '9') {
      // Digits past the ninth are consumed but dropped, so the fraction is cut, not rounded, and
      // `nanos` cannot overflow.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[sc.i] - '0');
      ++count;
      ++sc.i;
    }
    if (count == 0) return std::unexpected(std::string(sc.i >= text.size() ? kTooShort : kInvalid));
    // Scales a short fraction to nanoseconds: ".25" is read as 25 and becomes 250000000.
    for (int k = count; k < 9; ++k) nanos *= 10;
  }
  if (sc.i >= text.size()) return std::unexpected(std::string(kTooShort));
  int offset_minutes = 0;
  char z = text[sc.i];
  if (z == 'Z' || z == 'z') {
    ++sc.i;
  } else if (z == '+' || z == '-') {
    ++sc.i;
    int oh, om;
    if (!sc.digits(2, oh)) return failed();
    if (sc.i < text.size() && text[sc.i] == ':') ++sc.i;
    if (!sc.digits(2, om)) return failed();
    if (oh > 23 || om > 59) return std::unexpected(std::string(kOutOfRange));
    // The offset is subtracted later, so 12:00+02:00 becomes 10:00 UTC.
    offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
  } else {
    return std::unexpected(std::string(kInvalid));
  }
  if (sc.i != text.size()) return std::unexpected(std::string(kTooLong));
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::unexpected(std::string(kOutOfRange));
  }
  // A leap second is held as the last second plus a full second of nanoseconds
  // elsewhere; here it folds onto the following second.
  std::int64_t secs = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                      hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return UtcTime{secs, nanos};
}

std::string format_rfc3339(UtcTime t) {
  // Rounds down so that `rem` stays within 0 to 86399: -1 gives day -1 and 86399, printed as
  // 1969-12-31T23:59:59Z.
  std::int64_t days = t.seconds >= 0 ? t.seconds / 86400 : (t.seconds - 86399) / 86400;
  std::int64_t rem = t.seconds - days * 86400;
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days, year, month, day);
  // Written digit by digit: the proxy stamps every request with one.
  char buf[48];
  std::size_t n = 0;
  // Fills the field from its right end, padding with zeros; digits beyond `width` are lost, so
  // callers must pass a value that fits.
  auto digits = [&](unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      buf[n + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    n += static_cast<std::size_t>(width);
  };
  // Other years need a sign or more than four digits. The parser reads exactly four, so such text
  // does not parse back.
  if (year >= 0 && year <= 9999) {
    digits(static_cast<unsigned>(year), 4);
  } else {
    int w = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
    n = w > 0 ? static_cast<std::size_t>(w) : 0;
  }
  buf[n++] = '-';
  digits(month, 2);
  buf[n++] = '-';
  digits(day, 2);
  buf[n++] = 'T';
  digits(static_cast<unsigned>(rem / 3600), 2);
  buf[n++] = ':';
  digits(static_cast<unsigned>(rem / 60 % 60), 2);
  buf[n++] = ':';
  digits(static_cast<unsigned>(rem % 60), 2);
  // A value this large has ten digits, and the nine-digit path would drop the first.
  if (t.nanoseconds >= 1000000000) {
    int w = std::snprintf(buf + n, sizeof buf - n, ".%09u", t.nanoseconds);
    n += w > 0 ? static_cast<std::size_t>(w) : 0;
  } else if (t.nanoseconds != 0) {
    buf[n++] = '.';
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 250000000 gives .250, 1500 gives
    // .000001500.
    if (t.nanoseconds % 1000000 == 0) digits(t.nanoseconds / 1000000, 3);
    else if (t.nanoseconds % 1000 == 0) digits(t.nanoseconds / 1000, 6);
    else digits(t.nanoseconds, 9);
  }
  buf[n++] = 'Z';
  return std::string(buf, n);
}

UtcTime utc_now() noexcept {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::int64_t secs = ns / 1000000000;
  std::int64_t rem = ns % 1000000000;
  // Before 1970 the remainder is negative; borrowing a second keeps nanoseconds non-negative, so
  // -1 ns becomes second -1 plus 999999999.
  if (rem < 0) {
    rem += 1000000000;
    --secs;
  }
  return {secs, static_cast<std::uint32_t>(rem)};
}

std::string format_local_time(std::int64_t unix_seconds) {
  // The zone is looked up afresh, so a changed TZ takes effect.
  ::tzset();
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // Returns an empty string when the time cannot be converted, for instance when its year does not
  // fit `tm_year`.
  if (::localtime_r(&t, &local) == nullptr) return {};
  char buf[64];
  // The year is widened before 1900 is added, so the sum cannot overflow an int.
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d", static_cast<long long>(local.tm_year) + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace velmora::base
