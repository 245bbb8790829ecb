// tintora-benchtable: one table of the product's figures from the JSON
// reports of the benchmark programs (--benchmark_out_format=json).
//
//   tintora-benchtable [--markdown] FIGURES.tsv REPORT.json...
//
// FIGURES.tsv has one figure per line (blank lines and lines starting with
// '#' are skipped), tab-separated:
//   figure  program  ours  peer  peer-label  value  unit  goal
// program  the benchmark program (bench_cxf); its report is PROGRAM.json
// ours     our benchmark's name (BM_BindingParse/2000)
// peer     the peer's benchmark in the same program, or "-"
// value    real_time | cpu_time | items_per_second | bytes_per_second | a counter name
// unit     for times: s, ms, us or ns; for rates: /s, k/s, M/s or MB/s; else a label
// goal     conditions joined by ",": ours|ratio <|<=|>|>= NUMBER (in `unit`), or "-"
// The ratio is ours / peer. Of repeated runs of a benchmark the median counts
// where the repetitions report one, else the best (the shortest time, the
// highest rate; a counter of the last run). A figure
// whose program or benchmark did not run prints n/a.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct Figure {
  std::string figure, program, ours, peer, peerLabel, value, unit, goal;
};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> f;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
      f.push_back(cur);
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  f.push_back(cur);
  return f;
}

