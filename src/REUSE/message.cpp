/*
 * Keeps one process-wide channel, created on first use and never destroyed, whose mutex guards the
 * installed hooks, the warning and error counters and a queue of recent errors. Report counts and
 * queues under the lock, then calls the message hook outside it, so a hook may itself report
 * without blocking on the non-recursive mutex; unless a hook accepts the message, Report writes to
 * standard error and the debugger output. A second never-destroyed state holds the fatal
 * reporters; installing any of them routes std::terminate through OnTerminate into Fatal, which
 * ends the process with status 1. Format and FormatV build printf-style strings and return empty
 * text on failure.
 */
#include "REUSE/message.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace km {

namespace {

// Capacity of the recent-error queue: the 33rd error pushes out the oldest, so RecentErrors
// returns at most 32 messages.
constexpr std::size_t kRecentErrors = 32;

// Every field is read and written only under `mutex`; each hook is stored with the context pointer
// that is handed back to it on every call.
struct Channel {
  std::mutex mutex;
  MessageHook hook = nullptr;
  void* hookContext = nullptr;
  TraceHook traceHook = nullptr;
  void* traceContext = nullptr;
  TranslateHook translateHook = nullptr;
  void* translateContext = nullptr;
  std::deque<Message> recent;
  int warnings = 0;
  int errors = 0;
};

// Construction on the first call is thread-safe as a function-local static, and because the object
// is never deleted it outlives every other static.
Channel& TheChannel() {
  static auto* c = new Channel();  // used from exit handlers: never destroyed
  return *c;
}

// Read once on first use and cached; any setting other than "0", including an absent one (the
// default is "1"), keeps standard error output on, and later changes to the setting have no
// effect.
bool ToStderr() {
  static const bool on = platform::GetSettingOr("KM_MESSAGES_TO_STDERR", "1") != "0";
  return on;
}

// The trailing return covers a value outside the four enumerators, which the switch does not
// handle.
const char* KindName(MsgKind k) {
  switch (k) {
    case MsgKind::Trace: return "trace";
    case MsgKind::Info: return "info";
    case MsgKind::Warning: return "warning";
    case MsgKind::Error: return "error";
  }
  return "message";
}

}  // namespace

// Replaces the previous hook; null restores the default output. A Report already past its lock may
// still call the old hook with the old context.
void SetMessageHook(MessageHook hook, void* context) {
  auto& c = TheChannel();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.hook = hook;
  c.hookContext = context;
}

void SetTraceHook(TraceHook hook, void* context) {
  auto& c = TheChannel();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.traceHook = hook;
  c.traceContext = context;
}

void SetTranslateHook(TranslateHook hook, void* context) {
  auto& c = TheChannel();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.translateHook = hook;
  c.translateContext = context;
}

// Copies the hook under the lock and calls it outside, so a slow translator does not hold up
// reporters; an exception from the hook falls back to the English text.
std::string Translate(std::string_view english) {
  TranslateHook hook;
  void* ctx;
  {
    auto& c = TheChannel();
    std::lock_guard<std::mutex> lock(c.mutex);
    hook = c.translateHook;
    ctx = c.translateContext;
  }
  try {
    if (hook) return hook(ctx, english);
    return std::string(english);
  } catch (...) {
    return std::string(english);
  }
}

// The Message is built before the lock, so an allocation failure is thrown before any counter
// changes. Errors are counted and queued, warnings only counted; trace and info messages change no
// counter.
void Report(MsgKind kind, std::string_view text, const char* file, int line) noexcept {
  try {
    Message m{kind, std::string(text), file ? file : "", line};
    MessageHook hook;
    void* ctx;
    {
      auto& c = TheChannel();
      std::lock_guard<std::mutex> lock(c.mutex);
      if (kind == MsgKind::Error) {
        ++c.errors;
        c.recent.push_back(m);
        if (c.recent.size() > kRecentErrors) c.recent.pop_front();
      } else if (kind == MsgKind::Warning) {
        ++c.warnings;
      }
      hook = c.hook;
      ctx = c.hookContext;
    }
    // A hook returning true suppresses both default outputs; the counting above has already
    // happened either way.
    if (hook && hook(ctx, m)) return;
    std::string lineText = m.text;
    // Ensures exactly one trailing line feed for both outputs; an empty message becomes a bare
    // line feed.
    if (lineText.empty() || lineText.back() != '\n') lineText += '\n';
    // Relies on the enum order Trace < Info < Warning < Error: only warnings and errors reach
    // standard error.
    if (kind >= MsgKind::Warning && ToStderr()) std::fputs(lineText.c_str(), stderr);
    platform::DebugOutput(Format("%s: %s(%d): %s", KindName(kind), m.file.c_str(), line, lineText.c_str()));
  } catch (...) {
    // The channel must never fail; out of memory here loses the message.
  }
}

// Formats before calling Report; a failed format yields an empty text that is still reported and
// counted.
void ReportF(MsgKind kind, const char* file, int line, const char* format, ...) noexcept {
  va_list ap;
  va_start(ap, format);
  std::string text = FormatV(format, ap);
  va_end(ap);
  Report(kind, text, file, line);
}

