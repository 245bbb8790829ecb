// CGATS.17 text: a file identifier, keyword lines, the field names between
// BEGIN_DATA_FORMAT and END_DATA_FORMAT, the sets between BEGIN_DATA and
// END_DATA; words are separated by blanks, strings stand in double quotes
// (a doubled quote inside), "#" starts a comment. The writer follows the
// layout of ArgyllCMS's measurement files ("CTI3", SPEC_nnn in percent with
// the SPECTRAL_ keywords), which every common tool reads; the reader also
// takes the spectral field names other tools write (SPECTRAL_NMnnn,
// SPECTRAL_NM_nnn, SPECTRAL_nnn, nmnnn).
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "CxF/Exchange.h"
#include "CxF/internal/CxF3Writer.h"
#include "CxF/internal/Swatches.h"
#include "KernelCMS/Spectrum.h"

namespace exchange {

namespace {

using namespace kcms;

// Reads and writes CGATS text tables. Run strips a UTF-8 byte-order mark and tokenizes the whole
// text once; Header, Format and Data then move one shared position pos_ through tokens_ in that
// order, each starting where the one before stopped. Swatches reads the data tokens by set and
// field index and makes each set a spectral swatch on the fixed grid, or a Lab swatch when there
// are no spectral fields. Tokens keep their line number, which is how keyword lines are split and
// how errors point back at the text. WriteCgats writes one table with Lab fields and, only when
// every ink has a full grid spectrum, spectral fields in percent.
struct Token {
  std::string text;
  int line = 0;
  bool quoted = false;
};

// Words and quoted strings with their line numbers; false for a string that
// does not end.
bool Tokenize(std::string_view t, std::vector<Token>& out, std::string& error) {
  // Lines count from 1 and are bumped at each newline, so every token keeps the line it starts on;
  // keyword parsing depends on this.
  int line = 1;
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '#') {
      while (i < t.size() && t[i] != '\n') ++i;
    } else if (c == '"') {
      // A quoted token keeps the line of its opening quote; a doubled quote inside adds one quote,
      // so "a""b" reads as a"b. A newline before the closing quote is an error, so strings never
      // span lines.
      Token tok{{}, line, true};
      ++i;
      while (true) {
        if (i >= t.size() || t[i] == '\n') {
          error = "line " + std::to_string(tok.line) + ": a string has no closing quote";
          return false;
        }
        if (t[i] == '"') {
          if (i + 1 < t.size() && t[i + 1] == '"') {
            tok.text += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        tok.text += t[i++];
      }
      out.push_back(std::move(tok));
    } else {
      // A bare word ends at a blank, a quote or '#', so abc#x gives the word abc followed by a
      // comment.
      std::size_t j = i;
      while (j < t.size() && t[j] != ' ' && t[j] != '\t' && t[j] != '\r' && t[j] != '\n' && t[j] != '\f' &&
             t[j] != '\v' && t[j] != '"' && t[j] != '#')
        ++j;
      out.push_back({std::string(t.substr(i, j - i)), line, false});
      i = j;
    }
  }
  return true;
}

// A decimal number; a decimal comma (written by tools in some locales) reads as a point.
bool Number(std::string s, double& v) {
  // The comma is swapped only when no point is present: "1,5" reads as 1.5, while "1,234.5" keeps
  // its comma and fails because from_chars stops there.
  if (s.find('.') == std::string::npos) std::replace(s.begin(), s.end(), ',', '.');
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // from_chars rejects a leading '+', so it is skipped here; a lone "+" leaves nothing to parse
  // and fails.
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, v);
  // The whole text must be used and the result finite, so "12abc", an empty string, "inf" and
  // "nan" all fail.
  return first != last && ec == std::errc() && ptr == last && std::isfinite(v);
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The wavelength of a spectral field name, or nullopt.
std::optional<double> SpectralWavelength(const std::string& field, bool& argyll) {
  std::string u = Upper(field);
  // Longer prefixes are listed first so that SPECTRAL_NM_400 matches SPECTRAL_NM_ rather than
  // SPECTRAL_NM, which would leave "_400".
  static const char* const prefixes[] = {"SPEC_", "SPECTRAL_NM_", "SPECTRAL_NM", "SPECTRAL_", "NM_", "NM"};
  for (const char* p : prefixes) {
    std::string_view pre(p);
    // The name must have at least one character after the prefix; a bare "NM" matches nothing.
    if (u.size() <= pre.size() || u.compare(0, pre.size(), pre) != 0) continue;
    std::string_view digits(u.data() + pre.size(), u.size() - pre.size());
    // The first matching prefix decides: if what follows is not 1 to 6 digits the field is not
    // spectral, and no shorter prefix is tried.
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    double wl = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), wl);
    // Only wavelengths from 200 to 2000 nm count, so NM5 is not a band.
    if (wl < 200.0 || wl > 2000.0) return std::nullopt;
    // argyll is set only on a match and only for SPEC_, which later makes percent the default
    // scale.
    argyll = pre == "SPEC_";
    return wl;
  }
  return std::nullopt;
}

