// The one guard of the interface boundaries (TCMS_, TIDB_, Tintora_ and the
// published suites): nothing thrown behind a boundary crosses it. What
// reached the boundary is reported as an error of the call - "<call> : No
// memory", "<call> : <what>" or "<call> : unexpected failure" - and the call
// answers its failure value.
#pragma once

#include <type_traits>
#include <utility>

namespace km {

// One object, so that callers can tell an allocation failure by its address
// (a literal in every unit may have an address of its own).
extern const char kNoMemory[];

// Inside a catch block only: the exception in words (kNoMemory itself for an
// allocation failure).
const char* EscapedWhat() noexcept;
// Inside a catch block only: reports the exception as an error of `call`.
void ReportEscaped(const char* call) noexcept;

template <class R, class F>
R Guard(const char* call, R failure, F&& fn) noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    ReportEscaped(call);
  }
  return failure;
}

// A boundary with its own report (a log of its own, state to reset):
// `onFailure(call, what)` runs in place of the error report; when it
// returns a value, that is the answer (a code by the kind of failure).
template <class R, class F, class G>
R Guard(const char* call, R failure, F&& fn, G&& onFailure) noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<G&, const char*, const char*>>)
        onFailure(call, EscapedWhat());
      else
        return onFailure(call, EscapedWhat());
    } catch (...) {
    }
  }
  return failure;
}

template <class F>
void GuardVoid(const char* call, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (...) {
    ReportEscaped(call);
  }
}

}  // namespace km
