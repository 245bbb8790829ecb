// The tintora command line: command groups register themselves with a
// Registrar; main() parses the global options and dispatches.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace cli {

using Args = std::vector<std::string>;

// Wrong usage: exit status 2 with the usage line.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The operation failed: exit status 1 with this text on standard error.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Value = std::variant<std::string, double, std::int64_t>;

// Collects the records a command prints: tab-separated lines, or with --json
// one JSON document (an array of objects keyed by the column names).
class Output {
 public:
  explicit Output(bool json) : json_(json) {}
  void Columns(std::vector<std::string> names) { columns_ = std::move(names); }
  void Row(std::vector<Value> fields);
  void Text(const std::string& line);  // a free line (plain mode) or a "message" entry
  void Finish();
  int decimals = 4;

 private:
  bool json_;
  std::vector<std::string> columns_;
  std::vector<std::vector<Value>> rows_;
  std::vector<std::string> texts_;
};

struct Context {
  std::string documents;  // common documents folder
  bool json = false;
  Output* out = nullptr;
  // The color engine's data tree below the documents folder.
  std::string DataTreeRoot() const;
};

struct Command {
  std::string name;                       // group name: "res", "color", ...
  std::vector<std::string> usage;         // one line per sub-command, without "tintora "
  std::function<int(Context&, Args&)> run;  // gets the arguments after the name
};

struct Registrar {
  explicit Registrar(Command c);
};
// The registered command groups by name.
const std::map<std::string, Command>& Commands();

// Argument helpers; each removes what it takes from `args`.
std::optional<std::string> TakeOption(Args& args, const std::string& name);
bool TakeFlag(Args& args, const std::string& name);
std::string TakeWord(Args& args, const std::string& what);  // UsageError when missing
double ParseNumber(const std::string& text);                 // UsageError when not a number
long ParseInteger(const std::string& text, long lo, long hi);
void NoMoreArgs(const Args& args);
// Every `--param KEY=VALUE` (link parameters by their link-record keys, in
// user units); a UsageError for an unknown key or a value out of range.
std::vector<std::pair<std::string, std::string>> TakeLinkParams(Args& args);

// Numbers given as V...: the values, or with the single argument "-" one set per
// line of standard input; `fn` is called per set.
void ForEachNumberSet(const Args& args, const std::function<void(const std::vector<double>&)>& fn);

std::string Fixed(double v, int decimals = 4);

}  // namespace cli
