/*
 * Reads and writes a print measurement as whitespace-separated text. The layout is a versioned
 * header, the ink count and names, the step count, nominal percentages, 2^inks primary XYZ
 * triples, inks·steps wedge triples and END. ParseMeasurement parses into a fresh record and only
 * then moves it into the caller's, so a failed parse leaves the output unchanged.
 * ReadMeasurementFile adds reading the file first. FormatMeasurement writes the same layout with
 * numbers in shortest round-trip form.
 */
#include "CMS/MeasFile.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace cms {

namespace {

// Every keyword must appear in this order, and any missing word, wrong keyword or out-of-range
// value fails the whole parse. The limits are 1 to 8 inks, 2 to 1000 steps, percentages in [0, 1]
// and finite numbers throughout.
bool ParseImpl(std::string_view buffer, TPrintMeasurement& m) {
  std::istringstream in{std::string(buffer)};
  std::string word;
  int version = 0;
  if (!(in >> word >> version) || word != "TINTORA_PRINT_MEASUREMENT" || version != 1) return false;
  if (!(in >> word >> m.inks) || word != "INKS" || m.inks < 1 || m.inks > 8) return false;
  if (!(in >> word) || word != "INK_NAMES") return false;
  m.inkNames.clear();
  for (int i = 0; i < m.inks; ++i) {
    if (!(in >> word)) return false;
    std::string s = word;
    // Underscores in a name stand for spaces, except in names IsTransparentWhiteName accepts,
    // which are unescaped as written.
    if (!km::IsTransparentWhiteName(s))
      for (char& c : s)
        if (c == '_') c = ' ';
    m.inkNames.push_back(km::UnescapeName(s));
  }
  int steps = 0;
  if (!(in >> word >> steps) || word != "STEPS" || steps < 2 || steps > 1000) return false;
  if (!(in >> word) || word != "PERCENTAGES") return false;
  m.percentages.assign(static_cast<std::size_t>(steps), 0.0);
  for (auto& p : m.percentages)
    if (!(in >> p) || !std::isfinite(p) || p < 0 || p > 1) return false;
  auto triples = [&](std::vector<XYZ>& v, std::size_t count) {
    v.assign(count, XYZ{});
    for (auto& t : v)
      for (auto& c : t)
        if (!(in >> c) || !std::isfinite(c)) return false;
    return true;
  };
  if (!(in >> word) || word != "PRIMARIES" || !triples(m.primaries, std::size_t{1} << m.inks)) return false;
  if (!(in >> word) || word != "WEDGES" ||
      !triples(m.wedges, static_cast<std::size_t>(m.inks) * static_cast<std::size_t>(steps)))
    return false;
  return (in >> word) && word == "END";
}

// The shortest text that reads back as the same double, whatever its size.
void AppendNumber(std::string& s, char separator, double v) {
  char buf[32];  // a double's shortest form takes at most 24 characters
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  if (separator) s += separator;
  // A failed conversion appends nothing. A zero separator writes none, as for the first number of
  // each triple.
  s.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

}  // namespace

bool ParseMeasurement(std::string_view buffer, TPrintMeasurement& out) {
  TPrintMeasurement m;
  if (!ParseImpl(buffer, m)) {
    KM_ERROR("ParseMeasurement: Error reading measurement from buffer");
    return false;
  }
  out = std::move(m);
  return true;
}

bool ReadMeasurementFile(const std::string& path, TPrintMeasurement& out) {
  auto data = km::ReadFile(path);
  if (!data || !ParseMeasurement(*data, out)) {
    KM_ERROR("ReadMeasurementFile: Error reading data file %s", path.c_str());
    return false;
  }
  return true;
}

std::string FormatMeasurement(const TPrintMeasurement& m) {
  // Names are read word by word: every blank-like byte is escaped as well.
  static const std::string kNameReserved = std::string(km::kReservedStream) + "\t\n\v\f\r";
  std::string s = "TINTORA_PRINT_MEASUREMENT 1\n";
  s += "INKS " + std::to_string(m.inks) + "\nINK_NAMES";
  for (const auto& n : m.inkNames) s += " " + km::EscapeName(n, kNameReserved, true);
  // The step count written is the size of percentages, and the reader uses it for both the
  // percentage list and the wedge count.
  s += "\nSTEPS " + std::to_string(m.percentages.size()) + "\nPERCENTAGES";
  for (double p : m.percentages) AppendNumber(s, ' ', p);
  auto triples = [&](const std::vector<XYZ>& v) {
    for (const auto& t : v) {
      AppendNumber(s, '\0', t[0]);
      AppendNumber(s, ' ', t[1]);
      AppendNumber(s, ' ', t[2]);
      s += '\n';
    }
  };
  s += "\nPRIMARIES\n";
  triples(m.primaries);
  s += "WEDGES\n";
  triples(m.wedges);
  s += "END\n";
  return s;
}

}  // namespace cms