// Unlike Report, trace text is never counted or queued, and a hook takes it completely; `newline`
// is passed to the hook rather than appended to the text.
void Trace(std::string_view text, bool newline) noexcept {
  try {
    TraceHook hook;
    void* ctx;
    {
      auto& c = TheChannel();
      std::lock_guard<std::mutex> lock(c.mutex);
      hook = c.traceHook;
      ctx = c.traceContext;
    }
    if (hook) {
      hook(ctx, text, newline);
      return;
    }
    std::string t(text);
    if (newline) t += '\n';
    platform::DebugOutput(t);
  } catch (...) {
  }
}

// Returns a copy taken under the lock, oldest first, so callers iterate without holding the mutex.
std::vector<Message> RecentErrors() {
  auto& c = TheChannel();
  std::lock_guard<std::mutex> lock(c.mutex);
  return {c.recent.begin(), c.recent.end()};
}

std::string LastErrorText() {
  auto& c = TheChannel();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.recent.empty() ? std::string() : c.recent.back().text;
}

int WarningCount() {
  auto& c = TheChannel();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.warnings;
}

int ErrorCount() {
  auto& c = TheChannel();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.errors;
}

// Clears only the counters; the recent-error queue and LastErrorText keep their contents.
void ResetCounts() {
  auto& c = TheChannel();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.warnings = 0;
  c.errors = 0;
}

namespace {

// reporters[0] serves OutOfMemory and reporters[1] Internal; they are atomic so that Fatal reads
// them without taking the mutex.
struct FatalState {
  std::mutex mutex;  // guards the installation, not the reporting
  std::atomic<FatalReporter> reporters[2] = {nullptr, nullptr};
  std::terminate_handler previous = nullptr;
  bool terminateRouted = false;
  // Set by the first Fatal call; a second call, from a reporter or another thread, finds it set
  // and exits at once.
  std::atomic<bool> reporting{false};
};

FatalState& TheFatalState() {
  static auto* f = new FatalState();  // reachable from std::terminate: never destroyed
  return *f;
}

// Maps the active exception: std::bad_alloc gives OutOfMemory with number 1, any other exception
// Internal with number 1, and a terminate without an exception Internal with number 2. Rethrowing
// inside try is how the exception_ptr's type is inspected.
[[noreturn]] void OnTerminate() {
  FatalKind kind = FatalKind::Internal;
  int number = 2;
  if (std::exception_ptr e = std::current_exception()) {
    number = 1;
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      kind = FatalKind::OutOfMemory;
    } catch (...) {
    }
  }
  Fatal(kind, number);
}

}  // namespace

// Installs OnTerminate only when going from no reporter to some reporter, and restores the saved
// handler only when going back to none, so repeated calls never save OnTerminate as its own
// previous handler.
void SetFatalReporters(FatalReporter outOfMemory, FatalReporter internal) {
  auto& f = TheFatalState();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.reporters[0] = outOfMemory;
  f.reporters[1] = internal;
  const bool any = outOfMemory || internal;
  if (any && !f.terminateRouted) {
    f.previous = std::set_terminate(OnTerminate);
    f.terminateRouted = true;
  } else if (!any && f.terminateRouted) {
    std::set_terminate(f.previous);
    f.terminateRouted = false;
  }
}

void Fatal(FatalKind kind, int number) noexcept {
  auto& f = TheFatalState();
  // A fatal error while one is reported ends at once.
  if (f.reporting.exchange(true)) std::_Exit(1);
  // Type 1 selects reporters[0], type 2 reporters[1]; the default text shows type and number, e.g.
  // type 2 with number 1 prints "2.1".
  const int type = kind == FatalKind::OutOfMemory ? 1 : 2;
  if (FatalReporter reporter = f.reporters[type - 1].load()) {
    reporter(number);
  } else {
    std::fprintf(stderr, "An error of type %d.%u occured.\nPlease contact TavoArtwork.\n", type,
                 static_cast<unsigned>(number));
    std::fflush(stderr);
  }
  // std::_Exit skips atexit handlers and static destructors, so nothing else runs after the
  // reporter returns.
  std::_Exit(1);
}

// Tries a 512-byte stack buffer with a copy of `args` first; when the result is longer, the length
// vsnprintf returned sizes a second pass that consumes the original `args`. The copy is what
// allows the list to be walked twice.
std::string FormatV(const char* format, va_list args) noexcept {
  try {
    if (!format) return {};
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // A negative result means formatting failed; it yields empty text.
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    // One extra byte for the terminator vsnprintf writes, which is then trimmed: n = 600 allocates
    // 601 bytes and resizes to 600.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
  } catch (...) {
    return {};
  }
}

std::string Format(const char* format, ...) noexcept {
  va_list ap;
  va_start(ap, format);
  std::string s = FormatV(format, ap);
  va_end(ap);
  return s;
}

}  // namespace km
