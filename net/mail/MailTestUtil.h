// Helpers of the mail tests (included by tests only).
#pragma once

#include <functional>

#include "net/core/KIVCore.h"

namespace mailtest {

// The code of the EKIVCore that `f` raises, 0 when it raises none.
inline int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EKIVCore& e) {
    return e.Code();
  }
  return 0;
}

}  // namespace mailtest
