/*
 * Writes and reads dates, times and numbers in one fixed form: month/day/year, a 12-hour clock
 * with AM or PM, and digits grouped by threes, independent of the C locale. The reading helpers
 * share a position that each moves past what it accepts; after a failure it may stand anywhere, so
 * callers give up and do not retry. The public date and time parsers trim blanks first and then
 * demand that the position reached the end, which turns trailing text into nullopt. Numbers are
 * handled as plain digit strings, with separators removed before conversion and added last when
 * formatting.
 */
#include "platform/locale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/text.h"

namespace platform {

namespace {

// Reads a number of minDigits..maxDigits digits at s[pos]; no leading zero
// unless noLeadingZero is false or the number is 0 of one digit.
bool ReadNumber(std::string_view s, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits,
                bool noLeadingZero, int& value) {
  // There is no overflow check, as callers ask for four digits at most. On "3/14" with limits 1
  // and 2 it stops at the '/', with value 3 and pos 1.
  std::size_t start = pos;
  value = 0;
  while (pos < s.size() && pos - start < maxDigits && s[pos] >= '0' && s[pos] <= '9')
    value = value * 10 + (s[pos++] - '0');
  std::size_t n = pos - start;
  if (n < minDigits) return false;
  if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') return false;  // too many digits
  if (noLeadingZero && n > 1 && s[start] == '0') return false;
  return true;
}

bool Expect(std::string_view s, std::size_t& pos, char c) {
  // The position moves only on a match.
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

std::optional<DateTime> DateAt(std::string_view s, std::size_t& pos) {
  DateTime d;
  // Each step starts where the one before stopped, so the order is the format: "3/4/2024" gives
  // month 3, day 4, year 2024 and leaves pos at 8.
  if (!ReadNumber(s, pos, 1, 2, true, d.month) || !Expect(s, pos, '/') ||
      !ReadNumber(s, pos, 1, 2, true, d.day) || !Expect(s, pos, '/') ||
      !ReadNumber(s, pos, 4, 4, false, d.year))
    return std::nullopt;
  // So far only the digits were checked; a month of 13 gets here and is left to IsValid.
  if (!d.IsValid()) return std::nullopt;
  return d;
}

bool TimeAt(std::string_view s, std::size_t& pos, DateTime& d) {
  int h, m, sec;
  if (!ReadNumber(s, pos, 1, 2, true, h) || !Expect(s, pos, ':') ||
      !ReadNumber(s, pos, 2, 2, false, m) || !Expect(s, pos, ':') ||
      !ReadNumber(s, pos, 2, 2, false, sec) || !Expect(s, pos, ' '))
    return false;
  // The hour is that of a 12-hour clock, so 0 and 13 are refused. The length check makes sure two
  // characters are left for AM or PM.
  if (h < 1 || h > 12 || m > 59 || sec > 59 || pos + 2 > s.size()) return false;
  std::string_view ampm = s.substr(pos, 2);
  pos += 2;
  bool pm;
  if (EqualsNoCase(ampm, "AM")) pm = false;
  else if (EqualsNoCase(ampm, "PM")) pm = true;
  else return false;
  // 12 counts as 0 before the half day is added: 12 AM is 0, 12 PM is 12 and 1 PM is 13. d is
  // written only from here on, so a refused time leaves it as it was.
  d.hour = (h % 12) + (pm ? 12 : 0);
  d.minute = m;
  d.second = sec;
  d.millisecond = 0;
  return true;
}

std::string Group(std::string digits) {
  std::string out;
  // The first group takes what does not fill a three: 7 digits give 1 + 3 + 3. With 6 the
  // remainder is 0 and the first group is a full three, or the result would begin with a
  // separator. A sign must be added by the caller, since it would be counted as a digit.
  std::size_t lead = digits.size() % 3;
  if (lead == 0) lead = 3;
  out = digits.substr(0, lead);
  for (std::size_t i = lead; i < digits.size(); i += 3) {
    out += kThousandsSeparator;
    out += digits.substr(i, 3);
  }
  return out;
}

// Digits with or without correctly placed separators; the digits alone, or nullopt.
std::optional<std::string> Ungroup(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.find(kThousandsSeparator) == std::string_view::npos) {
    for (char c : s)
      if (c < '0' || c > '9') return std::nullopt;
    return std::string(s);
  }
  std::string digits;
  std::size_t pos = 0;
  std::size_t first = s.find(kThousandsSeparator);
  // The first group needs one to three digits, so neither a leading separator nor four digits
  // before one will pass.
  if (first == 0 || first > 3) return std::nullopt;
  while (pos < s.size()) {
    std::size_t comma = s.find(kThousandsSeparator, pos);
    std::string_view group = s.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    if (pos > 0 && group.size() != 3) return std::nullopt;
    for (char c : group)
      if (c < '0' || c > '9') return std::nullopt;
    digits += group;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
    // A separator at the very end would leave the loop before its empty last group was checked, so
    // it is refused here.
    if (pos == s.size()) return std::nullopt;
  }
  return digits;
}

}  // namespace

namespace {

// `v` in decimal, at least `width` digits with leading zeros, as "%0*d" writes it;
// lists format two dates a row, so this goes without printf.
void AppendNumber(std::string& out, int v, int width) {
  // The remainder of a negative number is negative and would not give digit characters below.
  if (v < 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    out += buf;
    return;
  }
  char digits[12];
  int n = 0;
  // The digits come lowest first and are copied out backwards. The loop runs at least once, so 0
  // gives "0"; 7 at width 2 gets one zero in front and becomes "07".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

}  // namespace

std::string FormatShortDate(const DateTime& d) {
  std::string out;
  out.reserve(24);
  AppendNumber(out, d.month, 1);
  out += '/';
  AppendNumber(out, d.day, 1);
  out += '/';
  // Four places at least, because DateAt accepts a year of exactly four digits.
  AppendNumber(out, d.year, 4);
  return out;
}

std::string FormatLongTime(const DateTime& d) {
  std::string out;
  out.reserve(24);
  // Hours 0 and 12 are both written as 12, and 13 as 1; the ending added below tells the halves of
  // the day apart.
  AppendNumber(out, d.hour % 12 == 0 ? 12 : d.hour % 12, 1);
  out += ':';
  AppendNumber(out, d.minute, 2);
  out += ':';
  AppendNumber(out, d.second, 2);
  out += d.hour < 12 ? " AM" : " PM";
  return out;
}

// ParseDateTime expects exactly this one space between the two halves.
std::string FormatDateTime(const DateTime& d) { return FormatShortDate(d) + " " + FormatLongTime(d); }

std::optional<DateTime> ParseShortDate(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  std::size_t pos = 0;
  auto d = DateAt(s, pos);
  if (!d || pos != s.size()) return std::nullopt;
  return d;
}

std::optional<DateTime> ParseLongTime(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  std::size_t pos = 0;
  DateTime d;
  // Only the time fields are set; the date keeps the defaults of DateTime.
  if (!TimeAt(s, pos, d) || pos != s.size()) return std::nullopt;
  return d;
}

std::optional<DateTime> ParseDateTime(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  std::size_t pos = 0;
  auto d = DateAt(s, pos);
  if (!d) return std::nullopt;
  // A date alone is enough; the time fields then keep their defaults.
  if (pos == s.size()) return d;
  if (!Expect(s, pos, ' ') || !TimeAt(s, pos, *d) || pos != s.size()) return std::nullopt;
  return d;
}

std::string FormatThousands(std::int64_t value) {
  // The sign is removed in unsigned arithmetic because INT64_MIN has no positive counterpart: its
  // magnitude, 9223372036854775808, fits only the unsigned type.
  std::uint64_t mag = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return (value < 0 ? "-" : "") + Group(std::to_string(mag));  // to_string of an integer has no locale
}

std::string FormatFixed(double value, int decimals, bool thousands) {
  if (decimals < 0) decimals = 0;
  if (decimals > 15) decimals = 15;
  if (!std::isfinite(value)) return std::isnan(value) ? "NAN" : (value < 0 ? "-INF" : "INF");
  // The value's 15 significant digits (what a double holds for sure), so 2.675 is
  // the 2.675 it was typed as rather than the binary 2.67499999..., then rounded to
  // `decimals` with halves away from zero. to_chars, not printf: the C locale of a
  // desktop session may use a decimal comma.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-d.ddddddddddddddde+XX"
  const bool negative = sci[0] == '-';
  const std::string_view mantissa = sci.substr(negative ? 1 : 0, 16);
  std::string digits;  // the 15 significant digits, the first one standing at 10^exponent
  digits += mantissa[0];
  digits += mantissa.substr(2);
  int exponent = 0;
  std::string_view exp = sci.substr(sci.find('e') + 1);
  const bool below = exp[0] == '-';
  // from_chars does not accept a '+', so the sign is skipped and applied by hand.
  std::from_chars(exp.data() + 1, exp.data() + exp.size(), exponent);  // after the sign
  if (below) exponent = -exponent;
  // The digits kept: from 10^exponent down to 10^-decimals.
  const int kept = exponent + 1 + decimals;
  std::string scaled;  // the value times 10^decimals, rounded, as decimal digits
  if (kept <= 0) {
    // With kept at 0 the first digit stands just below the last place: 0.005 with 2 decimals has
    // exponent -3, and its 5 rounds up to 0.01. Below 0 the value is less than half a unit and
    // becomes 0.
    scaled = kept == 0 && digits[0] >= '5' ? "1" : "0";
  } else if (kept >= static_cast<int>(digits.size())) {
    scaled = digits + std::string(static_cast<std::size_t>(kept) - digits.size(), '0');
  } else {
    scaled = digits.substr(0, static_cast<std::size_t>(kept));
    if (digits[static_cast<std::size_t>(kept)] >= '5') {
      // The carry turns trailing nines into zeros. For 9.995 with 2 decimals "999" becomes "000",
      // no digit is left to raise, and a 1 in front gives "1000", that is 10.00.
      std::size_t i = scaled.size();
      while (i > 0 && scaled[i - 1] == '9') scaled[--i] = '0';
      if (i == 0)
        scaled.insert(scaled.begin(), '1');
      else
        ++scaled[i - 1];
    }
  }
  const std::size_t nonZero = scaled.find_first_not_of('0');
  // One digit is always kept: for a value of 0 nothing but zeros is found, and the limit size - 1
  // leaves a single "0".
  scaled.erase(0, std::min(nonZero, scaled.size() - 1));
  const bool zero = nonZero == std::string::npos;  // never "-0.00"
  const auto places = static_cast<std::size_t>(decimals);
  // There must be a digit before the point: "1" with 2 places becomes "001" and then 0.01.
  if (scaled.size() <= places) scaled.insert(0, places + 1 - scaled.size(), '0');
  std::string whole = scaled.substr(0, scaled.size() - places);
  if (thousands) whole = Group(whole);
  return (negative && !zero ? "-" : "") + whole + (places ? "." + scaled.substr(scaled.size() - places) : "");
}

std::optional<std::int64_t> ParseThousands(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  auto digits = Ungroup(s);
  // 19 digits always fit 64 unsigned bits, so the sum below cannot wrap. Leading zeros count
  // towards the 19.
  if (!digits || digits->size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  if (!negative && v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  // The negative side reaches one further, to INT64_MIN, which is why the sign is applied in
  // unsigned arithmetic on return.
  if (negative && v > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

std::optional<double> ParseNumber(std::string_view text) {
  std::string_view s = TrimBlanks(text);
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  std::size_t dot = s.find(kDecimalSeparator);
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  auto digits = Ungroup(whole);
  // An empty whole part is refused, so a fraction needs at least a 0 before it.
  if (!digits) return std::nullopt;
  if (dot != std::string_view::npos) {
    if (frac.empty()) return std::nullopt;
    for (char c : frac)
      if (c < '0' || c > '9') return std::nullopt;
  }
  // The text is rebuilt without separators and with a '.', the form from_chars reads in any
  // locale.
  std::string plain = (negative ? "-" : "") + *digits;
  if (dot != std::string_view::npos) plain += "." + std::string(frac);
  double v = 0;
  auto res = std::from_chars(plain.data(), plain.data() + plain.size(), v);
  // A number outside the range of a double is refused here, since from_chars reports it as an
  // error.
  if (res.ec != std::errc() || res.ptr != plain.data() + plain.size()) return std::nullopt;
  return v;
}

}  // namespace platform
