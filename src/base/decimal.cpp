// Exact decimals: the mantissa works in 256 bits while a result is formed
// (a 96-bit by 96-bit product, or a mantissa aligned to 28 more digits),
// then is brought back below 2^96 and a scale of at most 28.

#include "base/decimal.hpp"

#include <algorithm>
#include <array>

namespace velmora::base {

namespace {

using u128 = unsigned __int128;

// An unsigned 256-bit integer, four 64-bit limbs, the lowest first.
struct Wide {
  std::array<std::uint64_t, 4> limb{};

  static Wide of(u128 v) {
    Wide w;
    w.limb[0] = static_cast<std::uint64_t>(v);
    w.limb[1] = static_cast<std::uint64_t>(v >> 64);
    return w;
  }
  bool is_zero() const { return (limb[0] | limb[1] | limb[2] | limb[3]) == 0; }
  // Below 2^96: fits a mantissa.
  bool fits96() const { return limb[3] == 0 && limb[2] == 0 && (limb[1] >> 32) == 0; }
  // Multiplies by a small factor; false when the product leaves 256 bits.
  bool mul_small(std::uint64_t factor) {
    std::uint64_t carry = 0;
    for (auto& l : limb) {
      // Cannot overflow 128 bits: the largest product, (2^64 - 1)^2, plus a carry below 2^64 still
      // stays under 2^128.
      u128 p = static_cast<u128>(l) * factor + carry;
      l = static_cast<std::uint64_t>(p);
      carry = static_cast<std::uint64_t>(p >> 64);
    }
    return carry == 0;
  }
  // Divides by a small divisor; the remainder.
  std::uint64_t div_small(std::uint64_t divisor) {
    u128 rem = 0;
    for (int i = 3; i >= 0; --i) {
      // The remainder is below the divisor, so the quotient of this step fits one 64-bit limb.
      // Starting at the top limb is what makes the long division work.
      u128 cur = (rem << 64) | limb[i];
      limb[i] = static_cast<std::uint64_t>(cur / divisor);
      rem = cur % divisor;
    }
    return static_cast<std::uint64_t>(rem);
  }
  void add(const Wide& o) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      u128 s = static_cast<u128>(limb[i]) + o.limb[i] + carry;
      limb[i] = static_cast<std::uint64_t>(s);
      carry = static_cast<std::uint64_t>(s >> 64);
    }
  }
  // this - o, with this >= o.
  void sub(const Wide& o) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // A limb that goes below zero wraps in 128 bits and sets the upper half, which is how the
      // borrow shows: 0 - 1 leaves all ones in the limb and borrows 1.
      u128 d = static_cast<u128>(limb[i]) - o.limb[i] - borrow;
      limb[i] = static_cast<std::uint64_t>(d);
      borrow = (d >> 64) != 0 ? 1 : 0;
    }
  }
  friend std::strong_ordering operator<=>(const Wide& a, const Wide& b) {
    // From the highest limb down, since the first difference there decides; a member-wise default
    // would let the lowest limb decide.
    for (int i = 3; i >= 0; --i)
      if (a.limb[i] != b.limb[i]) return a.limb[i] <=> b.limb[i];
    return std::strong_ordering::equal;
  }
  friend bool operator==(const Wide&, const Wide&) = default;
};

Wide multiply(u128 a, u128 b) {
  // Both below 2^96: split into 64-bit halves.
  const std::uint64_t a0 = static_cast<std::uint64_t>(a), a1 = static_cast<std::uint64_t>(a >> 64);
  const std::uint64_t b0 = static_cast<std::uint64_t>(b), b1 = static_cast<std::uint64_t>(b >> 64);
  Wide r = Wide::of(static_cast<u128>(a0) * b0);
  // Adds a 128-bit partial product shifted up by `limb` limbs. Both factors are below 2^96, so the
  // whole product is below 2^192 and no carry leaves the top limb.
  auto add_at = [&](u128 v, std::size_t limb) {
    Wide w;
    w.limb[limb] = static_cast<std::uint64_t>(v);
    if (limb + 1 < 4) w.limb[limb + 1] = static_cast<std::uint64_t>(v >> 64);
    r.add(w);
  };
  add_at(static_cast<u128>(a0) * b1, 1);
  add_at(static_cast<u128>(a1) * b0, 1);
  add_at(static_cast<u128>(a1) * b1, 2);
  return r;
}

// The mantissa times 10^digits (digits at most 56 here: always inside 256 bits).
Wide scaled_up(u128 mantissa, unsigned digits) {
  Wide w = Wide::of(mantissa);
  // 10^19 is the largest power of ten that fits 64 bits, so larger shifts go in steps: 28 digits
  // take one step of 19 and then a factor of 10^9.
  while (digits >= 19) {
    w.mul_small(10'000'000'000'000'000'000ULL);
    digits -= 19;
  }
  std::uint64_t factor = 1;
  while (digits-- > 0) factor *= 10;
  w.mul_small(factor);
  return w;
}

}  // namespace

