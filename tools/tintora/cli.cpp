// The command line's shared parts: the command registry, the output of
// records and the argument helpers.
#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "CMS/ProcLinkPar.h"
#include "platform/platform.h"

namespace cli {

namespace {

// A function-local static, so the map exists before any Registrar in another file's static
// initialisation adds to it; a plain namespace-scope map could still be unconstructed at that
// point.
std::map<std::string, Command>& Registry() {
  static std::map<std::string, Command> r;
  return r;
}

// Converts one field for the JSON document. A non-finite double becomes null, because JSON has no
// NaN or infinity.
nlohmann::json ToJson(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* d = std::get_if<double>(&v)) return std::isfinite(*d) ? nlohmann::json(*d) : nlohmann::json();
  return std::get<std::int64_t>(v);
}

}  // namespace

// Keyed by the group name, so a later registration under the same name replaces the earlier one.
Registrar::Registrar(Command c) { Registry()[c.name] = std::move(c); }

const std::map<std::string, Command>& Commands() { return Registry(); }

// In JSON mode the row is only stored until Finish. In plain mode it is written at once as one
// tab-separated line, with doubles given `decimals` places through Fixed.
void Output::Row(std::vector<Value> fields) {
  if (json_) {
    rows_.push_back(std::move(fields));
    return;
  }
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    const Value& v = fields[i];
    if (auto* s = std::get_if<std::string>(&v)) line += *s;
    else if (auto* d = std::get_if<double>(&v)) line += Fixed(*d, decimals);
    else line += std::to_string(std::get<std::int64_t>(v));
  }
  line += '\n';
  // The whole line goes out in a single fwrite to stdout, in the same stream that Text and Finish
  // use.
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void Output::Text(const std::string& line) {
  if (json_) texts_.push_back(line);
  else std::printf("%s\n", line.c_str());
}

// Plain output has already been written, so it only needs a flush. JSON output is assembled here
// and printed as one document, so Finish must come after the last Row or Text.
void Output::Finish() {
  if (!json_) {
    std::fflush(stdout);
    return;
  }
  nlohmann::json doc = nlohmann::json::array();
  for (const auto& r : rows_) {
    // A row becomes an object only when Columns was set and its field count matches. For example,
    // three columns and a two-field row give the array [x, y] instead.
    if (!columns_.empty() && columns_.size() == r.size()) {
      nlohmann::json o = nlohmann::json::object();
      for (std::size_t i = 0; i < r.size(); ++i) o[columns_[i]] = ToJson(r[i]);
      doc.push_back(o);
    } else {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& v : r) a.push_back(ToJson(v));
      doc.push_back(a);
    }
  }
  // Messages replace the array only when there are no rows; once rows exist, the Text lines are
  // not printed.
  if (!texts_.empty() && rows_.empty()) doc = nlohmann::json{{"messages", texts_}};
  // dump(1) indents nested levels by one space.
  std::cout << doc.dump(1) << std::endl;
}

std::string Context::DataTreeRoot() const {
  return platform::JoinPath(platform::JoinPath(documents, "Tintora"), "km_data_cms_pinetta_v010");
}

// Finds the first exact `name` before any "--", then removes both it and its value. For example,
// {"--to","cmyk","x"} with "--to" returns "cmyk" and leaves {"x"}. A name in last place has no
// value and is a UsageError.
std::optional<std::string> TakeOption(Args& args, const std::string& name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
      std::string v = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return v;
    }
    if (args[i] == "--") break;
  }
  return std::nullopt;
}

// Removes only the first occurrence; a repeated flag stays in `args` and NoMoreArgs later rejects
// it.
bool TakeFlag(Args& args, const std::string& name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i] == name) {
      args.erase(args.begin() + static_cast<long>(i));
      return true;
    }
  }
  return false;
}

std::string TakeWord(Args& args, const std::string& what) {
  if (args.empty()) throw UsageError("missing " + what);
  std::string w = args.front();
  args.erase(args.begin());
  return w;
}

double ParseNumber(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  // Rejects empty text, text with no number, trailing characters ("1.5x") and NaN. Infinity and
  // out-of-range values pass.
  if (text.empty() || end == text.c_str() || *end != '\0' || std::isnan(v))
    throw UsageError("not a number: " + text);
  return v;
}

long ParseInteger(const std::string& text, long lo, long hi) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Base 10 only, with `lo` and `hi` inclusive; "3 " fails because of the trailing space.
  if (text.empty() || *end != '\0' || v < lo || v > hi)
    throw UsageError("expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ": " + text);
  return v;
}

std::vector<std::pair<std::string, std::string>> TakeLinkParams(Args& args) {
  std::vector<std::pair<std::string, std::string>> params;
  // Each loop pass removes one "--param", so repeated options are collected in command-line order.
  // An empty key ("=5") is refused, while an empty value ("K=") passes on to the engine check.
  while (auto p = TakeOption(args, "--param")) {
    const auto eq = p->find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("--param needs KEY=VALUE, got \"" + *p + "\"");
    params.emplace_back(p->substr(0, eq), p->substr(eq + 1));
  }
  // The engine's own reading of the parameters decides what is valid.
  cms::TProcLinkPar scratch;
  std::string why;
  // The parameters are applied to a throwaway link record only to validate them; the pairs are
  // returned unchanged as text.
  if (!cms::ApplyLinkParams(scratch, params, why)) throw UsageError(why);
  return params;
}

void NoMoreArgs(const Args& args) {
  if (!args.empty()) throw UsageError("unexpected argument: " + args.front());
}

void ForEachNumberSet(const Args& args, const std::function<void(const std::vector<double>&)>& fn) {
  // Only a lone "-" reads standard input; "-" mixed with numbers goes to ParseNumber and fails.
  if (args.size() == 1 && args[0] == "-") {
    std::string line;
    std::vector<double> vals;
    // C stdio: std::getline on the synchronised std::cin reads byte by byte.
    struct LineBuffer {
      char* data = nullptr;
      std::size_t cap = 0;
      ~LineBuffer() { std::free(data); }
    } buf;
    ssize_t got;
    // POSIX getline grows the buffer as needed, and LineBuffer frees it on every exit, including a
    // throw from `fn`.
    while ((got = ::getline(&buf.data, &buf.cap, stdin)) >= 0) {
      line.assign(buf.data, static_cast<std::size_t>(got));
      if (!line.empty() && line.back() == '\n') line.pop_back();
      vals.clear();
      const char* p = line.c_str();
      char* end = nullptr;
      while (true) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == '\r') ++p;
        if (!*p) break;
        double v = std::strtod(p, &end);
        // Bad input lines are a Failure (status 1), not a UsageError as for bad arguments.
        if (end == p || std::isnan(v)) throw Failure("not a number in line: " + line);
        vals.push_back(v);
        p = end;
      }
      // Blank or separator-only lines are skipped without calling `fn`.
      if (!vals.empty()) fn(vals);
    }
    return;
  }
  std::vector<double> vals;
  vals.reserve(args.size());
  for (const auto& a : args) vals.push_back(ParseNumber(a));
  fn(vals);
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  // Turns a negative zero into positive zero before printing.
  if (v == 0) v = 0;  // no "-0.0000"
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  // Catches values that round to zero. For example, -0.00004 at four decimals prints "-0.0000",
  // has no digit 1 to 9 after the sign, and is returned as "0.0000".
  if (buf[0] == '-') {  // a value that rounds to zero prints without its sign
    bool zero = true;
    for (const char* p = buf + 1; *p; ++p)
      if (*p >= '1' && *p <= '9') zero = false;
    if (zero) return buf + 1;
  }
  return buf;
}

}  // namespace cli