bool IsKeyword(const std::string& w, const char* k) { return Upper(w) == k; }

// Single use: it holds references to the caller's output and error string, and Run must be called
// once on a fresh Parser.
class Parser {
 public:
  Parser(SwatchFile& out, std::string& error) : out_(out), error_(error) {}

  bool Run(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (!Tokenize(text, tokens_, error_)) return false;
    // The order is required: Format assumes pos_ sits on BEGIN_DATA_FORMAT, and Data that the
    // field list is known and not empty.
    if (!Header() || !Format() || !Data()) return false;
    return Swatches();
  }

 private:
  // Returns nullptr once every token has been used; the parse loops end on that.
  const Token* Peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }

  // Keyword lines up to BEGIN_DATA_FORMAT: the first word of a line is the
  // keyword, the rest of the line its value. The file identifier stands alone
  // on the first line.
  bool Header() {
    // first lets the file identifier stand as any bare word, even BEGIN_DATA, since it is the
    // first token.
    bool first = true;
    while (const Token* t = Peek()) {
      if (!t->quoted && IsKeyword(t->text, "BEGIN_DATA_FORMAT")) return true;
      if (t->quoted || (!first && IsKeyword(t->text, "BEGIN_DATA"))) {
        error_ = "line " + std::to_string(t->line) + ": " + (t->quoted ? "a string" : "BEGIN_DATA") +
                 " where a keyword is expected (the field names, BEGIN_DATA_FORMAT, come first)";
        return false;
      }
      std::string key = Upper(t->text);
      int line = t->line;
      std::vector<const Token*> value;
      // Every later token on the same line is the keyword's value; pos_ ends on the first token of
      // the next line.
      for (++pos_; pos_ < tokens_.size() && tokens_[pos_].line == line; ++pos_) value.push_back(&tokens_[pos_]);
      first = false;
      if (value.empty()) continue;  // the identifier, or a keyword without value
      const std::string& v = value.front()->text;
      // Only the first value token is the descriptor; the rest of the line is ignored.
      if (key == "DESCRIPTOR") out_.title = detail::CleanText(v);
      if (key == "NUMBER_OF_FIELDS" || key == "NUMBER_OF_SETS" || key == "SPECTRAL_NORM") {
        double n = 0;
        // Counts must be whole and not negative, so NUMBER_OF_SETS 2.5 fails; SPECTRAL_NORM may be
        // any non-negative number, but 0 is not stored and leaves the scale to be guessed later.
        if (!Number(v, n) || n < 0 || (key != "SPECTRAL_NORM" && n != std::floor(n))) {
          error_ = "line " + std::to_string(line) + ": " + key + " is not a " +
                   (key == "SPECTRAL_NORM" ? "number" : "count") + ": \"" + v + "\"";
          return false;
        }
        if (key == "NUMBER_OF_FIELDS") fieldCount_ = n;
        else if (key == "NUMBER_OF_SETS") setCount_ = n;
        else if (n > 0) norm_ = n;
      }
    }
    error_ = "no BEGIN_DATA_FORMAT: the file names no fields";
    return false;
  }

  bool Format() {
    // pos_ is on BEGIN_DATA_FORMAT here; its line is kept for the error below. Every token up to
    // END_DATA_FORMAT is a field name, across any number of lines.
    int line = tokens_[pos_++].line;
    while (const Token* t = Peek()) {
      ++pos_;
      if (!t->quoted && IsKeyword(t->text, "END_DATA_FORMAT")) {
        if (fields_.empty()) {
          error_ = "line " + std::to_string(t->line) + ": the data format names no fields";
          return false;
        }
        // The declared count is only checked when the file gives one.
        if (fieldCount_ && *fieldCount_ != static_cast<double>(fields_.size())) {
          error_ = "NUMBER_OF_FIELDS says " + Count(*fieldCount_) + " but the data format names " +
                   std::to_string(fields_.size()) + " fields";
          return false;
        }
        return true;
      }
      // BEGIN_DATA or END_DATA before END_DATA_FORMAT stops the list and reports the format block
      // as unclosed.
      if (!t->quoted && (IsKeyword(t->text, "BEGIN_DATA") || IsKeyword(t->text, "END_DATA"))) break;
      fields_.push_back(t->text);
    }
    error_ = "line " + std::to_string(line) + ": BEGIN_DATA_FORMAT has no END_DATA_FORMAT";
    return false;
  }

  // Clamped before the cast so a huge declared count such as 1e30 cannot overflow long long; it
  // prints as 1000000000000000000.
  static std::string Count(double n) { return std::to_string(static_cast<long long>(std::min(n, 1e18))); }

  bool Data() {
    // Keyword lines (NUMBER_OF_SETS and others) may stand between the two blocks.
    while (const Token* t = Peek()) {
      if (!t->quoted && IsKeyword(t->text, "BEGIN_DATA")) break;
      int line = t->line;
      std::string key = Upper(t->text);
      ++pos_;
      // Only NUMBER_OF_SETS with a value on its line is read here; any other keyword line between
      // the blocks is skipped whole.
      if (pos_ < tokens_.size() && tokens_[pos_].line == line && key == "NUMBER_OF_SETS") {
        double n = 0;
        if (!Number(tokens_[pos_].text, n) || n < 0 || n != std::floor(n)) {
          error_ = "line " + std::to_string(line) + ": NUMBER_OF_SETS is not a count: \"" + tokens_[pos_].text + "\"";
          return false;
        }
        setCount_ = n;
      }
      while (pos_ < tokens_.size() && tokens_[pos_].line == line) ++pos_;
    }
    if (!Peek()) {
      error_ = "no BEGIN_DATA: the file holds no data";
      return false;
    }
    // pos_ is on BEGIN_DATA; dataBegin_ is the first value token and dataEnd_ will be the index of
    // END_DATA, so their difference is the value count.
    int line = tokens_[pos_++].line;
    dataBegin_ = pos_;
    while (const Token* t = Peek()) {
      if (!t->quoted && IsKeyword(t->text, "END_DATA")) {
        dataEnd_ = pos_++;
        break;
      }
      if (!t->quoted && (IsKeyword(t->text, "BEGIN_DATA") || IsKeyword(t->text, "BEGIN_DATA_FORMAT"))) {
        error_ = "line " + std::to_string(t->line) + ": " + t->text + " inside the data (END_DATA missing)";
        return false;
      }
      ++pos_;
    }
    // 0 works as "not found" because END_DATA always has BEGIN_DATA_FORMAT and BEGIN_DATA before
    // it and so can never be token 0.
    if (dataEnd_ == 0) {
      error_ = "line " + std::to_string(line) + ": BEGIN_DATA has no END_DATA";
      return false;
    }
    std::size_t values = dataEnd_ - dataBegin_;
    // fields_ is never empty here, since Format rejects that, so this cannot divide by zero. With
    // 5 fields, 12 values fail and 15 give 3 sets.
    if (values % fields_.size() != 0) {
      error_ = "the data hold " + std::to_string(values) + " values, not a whole number of sets of " +
               std::to_string(fields_.size()) + " fields";
      return false;
    }
    std::size_t sets = values / fields_.size();
    if (setCount_ && *setCount_ != static_cast<double>(sets)) {
      error_ = "NUMBER_OF_SETS says " + Count(*setCount_) + " but the data hold " + std::to_string(sets) + " sets";
      return false;
    }
    // Any tokens after END_DATA are left unread; the note gives the line where they start.
    if (pos_ < tokens_.size())
      out_.notes.push_back("only the first table is read; the file holds more from line " +
                           std::to_string(tokens_[pos_].line));
    return true;
  }

  // Case-insensitive; the first field with the name wins, and -1 means it is absent.
  int Field(const char* name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (Upper(fields_[i]) == name) return static_cast<int>(i);
    return -1;
  }

  bool Value(std::size_t set, int field, double& v) {
    // Values are stored set by set: with 5 fields, set 2 field 3 is token dataBegin_ + 2 * 5 + 3.
    const Token& t = tokens_[dataBegin_ + set * fields_.size() + static_cast<std::size_t>(field)];
    if (Number(t.text, v)) return true;
    error_ = "line " + std::to_string(t.line) + ": " + fields_[static_cast<std::size_t>(field)] + " of set " +
             std::to_string(set + 1) + " is not a number: \"" + t.text + "\"";
    return false;
  }

  bool Swatches() {
    // Names come from SAMPLE_NAME, else SAMPLE_ID; with neither, swatches keep an empty name.
    const int name = Field("SAMPLE_NAME") >= 0 ? Field("SAMPLE_NAME") : Field("SAMPLE_ID");
    const int lab[3] = {Field("LAB_L"), Field("LAB_A"), Field("LAB_B")};
    const bool haveLab = lab[0] >= 0 && lab[1] >= 0 && lab[2] >= 0;
    std::vector<std::pair<double, int>> bands;  // wavelength, field
    bool argyll = false;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      bool a = false;
      if (auto wl = SpectralWavelength(fields_[i], a)) {
        bands.emplace_back(*wl, static_cast<int>(i));
        argyll = argyll || a;
      }
    }
    // Sorting by wavelength puts equal wavelengths next to each other, so one pass over neighbours
    // finds duplicates.
    std::sort(bands.begin(), bands.end());
    for (std::size_t i = 1; i < bands.size(); ++i)
      if (bands[i].first == bands[i - 1].first) {
        error_ = "two spectral fields for the same wavelength: " +
                 fields_[static_cast<std::size_t>(bands[i - 1].second)] + " and " +
                 fields_[static_cast<std::size_t>(bands[i].second)];
        return false;
      }
    if (bands.size() > static_cast<std::size_t>(kMaxSpectrumSamples)) {
      error_ = "more than " + std::to_string(kMaxSpectrumSamples) + " spectral fields";
      return false;
    }
    if (bands.size() == 1) {
      error_ = "one spectral field (" + fields_[static_cast<std::size_t>(bands[0].second)] +
               ") is no spectrum";
      return false;
    }
    // Lab alone is enough only without spectral fields; when both are present the spectrum is used
    // and the Lab fields are not read.
    if (bands.empty() && !haveLab) {
      error_ = "no colors: the fields include neither spectral values (SPEC_nnn, SPECTRAL_NMnnn, ...) nor "
               "LAB_L, LAB_A and LAB_B";
      return false;
    }
    const std::size_t sets = (dataEnd_ - dataBegin_) / fields_.size();
    std::vector<double> wl, r;
    for (const auto& b : bands) wl.push_back(b.first);
    // Percent unless the file says otherwise: ArgyllCMS writes percent,
    // others decimals, which the size of the values tells apart.
    double norm = norm_.value_or(0.0);
    // A SPECTRAL_NORM above 0 is used as given. Otherwise SPEC_ fields mean percent, and for other
    // names any value above 2 means percent: a value of 45.2 sets norm 100 and becomes 0.452. The
    // scan stops at the first set in which the scale changes and checks that the values it reads
    // are numbers.
    if (norm == 0.0 && !bands.empty()) {
      norm = 1.0;
      if (argyll) norm = 100.0;
      for (std::size_t s = 0; s < sets && norm == 1.0; ++s)
        for (const auto& b : bands) {
          double v = 0;
          if (!Value(s, b.second, v)) return false;
          if (v > 2.0) norm = 100.0;
        }
    }
    for (std::size_t s = 0; s < sets; ++s) {
      Swatch sw;
      // The name token goes through CleanText; a quoted name keeps its inner blanks because the
      // tokenizer kept it whole.
      if (name >= 0) sw.name = detail::CleanText(tokens_[dataBegin_ + s * fields_.size() + static_cast<std::size_t>(name)].text);
      if (!bands.empty()) {
        r.clear();
        for (const auto& b : bands) {
          double v = 0;
          if (!Value(s, b.second, v)) return false;
          r.push_back(v / norm);
        }
        TSpectrum spec(wl.data(), r.data(), static_cast<int32_t>(wl.size()));
        const double* g = spec.Grid();
        // Every grid value from the spectrum must be finite and set; one missing or non-finite
        // band rejects the whole file, not just this set.
        if (spec.Status() != kCmsOk || std::any_of(g, g + kGridBands, [](double x) { return !std::isfinite(x) || x == kGridUnset; })) {
          error_ = "the spectrum of set " + std::to_string(s + 1) + " cannot be placed on the 380-730 nm grid";
          return false;
        }
        sw.kind = Swatch::Kind::Spectrum;
        sw.values.assign(g, g + kGridBands);
      } else {
        sw.kind = Swatch::Kind::Lab;
        sw.values.resize(3);
        for (int k = 0; k < 3; ++k)
          if (!Value(s, lab[k], sw.values[static_cast<std::size_t>(k)])) return false;
      }
      out_.swatches.push_back(std::move(sw));
    }
    return true;
  }

  SwatchFile& out_;
  std::string& error_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::vector<std::string> fields_;
  std::optional<double> fieldCount_, setCount_, norm_;
  std::size_t dataBegin_ = 0, dataEnd_ = 0;
};

