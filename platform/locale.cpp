#include "platform/locale.h"
namespace platform {
std::string FormatShortDate(const DateTime&) { return {}; }
std::string FormatLongTime(const DateTime&) { return {}; }
std::string FormatDateTime(const DateTime&) { return {}; }
std::optional<DateTime> ParseShortDate(std::string_view) { return std::nullopt; }
std::optional<DateTime> ParseLongTime(std::string_view) { return std::nullopt; }
std::optional<DateTime> ParseDateTime(std::string_view) { return std::nullopt; }
std::string FormatThousands(std::int64_t) { return {}; }
std::string FormatFixed(double, int, bool) { return {}; }
std::optional<std::int64_t> ParseThousands(std::string_view) { return std::nullopt; }
std::optional<double> ParseNumber(std::string_view) { return std::nullopt; }
}  // namespace platform