struct DecimalAccess {
  static u128 mantissa(const Decimal& d) { return (static_cast<u128>(d.hi_) << 64) | d.lo_; }

  // A value from a wide mantissa and a scale, rounded (half to even) to
  // fewer fraction digits until it fits.
  static std::expected<Decimal, DecimalError> fit(Wide mantissa, int scale, bool negative) {
    // `last` is the digit dropped most recently and `sticky` tells whether a digit below it was
    // non-zero. Together they tell an exact half from more than a half: 251 at scale 30 becomes 2
    // with last 5 and sticky set, so it rounds up to 3 at scale 28.
    bool dropped = false, sticky = false;
    std::uint64_t last = 0;
    for (;;) {
      while ((scale > static_cast<int>(Decimal::kMaxScale) || !mantissa.fits96()) && scale > 0) {
        if (dropped && last != 0) sticky = true;
        last = mantissa.div_small(10);
        dropped = true;
        --scale;
      }
      if (dropped) {
        const bool odd = (mantissa.limb[0] & 1) != 0;
        // An exact half goes to the even neighbour: 25 at scale 29 stays 2, 35 becomes 4.
        if (last > 5 || (last == 5 && (sticky || odd))) mantissa.add(Wide::of(1));
        dropped = false;
        sticky = sticky || last != 0;
        last = 0;
        // Rounding up can carry the mantissa to exactly 2^96, which no longer fits, so one more
        // digit has to go.
        if (!mantissa.fits96() && scale > 0) continue;
      }
      break;
    }
    if (!mantissa.fits96()) return std::unexpected(DecimalError::Overflow);
    Decimal d;
    d.lo_ = mantissa.limb[0];
    d.hi_ = static_cast<std::uint32_t>(mantissa.limb[1]);
    d.scale_ = static_cast<std::uint8_t>(scale);
    // A value rounded away to zero loses its sign, so no negative zero gets out.
    d.negative_ = negative && !d.is_zero();
    return d;
  }

  // Signed sum of a and (b with its sign flipped when `negate_b`).
  static std::expected<Decimal, DecimalError> add(const Decimal& a, const Decimal& b, bool negate_b) {
    // Both mantissas are brought to the larger scale first: 1.5 + 0.25 becomes 150 + 25 = 175 at
    // scale 2, which is 1.75.
    const unsigned scale = std::max(a.scale_, b.scale_);
    Wide ma = scaled_up(mantissa(a), scale - a.scale_);
    Wide mb = scaled_up(mantissa(b), scale - b.scale_);
    const bool na = a.negative_, nb = b.negative_ != negate_b;
    if (na == nb) {
      ma.add(mb);
      return fit(ma, static_cast<int>(scale), na);
    }
    // The signs differ, so the smaller magnitude is taken from the larger and the result has the
    // larger one's sign. `sub` needs this order.
    if (ma >= mb) {
      ma.sub(mb);
      return fit(ma, static_cast<int>(scale), na);
    }
    mb.sub(ma);
    return fit(mb, static_cast<int>(scale), nb);
  }
};

std::string_view decimal_error_text(DecimalError error) noexcept {
  switch (error) {
    case DecimalError::InvalidCharacter:
      return "invalid character in decimal";
    case DecimalError::NoDigits:
      return "no digits in decimal";
    case DecimalError::TooManyDigits:
      return "too many digits in decimal";
    case DecimalError::Overflow:
      return "decimal out of range";
  }
  return "invalid decimal";
}

Decimal Decimal::from_u64(std::uint64_t value) noexcept {
  Decimal d;
  d.lo_ = value;
  return d;
}

Decimal Decimal::from_i64(std::int64_t value) noexcept {
  Decimal d;
  d.negative_ = value < 0;
  // Negated as unsigned, so the smallest int64 gives 2^63 without signed overflow.
  d.lo_ = value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  return d;
}

