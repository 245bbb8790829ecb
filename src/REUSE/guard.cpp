/*
 * Turns the exception being handled into a message and logs it as an error of a named call.
 */
#include "REUSE/guard.h"

#include <exception>
#include <new>

#include "REUSE/message.h"

namespace km {

const char kNoMemory[] = "No memory";

const char* EscapedWhat() noexcept {
  try {
    // Rethrows the active exception to sort it by type.
    throw;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unexpected failure";
  }
}

void ReportEscaped(const char* call) noexcept { KM_ERROR("%s : %s", call ? call : "", EscapedWhat()); }

}  // namespace km