// Each quote is doubled, the inverse of the tokenizer's rule: a"b is written as "a""b".
void Quote(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

bool ReadCgats(std::string_view text, SwatchFile& out, std::string& error) noexcept {
  return detail::Guarded(Format::Cgats, out, error, [&] { return Parser(out, error).Run(text); });
}

namespace detail {

std::string WriteCgats(std::string_view title, std::string_view created, const std::vector<ExportInk>& inks) {
  using cc::detail::AppendFixed;
  // Spectral output needs every ink to have exactly one value per grid band; with no inks, or one
  // ink short, only Lab is written.
  const bool spectral =
      !inks.empty() && std::all_of(inks.begin(), inks.end(), [](const ExportInk& i) { return i.spectrum.size() == kGridBands; });
  std::string out = "CTI3\n\nDESCRIPTOR ";
  Quote(out, title);
  out += "\nORIGINATOR \"Tintora\"\nCREATED ";
  Quote(out, created);
  // The device class is what ArgyllCMS's tools ask of a measurement file; printed inks are output.
  out += "\nDEVICE_CLASS \"OUTPUT\"\n";
  if (spectral)
    out += "SPECTRAL_BANDS \"36\"\nSPECTRAL_START_NM \"380.0\"\nSPECTRAL_END_NM \"730.0\"\nSPECTRAL_NORM \"100.0\"\n";
  // Five fixed fields (id, name and three Lab values) plus one per grid band when spectral.
  out += "\nNUMBER_OF_FIELDS " + std::to_string(5 + (spectral ? kGridBands : 0)) +
         "\nBEGIN_DATA_FORMAT\nSAMPLE_ID SAMPLE_NAME LAB_L LAB_A LAB_B";
  if (spectral)
    for (int i = 0; i < kGridBands; ++i) out += " SPEC_" + std::to_string(380 + 10 * i);
  out += "\nEND_DATA_FORMAT\n\nNUMBER_OF_SETS " + std::to_string(inks.size()) + "\nBEGIN_DATA\n";
  for (std::size_t k = 0; k < inks.size(); ++k) {
    // SAMPLE_ID counts from 1 in ink order.
    out += std::to_string(k + 1);
    out += ' ';
    Quote(out, inks[k].name);
    for (double v : inks[k].lab) {
      out += ' ';
      AppendFixed(out, v, 4);
    }
    if (spectral)
      for (double v : inks[k].spectrum) {
        out += ' ';
        // Reflectance is written in percent to match the SPECTRAL_NORM of 100 in the header:
        // 0.4523 is written as 45.23.
        AppendFixed(out, 100.0 * v, 4);
      }
    out += '\n';
  }
  out += "END_DATA\n";
  return out;
}

}  // namespace detail
}  // namespace exchange
