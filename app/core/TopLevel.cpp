/*
 * Calls `body` inside the try, so what it throws becomes kFailed even when `report` is empty and
 * skipped.
 */
#include "app/core/TopLevel.h"

#include <exception>

namespace toplevel {

int Run(const std::function<int()>& body, const std::function<void(const std::string&)>& report) {
  try {
    return body();
  } catch (const std::exception& e) {
    if (report) report(e.what());
  } catch (...) {
    if (report) report("An unexpected error occurred.");
  }
  return kFailed;
}

}  // namespace toplevel
