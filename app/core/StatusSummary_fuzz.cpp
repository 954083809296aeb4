// Fuzzes the size and length texts of the server list as the status summary reads
// them: whatever a listing holds, a text reads as a number and the group rows and the
// report are made without fault.
#include <cstddef>
#include <cstdint>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/core/StatusSummary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = text.find('|');
  const std::string length = text.substr(0, cut), name = cut == std::string::npos ? "" : text.substr(cut + 1);
  statussum::LengthHundredths(length);
  statussum::SizeKilobytes(length);
  jobs::JobList server(jobs::ServerColumns());
  for (int i = 0; i < 3; ++i) {
    jobs::JobRow r;
    r.caption = name.substr(0, static_cast<std::size_t>(i) * 7);
    r.sub = {name, "", name.substr(0, 6), name, "", name, length, length};
    server.AddRow(std::move(r));
  }
  statussum::Totals totals;
  for (const auto& r : server.Rows()) totals.Add(r);
  statussum::StatusBarTexts(totals);
  std::array<std::unique_ptr<jobs::JobList>, statussum::kTabCount> tabs;
  std::array<jobs::JobList*, statussum::kTabCount> lists{};
  for (int t = 0; t < statussum::kTabCount; ++t) {
    tabs[t] = std::make_unique<jobs::JobList>(statussum::TabColumns(t));
    lists[t] = tabs[t].get();
  }
  statussum::SortMemory memory;
  statussum::FillTabs(server, lists, totals.hundredths, memory, [&](int c, bool a) { server.Sort(c, a, false); });
  for (int t = 0; t < statussum::kTabCount; ++t) {
    if (tabs[t]->Count() < 1) std::abort();
    statussum::SummaryReportText(t, *tabs[t], "a", "b");
  }
  return 0;
}