std::expected<Decimal, DecimalError> Decimal::parse(std::string_view text) noexcept {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    ++i;
  }
  bool point = false, any_digit = false;
  unsigned significant = 0, scale = 0;
  u128 mantissa = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) return std::unexpected(DecimalError::InvalidCharacter);
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::unexpected(DecimalError::InvalidCharacter);
    any_digit = true;
    if (point) ++scale;
    // Leading zeros do not count: "007" has one significant digit. Zeros after the point still
    // raise the scale.
    if (mantissa != 0 || c != '0') ++significant;
    if (significant > kMaxScale || scale > kMaxScale) {
      // Keep reading: a bad character later still names the first fault.
      for (++i; i < text.size(); ++i)
        if ((text[i] < '0' || text[i] > '9') && !(text[i] == '.' && !point))
          return std::unexpected(DecimalError::InvalidCharacter);
        else if (text[i] == '.')
          point = true;
      return std::unexpected(DecimalError::TooManyDigits);
    }
    mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
  }
  // Reached by an empty text, a lone sign or a lone point.
  if (!any_digit) return std::unexpected(DecimalError::NoDigits);
  Decimal d;
  // At most 28 digits were read, so the mantissa is below 10^28, hence below 2^96, and the cast of
  // the upper part to 32 bits loses nothing.
  d.lo_ = static_cast<std::uint64_t>(mantissa);
  d.hi_ = static_cast<std::uint32_t>(mantissa >> 64);
  d.scale_ = static_cast<std::uint8_t>(scale);
  d.negative_ = negative && mantissa != 0;
  return d;
}

namespace {

// The mantissa's digits, at least `min_length` of them (leading zeros).
std::string mantissa_digits(u128 m, std::size_t min_length) {
  std::string digits;
  // The loop body runs once even for zero, which gives "0"; digits come out lowest first and are
  // turned round at the end.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  while (digits.size() < min_length) digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

std::string Decimal::to_string() const {
  // One digit more than the scale keeps a digit before the point: mantissa 5 at scale 2 gives
  // "005", printed as "0.05".
  std::string digits = mantissa_digits(DecimalAccess::mantissa(*this), scale_ + std::size_t{1});
  std::string out = negative_ ? "-" : "";
  const std::size_t int_len = digits.size() - scale_;
  out.append(digits, 0, int_len);
  if (scale_ > 0) {
    out.push_back('.');
    out.append(digits, int_len);
  }
  return out;
}

std::string Decimal::to_fixed_truncated(unsigned wanted) const {
  std::string digits = mantissa_digits(DecimalAccess::mantissa(*this), scale_ + std::size_t{1});
  const std::size_t int_len = digits.size() - scale_;
  std::string fraction = digits.substr(int_len, std::min<std::size_t>(scale_, wanted));
  fraction.resize(wanted, '0');
  std::string body = digits.substr(0, int_len);
  // Cutting may leave only zeros, and then the minus is dropped: -0.004 with two digits is "0.00".
  const bool all_zero = body.find_first_not_of('0') == std::string::npos &&
                        fraction.find_first_not_of('0') == std::string::npos;
  std::string out = negative_ && !all_zero ? "-" : "";
  out += body;
  if (wanted > 0) out += "." + fraction;
  return out;
}

std::expected<Decimal, DecimalError> Decimal::add(const Decimal& other) const noexcept {
  return DecimalAccess::add(*this, other, false);
}

std::expected<Decimal, DecimalError> Decimal::sub(const Decimal& other) const noexcept {
  return DecimalAccess::add(*this, other, true);
}

std::expected<Decimal, DecimalError> Decimal::mul(const Decimal& other) const noexcept {
  // 1.5 * 0.20 is 15 * 20 = 300 at scale 1 + 2, hence 0.300.
  Wide product = multiply(DecimalAccess::mantissa(*this), DecimalAccess::mantissa(other));
  return DecimalAccess::fit(product, scale_ + other.scale_, negative_ != other.negative_);
}

std::expected<Decimal, DecimalError> Decimal::div_pow10(unsigned digits) const noexcept {
  if (is_zero()) return Decimal();
  Wide m = Wide::of(DecimalAccess::mantissa(*this));
  long scale = static_cast<long>(scale_) + digits;
  // Drop the zeros the shift would add, down to the value's own scale.
  while (scale > scale_) {
    // Divides a copy, because a non-zero remainder means the digit must stay. For 1500 and 3
    // digits the scale starts at 3, two zeros are dropped, and 15 at scale 1 remains: 1.5.
    Wide q = m;
    if (q.div_small(10) != 0) break;
    m = q;
    --scale;
  }
  // A huge shift leaves nothing but rounding: zero at the widest scale.
  if (scale > 200) return DecimalAccess::fit(Wide{}, kMaxScale, false);
  return DecimalAccess::fit(m, static_cast<int>(scale), negative_);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
  if (a.is_zero() && b.is_zero()) return std::strong_ordering::equal;
  if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  const unsigned scale = std::max(a.scale_, b.scale_);
  Wide ma = scaled_up(DecimalAccess::mantissa(a), scale - a.scale_);
  Wide mb = scaled_up(DecimalAccess::mantissa(b), scale - b.scale_);
  auto order = ma <=> mb;
  // Between two negatives the larger magnitude is the smaller number, so the order is reversed: -2
  // sorts before -1.
  return a.negative_ ? 0 <=> order : order;
}

}  // namespace velmora::base
