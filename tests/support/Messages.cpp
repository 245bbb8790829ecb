/*
 * Sends the engine's messages into the `messages` vector for as long as a Messages object lives.
 * The constructor installs Capture as the hook, with the object as its context, and the destructor
 * clears the hook. The query methods scan the captured messages in arrival order, so a test must
 * read them before the object is destroyed.
 */
#include "support/Messages.h"

namespace test_support {

namespace {
bool Capture(void* self, const km::Message& m) {
  // The context pointer is the Messages object that installed the hook, so the cast is valid only
  // while that object is alive.
  static_cast<Messages*>(self)->messages.push_back(m);
  return true;
}
}  // namespace

Messages::Messages() { km::SetMessageHook(&Capture, this); }
Messages::~Messages() { km::SetMessageHook(nullptr, nullptr); }

bool Messages::Has(const std::string& part) const {
  for (const auto& m : messages)
    if (m.text.find(part) != std::string::npos) return true;
  return false;
}

bool Messages::HasExactly(const std::string& text) const {
  for (const auto& m : messages)
    if (m.text == text) return true;
  return false;
}

int Messages::Count(km::MsgKind kind) const {
  int n = 0;
  // The bool comparison adds 1 for each message of the asked kind and 0 for any other.
  for (const auto& m : messages) n += m.kind == kind;
  return n;
}

std::string Messages::All() const {
  std::string s;
  for (const auto& m : messages) s += m.text + "\n";
  return s;
}

}  // namespace test_support
