#pragma once
// The program's outermost frame: an exception that gets this far is reported and
// ends the program with a failure code, never with the code of a clean end.
#include <functional>
#include <string>

namespace toplevel {

// The exit code the program ends with after an exception reached the top.
inline constexpr int kFailed = 1;

// Runs `body` and answers its exit code; an exception out of it goes to `report`
// (its text, or "An unexpected error occurred.") and gives kFailed.
int Run(const std::function<int()>& body, const std::function<void(const std::string&)>& report);

}  // namespace toplevel
