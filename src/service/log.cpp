// The service client's log channel and the reading of service error replies.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "service/internal/state.h"

namespace Tintora::detail {

// A function-local static, built on first use and shared by every call in the process.
ServiceState& State() {
  static ServiceState state;
  return state;
}

// TINTORA_DEBUG is read once and cached. Only a single digit from 1 to 4 counts; anything else,
// such as "5" or "12", leaves level 0, which shows only level-0 lines.
bool LogLevelOn(int level) noexcept {
  ServiceState& s = State();
  if (s.debugLevel < 0) {
    s.debugLevel = 0;
    auto v = platform::GetSetting("TINTORA_DEBUG");
    if (v && v->size() == 1 && (*v)[0] >= '1' && (*v)[0] <= '4') s.debugLevel = (*v)[0] - '0';
  }
  return level <= s.debugLevel;
}

namespace {

// Formats into 1024 bytes, so longer messages are cut. The stream gets the prefix and a newline
// and is flushed. The hook gets the bare text, and both outputs may be set at once.
void Emit(int kind, const char* prefix, const char* format, va_list args) noexcept {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  if (std::FILE* out = State().logOutput) {
    std::fprintf(out, "%s%s\n", prefix, text);
    std::fflush(out);
  }
  if (Tintora_LogHook hook = State().logHook) hook(kind, text);
}

}  // namespace

void Log(int level, const char* format, ...) noexcept {
  if (!LogLevelOn(level)) return;
  va_list args;
  va_start(args, format);
  Emit(0, "Tintora - LOG - ", format, args);
  va_end(args);
}

void Error(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  Emit(1, "Tintora - ERROR - ", format, args);
  va_end(args);
}

}  // namespace Tintora::detail

// Resetting debugLevel makes the next Log read TINTORA_DEBUG again.
void Tintora_Set_LogHook(Tintora_LogHook hook) {
  Tintora::detail::State().logHook = hook;
  Tintora::detail::State().debugLevel = -1;
}

void Tintora_Set_LogOutput(std::FILE* stream) {
  Tintora::detail::State().logOutput = stream;
}

// Finds the first <ErrorCode>, skips whitespace, and reads an optional sign and up to ten digits.
// Example: "<ErrorCode> 7</ErrorCode><ErrorText>Locked</ErrorText>" gives 7 and "Locked". No tag
// gives 0, and a tag without digits gives -1.
int ParseServiceError(const std::string& reply, std::string& errorText) {
  errorText = "No Error";
  static const std::string kCode = "<ErrorCode>";
  std::size_t at = reply.find(kCode);
  if (reply.empty() || at == std::string::npos) return 0;
  at += kCode.size();
  // A decimal integer right after the tag (sign allowed, as scanf reads it).
  std::size_t p = at;
  while (p < reply.size() && (reply[p] == ' ' || reply[p] == '\t' || reply[p] == '\n' || reply[p] == '\r')) ++p;
  std::size_t digits = p;
  if (digits < reply.size() && (reply[digits] == '-' || reply[digits] == '+')) ++digits;
  std::size_t end = digits;
  while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9' && end - digits < 10) ++end;
  if (end == digits) {
    errorText = "Unknown Error";
    return -1;
  }
  long code = std::strtol(reply.substr(p, end - p).c_str(), nullptr, 10);
  static const std::string kText = "<ErrorText>";
  // The text is searched for only after the code. Without a closing tag it runs to the end of the
  // reply, and it is cut to 2047 bytes.
  std::size_t t = reply.find(kText, end);
  if (t == std::string::npos) {
    errorText = "Unknown Error";
  } else {
    t += kText.size();
    std::size_t close = reply.find("</ErrorText>", t);
    errorText = reply.substr(t, close == std::string::npos ? std::string::npos : close - t);
    if (errorText.size() > 2047) errorText.resize(2047);
  }
  return static_cast<int>(code);
}