// A benchmark name without its run options (iterations:3, real_time, ...),
// so that the table names what the source names.
std::string Normalize(const std::string& name) {
  std::string out;
  std::istringstream is(name);
  for (std::string part; std::getline(is, part, '/');) {
    if (part.find(':') != std::string::npos || part == "real_time" || part == "manual_time") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

double TimeScale(const std::string& unit) {  // seconds per unit
  if (unit == "s") return 1.0;
  if (unit == "ms") return 1e-3;
  if (unit == "us") return 1e-6;
  if (unit == "ns") return 1e-9;
  return 0.0;
}

double RateScale(const std::string& unit) {  // per-second amount per unit
  if (unit == "/s") return 1.0;
  if (unit == "k/s") return 1e3;
  if (unit == "M/s" || unit == "MB/s") return 1e6;
  if (unit == "G/s" || unit == "GB/s") return 1e9;
  return 0.0;
}

// The figure's value of one benchmark run, in the figure's unit.
std::optional<double> ValueOf(const json& run, const Figure& f) {
  if (f.value == "real_time" || f.value == "cpu_time") {
    if (!run.contains(f.value) || !run[f.value].is_number()) return std::nullopt;
    double t = run[f.value].get<double>() * TimeScale(run.value("time_unit", std::string("ns")));
    double per = TimeScale(f.unit);
    if (per <= 0) return std::nullopt;
    return t / per;
  }
  if (!run.contains(f.value) || !run[f.value].is_number()) return std::nullopt;
  double v = run[f.value].get<double>();
  if (f.value == "items_per_second" || f.value == "bytes_per_second") {
    double per = RateScale(f.unit);
    if (per <= 0) return std::nullopt;
    v /= per;
  }
  return v;
}

std::string Num(double v) {
  char buf[64];
  double a = std::fabs(v);
  if (a != 0 && (a >= 1e7 || a < 1e-3)) std::snprintf(buf, sizeof buf, "%.3g", v);
  else if (a >= 100) std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (a >= 10) std::snprintf(buf, sizeof buf, "%.1f", v);
  else std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Whether the goal holds; nullopt when it cannot be judged (no goal, missing values).
std::optional<bool> GoalMet(const std::string& goal, std::optional<double> ours, std::optional<double> ratio,
                            std::string& error) {
  if (goal.empty() || goal == "-") return std::nullopt;
  bool all = true;
  std::istringstream is(goal);
  for (std::string cond; std::getline(is, cond, ',');) {
    std::string c;
    for (char ch : cond)
      if (ch != ' ') c += ch;
    std::string subject, op;
    std::size_t at = c.find_first_of("<>");
    if (at == std::string::npos) {
      error = "goal without < or >: " + cond;
      return std::nullopt;
    }
    subject = c.substr(0, at);
    op = c.substr(at, c.size() > at + 1 && c[at + 1] == '=' ? 2 : 1);
    std::string number = c.substr(at + op.size());
    char* end = nullptr;
    double limit = std::strtod(number.c_str(), &end);
    if (number.empty() || *end || (subject != "ours" && subject != "ratio")) {
      error = "goal not understood: " + cond;
      return std::nullopt;
    }
    std::optional<double> v = subject == "ours" ? ours : ratio;
    if (!v) return std::nullopt;
    bool ok = op == "<" ? *v < limit : op == "<=" ? *v <= limit : op == ">" ? *v > limit : *v >= limit;
    all = all && ok;
  }
  return all;
}

// Display width of UTF-8 text (code points).
std::size_t Width(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  bool markdown = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--markdown") markdown = true;
    else args.push_back(a);
  }
  if (args.empty()) {
    std::cerr << "usage: tintora-benchtable [--markdown] FIGURES.tsv REPORT.json...\n";
    return 2;
  }
  std::ifstream in(args[0]);
  if (!in) {
    std::cerr << "tintora-benchtable: cannot read " << args[0] << "\n";
    return 1;
  }
  std::vector<Figure> figures;
  int lineNo = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto f = SplitTabs(line);
    if (f.size() != 8) {
      std::cerr << "tintora-benchtable: " << args[0] << ":" << lineNo << ": expected 8 tab-separated fields, found "
                << f.size() << "\n";
      return 1;
    }
    figures.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
  }

  // program -> normalized benchmark name -> runs: its iterations, or its
  // median alone where repetitions report one (the figures of a shared,
  // noisy machine)
  std::map<std::string, std::map<std::string, std::vector<json>>> runs;
  std::map<std::string, std::set<std::string>> medians;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::ifstream r(args[i]);
    json doc = json::parse(r, nullptr, false);
    std::string program = args[i].substr(args[i].find_last_of('/') + 1);
    if (program.size() > 5 && program.compare(program.size() - 5, 5, ".json") == 0)
      program.resize(program.size() - 5);
    if (doc.is_discarded() || !doc.contains("benchmarks") || !doc["benchmarks"].is_array()) {
      std::cerr << "tintora-benchtable: no benchmark report in " << args[i] << "\n";
      continue;
    }
    for (const auto& b : doc["benchmarks"]) {
      if (!b.is_object() || b.contains("error_occurred")) continue;
      const std::string type = b.value("run_type", std::string("iteration"));
      const bool median = type == "aggregate" && b.value("aggregate_name", std::string()) == "median";
      if (type != "iteration" && !median) continue;
      // An aggregate's name ends in "_median"; its run name is the benchmark's.
      const std::string name = Normalize(b.value(median ? "run_name" : "name", std::string()));
      auto& slot = runs[program][name];
      if (median) {
        slot = {b};
        medians[program].insert(name);
      } else if (!medians[program].count(name)) {
        slot.push_back(b);
      }
    }
  }

  std::vector<std::vector<std::string>> rows;
  rows.push_back({"figure", "ours", "peer", "ratio", "goal", "met"});
  int missed = 0;
  for (const auto& f : figures) {
    auto value = [&](const std::string& name) -> std::optional<double> {
      auto p = runs.find(f.program);
      if (p == runs.end()) return std::nullopt;
      auto b = p->second.find(Normalize(name));
      if (b == p->second.end()) return std::nullopt;
      const bool time = f.value == "real_time" || f.value == "cpu_time";
      const bool rate = f.value == "items_per_second" || f.value == "bytes_per_second";
      std::optional<double> best;
      for (const json& r : b->second) {
        auto v = ValueOf(r, f);
        if (v && (!best || !(time || rate) || (time ? *v < *best : *v > *best))) best = v;
      }
      return best;
    };
    std::optional<double> ours = value(f.ours), peer, ratio;
    bool hasPeer = !f.peer.empty() && f.peer != "-";
    if (hasPeer) peer = value(f.peer);
    if (ours && peer && *peer != 0) ratio = *ours / *peer;
    std::string error;
    auto met = GoalMet(f.goal, ours, ratio, error);
    if (!error.empty()) std::cerr << "tintora-benchtable: " << f.figure << ": " << error << "\n";
    if (met && !*met) ++missed;
    std::string label = hasPeer ? (f.peerLabel.empty() || f.peerLabel == "-" ? f.peer : f.peerLabel) : "";
    rows.push_back({f.figure, ours ? Num(*ours) + " " + f.unit : "n/a",
                    !hasPeer ? "-" : label + " " + (peer ? Num(*peer) + " " + f.unit : "n/a"),
                    !hasPeer ? "-" : ratio ? Num(*ratio) : "n/a", f.goal.empty() ? "-" : f.goal,
                    met ? (*met ? "yes" : "NO") : "-"});
  }

  if (markdown) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::string line = "|";
      for (const auto& c : rows[r]) line += " " + c + " |";
      std::cout << line << "\n";
      if (r == 0) std::cout << "|---|---|---|---|---|---|\n";
    }
  } else {
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto& r : rows)
      for (std::size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], Width(r[c]));
    for (const auto& r : rows) {
      std::string line;
      for (std::size_t c = 0; c < r.size(); ++c) {
        line += r[c];
        if (c + 1 < r.size()) line += std::string(width[c] - Width(r[c]) + 2, ' ');
      }
      std::cout << line << "\n";
    }
  }
  if (missed) std::cerr << "tintora-benchtable: " << missed << " figure(s) miss their goal\n";
  return 0;
}
