// The engine's message channel captured while the object lives (and kept
// off standard error).
#pragma once

#include <string>
#include <vector>

#include "REUSE/message.h"

namespace test_support {

class Messages {
 public:
  Messages();
  ~Messages();
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

  // A message contains `part`.
  bool Has(const std::string& part) const;
  // A message is exactly `text`.
  bool HasExactly(const std::string& text) const;
  int Count(km::MsgKind kind) const;
  // Every text, one per line (for failure output).
  std::string All() const;

  std::vector<km::Message> messages;
};

}  // namespace test_support
