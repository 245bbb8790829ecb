// The engine's message channel. Every subsystem reports failures here with the
// source location; it never fails and never throws. Recent errors stay
// readable (the exit-time alert reads the last one), and the host integration
// may install a hook that receives every message.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace km {

enum class MsgKind { Trace = 0, Info = 1, Warning = 2, Error = 3 };

struct Message {
  MsgKind kind = MsgKind::Info;
  std::string text;
  std::string file;
  int line = 0;
};

// Hook receiving every message; return true to suppress the default output.
using MessageHook = bool (*)(void* context, const Message& message);
void SetMessageHook(MessageHook hook, void* context);

// Trace lines (debug routing); the hook receives the text and whether a line
// feed should follow. Without a hook trace text goes to the debugger output.
using TraceHook = void (*)(void* context, std::string_view text, bool newline);
void SetTraceHook(TraceHook hook, void* context);

// Translation of a user-visible English text; identity without a hook.
using TranslateHook = std::string (*)(void* context, std::string_view english);
void SetTranslateHook(TranslateHook hook, void* context);
std::string Translate(std::string_view english);

// Reports a message. Default output (no hook, or the hook declines):
// warnings and errors to standard error when "KM_MESSAGES_TO_STDERR" is not 0,
// everything to the debugger output.
void Report(MsgKind kind, std::string_view text, const char* file, int line) noexcept;
void ReportF(MsgKind kind, const char* file, int line, const char* format, ...) noexcept
    __attribute__((format(printf, 4, 5)));
void Trace(std::string_view text, bool newline = true) noexcept;

// Recent errors (at most 32, oldest first) and counters since the last reset.
std::vector<Message> RecentErrors();
std::string LastErrorText();
int WarningCount();
int ErrorCount();
void ResetCounts();

// Fatal errors: the base library cannot go on. Kind 1 is memory running out,
// kind 2 any other failure that leaves no safe way on. The reporter installed
// for the kind receives the error number (a host shows its alert there); the
// process then ends with exit status 1, whatever the reporter does. Without a
// reporter "An error of type K.N occured.\nPlease contact TavoArtwork.\n" goes
// to standard error first. While any reporter is installed, std::terminate
// (an exception where none may pass) is a fatal error too: of kind 1 for
// std::bad_alloc, else of kind 2; number 1 with an exception, 2 without.
enum class FatalKind { OutOfMemory = 1, Internal = 2 };
using FatalReporter = void (*)(int number);
// Null for both uninstalls them and gives std::terminate its previous handler
// back (a module must do so before it is unloaded).
void SetFatalReporters(FatalReporter outOfMemory, FatalReporter internal);
[[noreturn]] void Fatal(FatalKind kind, int number) noexcept;

// printf-style formatting into a string; never throws.
std::string Format(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args) noexcept;

}  // namespace km

#define KM_ERROR(...) ::km::ReportF(::km::MsgKind::Error, __FILE__, __LINE__, __VA_ARGS__)
#define KM_WARNING(...) ::km::ReportF(::km::MsgKind::Warning, __FILE__, __LINE__, __VA_ARGS__)
#define KM_INFO(...) ::km::ReportF(::km::MsgKind::Info, __FILE__, __LINE__, __VA_ARGS__)
