#pragma once
// The program's one locale profile for every date, time and number text:
// short date "M/d/yyyy", long time "h:mm:ss AM/PM" (12-hour clock, "12" for noon
// and midnight), thousands separator ',', decimal point '.'. Each parser reads
// back exactly what its formatter writes, and nothing looser except surrounding
// blanks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace platform {

inline constexpr char kThousandsSeparator = ',';
inline constexpr char kDecimalSeparator = '.';

// "3/7/2024"
std::string FormatShortDate(const DateTime& d);
// "1:05:09 PM"
std::string FormatLongTime(const DateTime& d);
// Short date, a blank, long time: "3/7/2024 1:05:09 PM" (always with the time).
std::string FormatDateTime(const DateTime& d);

// Month and day of one or two digits without a leading zero, a four-digit year;
// the date must exist.
std::optional<DateTime> ParseShortDate(std::string_view text);
// Hour 1..12 without a leading zero, two-digit minutes and seconds, a blank and
// "AM" or "PM" (case ignored). The result's date part is DateTime{}'s (1/1/1970).
std::optional<DateTime> ParseLongTime(std::string_view text);
// The short date, one blank and the long time; or the short date alone (midnight).
std::optional<DateTime> ParseDateTime(std::string_view text);

// Integer with thousands separators: -1234567 -> "-1,234,567".
std::string FormatThousands(std::int64_t value);
// Fixed-point with `decimals` (0..15) digits after the point; with thousands
// separators when `thousands` is set: (1234.5, 2, true) -> "1,234.50". The value
// is taken to 15 significant digits and rounded with halves away from zero:
// 1338.5 -> "1,339", 2.675 -> "2.68" (a double just below 2.675), -0.5 -> "-1". Never "-0.00": a value that rounds to zero has no sign.
std::string FormatFixed(double value, int decimals, bool thousands = false);
// Reads an integer with or without correctly placed thousands separators.
std::optional<std::int64_t> ParseThousands(std::string_view text);
// Reads a decimal number with optional sign, thousands separators and fraction.
std::optional<double> ParseNumber(std::string_view text);

}  // namespace platform
