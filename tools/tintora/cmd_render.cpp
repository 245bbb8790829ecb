// The swatch page of an ink book: one self-contained HTML file (inline style,
// no scripts, nothing fetched) with every ink in its sRGB color, its name and
// CIELAB, laid out as the book's pages of rows and columns; measured inks show
// their tint ladder on white below the solid.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "CMS/TIDB.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "book_session.h"
#include "cmd_render.h"

namespace cli {

// Text for an HTML element or a quoted attribute. Bytes that are not UTF-8
// become U+FFFD so that a book with a stray code page still gives a valid page.
std::string HtmlText(std::string_view s) {
  // ASCII control characters and DEL become spaces. The five HTML-special characters become
  // entities.
  std::string out;
  out.reserve(s.size() + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char ch = p[i];
    if (ch < 0x80) {
      switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
          if (ch < 0x20 || ch == 0x7f) out += ' ';
          else out += static_cast<char>(ch);
      }
      ++i;
      continue;
    }
    // Lead bytes 0xC2–0xDF start two-byte sequences, 0xE0–0xEF three and 0xF0–0xF4 four. Bytes
    // 0x80–0xC1 get length 0 and are replaced.
    std::size_t len = ch >= 0xf0 && ch <= 0xf4 ? 4 : ch >= 0xe0 ? 3 : ch >= 0xc2 && ch < 0xe0 ? 2 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xc0) == 0x80;
    // Rejects overlong three-byte forms (E0 then below A0) and surrogates (ED then A0 or above).
    if (ok && len == 3) ok = !(ch == 0xe0 && p[i + 1] < 0xa0) && !(ch == 0xed && p[i + 1] >= 0xa0);
    // Rejects overlong four-byte forms (F0 then below 90) and code points past U+10FFFF (F4 then
    // 90 or above).
    if (ok && len == 4) ok = !(ch == 0xf0 && p[i + 1] < 0x90) && !(ch == 0xf4 && p[i + 1] >= 0x90);
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Only the bad lead byte is consumed, so "\xC3(" becomes U+FFFD followed by "(".
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

// Non-finite channels become 0 and the rest are clamped to 0..1 and rounded: {1.0, 0.5, -0.2}
// gives 255, 128, 0, that is "#ff8000". Eight bytes hold "#rrggbb" and its terminator.
std::string HexRgb(const double rgb[3]) {
  char buf[8];
  int v[3];
  for (int i = 0; i < 3; ++i) {
    double x = std::isfinite(rgb[i]) ? std::clamp(rgb[i], 0.0, 1.0) : 0.0;
    v[i] = static_cast<int>(std::lround(x * 255.0));
  }
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", v[0], v[1], v[2]);
  return buf;
}

namespace {

// Every Lab and XYZ lookup uses this illuminant and observer, matching the page header's "CIELAB
// D50, 2°".
constexpr const char* kIlluminant = "CIE Illuminant D50";
constexpr const char* kObserver = "2 degree";

std::string Num(double v, int decimals = 2) { return Fixed(v, decimals); }

// One ink as drawn: the solid's Lab and sRGB, each with a flag for whether it was obtained, and
// its tint ladder.
struct Swatch {
  std::string name;
  std::string type;
  bool haveLab = false, haveRgb = false;
  double lab[3] = {0, 0, 0}, rgb[3] = {0, 0, 0};
  struct Tint {
    double coverage;  // 0..1
    bool haveRgb = false;
    double rgb[3] = {0, 0, 0};
    bool haveLab = false;
    double lab[3] = {0, 0, 0};
  };
  std::vector<Tint> ladder;
};

// sRGB of one tint record through the same services the ink uses.
void TintColor(const IInkColorServices& color, const TColorRecord& rec, Swatch::Tint& t) {
  double xyz[3];
  if (!color.ToXYZ(rec, kIlluminant, kObserver, xyz)) return;
  std::vector<double> v;
  double distance = 0.0;
  if (color.FromXYZ("calibrator", xyz, kIlluminant, kObserver, 3, true, v, distance) && v.size() >= 3) {
    std::copy_n(v.begin(), 3, t.rgb);
    t.haveRgb = true;
  }
  t.haveLab = color.ToLab(rec, kIlluminant, kObserver, t.lab);
}

// A zero result from GetLab or TInk_GetRGBValue marks the value as known. A ladder is built only
// for real inks when color services exist. Levels with a negative tint value or no record on white
// are skipped.
Swatch Describe(const TInk& ink, const IInkColorServices* color) {
  Swatch s;
  s.name = ink.GetName();
  s.type = std::string(InkTypeWord(ink.GetType()));
  s.haveLab = ink.GetLab(s.lab, kIlluminant, kObserver) == 0;
  s.haveRgb = TInk_GetRGBValue(ink, s.rgb, 0) == 0;
  if (ink.IsReal() && color) {
    for (int level = 0, n = ink.GetNrOfTints(); level < n; ++level) {
      double tv = ink.GetTintValue(level);
      const TColorRecord* rec = ink.GetTintColor(level, TInkBackground::White);
      if (tv < 0 || !rec) continue;
      // Coverage is one minus the tint value: a tint value of 0.25 draws as 75.
      Swatch::Tint t{1.0 - tv};
      TintColor(*color, *rec, t);
      s.ladder.push_back(t);
    }
    // Ascending coverage puts the lightest tint at the left of the ladder.
    std::sort(s.ladder.begin(), s.ladder.end(),
              [](const Swatch::Tint& a, const Swatch::Tint& b) { return a.coverage < b.coverage; });
  }
  return s;
}

std::string LabText(const double lab[3]) {
  return "L " + Num(lab[0]) + " a " + Num(lab[1]) + " b " + Num(lab[2]);
}

// The grid's column count comes from the --cols property that OpenPage sets on each page.
constexpr const char* kStyle = R"(
body{margin:0;padding:0 16px 24px;background:#fff;color:#222;font:12px/1.3 sans-serif}
header{padding:12px 0 4px}
h1{margin:0;font-size:20px}
h2{margin:16px 0 8px;font-size:15px}
.meta{color:#666}
.grid{display:grid;grid-template-columns:repeat(var(--cols),152px);grid-auto-rows:minmax(176px,auto);gap:10px}
.cell{border:1px solid #ccc;background:#fafafa;overflow:hidden}
.cell.empty{border-style:dashed;background:#fff}
.swatch{height:96px}
.none{height:96px;background:repeating-linear-gradient(45deg,#eee 0 6px,#ddd 6px 12px);display:flex;align-items:center;justify-content:center;color:#777}
.info{padding:4px 6px}
.name{font-weight:bold;overflow-wrap:anywhere}
.lab,.rgb,.pos{color:#555;font-size:11px}
.ladder{display:flex;height:22px;border-top:1px solid #ccc}
.ladder span{flex:1;font-size:9px;line-height:22px;text-align:center;overflow:hidden}
)";

constexpr long long kMaxCellsPerPage = 10000;
// Beyond this many places in all a grid would be mostly empty cells: only the
// occupied ones are written, so that a book of huge dimensions cannot exhaust the run.
constexpr std::int64_t kMaxCells = 100000;
// Columns of a page that shows its occupied cells only; each names its place.
constexpr int kSparseCols = 8;

// Cell ids are "pos-page-row-column", all zero-based. The one-based row and column line is shown
// only when showPlace is set. An empty place still gets a dashed cell so the grid keeps its
// layout.
void AppendCell(std::string& h, int p, int r, int c, const Swatch* found, bool showPlace) {
  const std::string pos = std::to_string(p) + "-" + std::to_string(r) + "-" + std::to_string(c);
  if (!found) {
    h += "<div class=\"cell empty\" id=\"pos-" + pos + "\"></div>\n";
    return;
  }
  const Swatch& s = *found;
  h += "<div class=\"cell\" id=\"pos-" + pos + "\" title=\"" + HtmlText(s.name) + "\">";
  if (s.haveRgb) h += "<div class=\"swatch\" style=\"background:" + HexRgb(s.rgb) + "\"></div>";
  else h += "<div class=\"none\">no color</div>";
  h += "<div class=\"info\"><div class=\"name\">" + HtmlText(s.name) + "</div>";
  h += "<div class=\"lab\">" + (s.haveLab ? LabText(s.lab) : std::string("Lab unknown")) + "</div>";
  h += "<div class=\"rgb\">" + (s.haveRgb ? HexRgb(s.rgb) : std::string("&ndash;")) +
       (s.type.empty() ? std::string() : " &middot; " + HtmlText(s.type)) + "</div>";
  if (showPlace)
    h += "<div class=\"pos\">row " + std::to_string(r + 1) + " &middot; column " + std::to_string(c + 1) + "</div>";
  h += "</div>";
  if (!s.ladder.empty()) {
    h += "<div class=\"ladder\">";
    for (const auto& t : s.ladder) {
      std::string tip = Num(t.coverage * 100.0, 0) + " %";
      if (t.haveLab) tip += ": " + LabText(t.lab);
      // Tint labels turn white on dark tints, those with L below 55, and stay dark gray otherwise
      // or when Lab is unknown.
      const char* ink = t.haveLab && t.lab[0] < 55.0 ? "#fff" : "#333";
      h += "<span title=\"" + tip + "\" style=\"background:" + (t.haveRgb ? HexRgb(t.rgb) : std::string("#fff")) +
           ";color:" + ink + "\">" + Num(t.coverage * 100.0, 0) + "</span>";
    }
    h += "</div>";
  }
  h += "</div>\n";
}

// The section id is zero-based and the heading one-based, so page 0 reads "Page 1".
void OpenPage(std::string& h, int p, int cols) {
  h += "<section class=\"page\" id=\"page-" + std::to_string(p) + "\">\n<h2>Page " + std::to_string(p + 1) +
       "</h2>\n<div class=\"grid\" style=\"--cols:" + std::to_string(cols) + "\">\n";
}

void ClosePage(std::string& h) { h += "</div>\n</section>\n"; }

// A declared grid over 10000 cells is dropped. For example, 200 × 100 is reset to 0 × 0 and then
// grows to the highest row and column used. Pages count up to the last ink, and every dimension is
// at least 1.
std::string RenderPage(const TInkBook& book, const std::vector<std::pair<TInkPos, Swatch>>& inks) {
  int declaredPages = 0, rows = 0, cols = 0;
  book.GetDimensions(declaredPages, rows, cols);
  // A declared grid too large to draw shrinks to the places in use.
  if (static_cast<long long>(rows) * cols > kMaxCellsPerPage) rows = cols = 0;
  // Pages after the last ink stay out; inks stored outside the declared size still show.
  int pages = 0;
  for (const auto& [pos, s] : inks) {
    pages = std::max(pages, pos.page + 1);
    rows = std::max(rows, pos.row + 1);
    cols = std::max(cols, pos.col + 1);
  }
  pages = std::max(pages, 1);
  rows = std::max(rows, 1);
  cols = std::max(cols, 1);
  // Far-out inks can widen the grid past both caps again.
  const std::int64_t perPage = static_cast<std::int64_t>(rows) * cols;
  // Ten pages of 100 × 100 stay dense (10000 per page, 100000 in all); an eleventh page switches
  // to sparse.
  const bool sparse = perPage > kMaxCellsPerPage || perPage * pages > kMaxCells;
  std::map<std::tuple<int, int, int>, const Swatch*> at;
  // Inks with a negative page, row or column are left out of the map, so they are never drawn
  // though the header counts them. Of two inks at one place, the later one is drawn.
  for (const auto& [pos, s] : inks)
    if (pos.page >= 0 && pos.row >= 0 && pos.col >= 0) at[{pos.page, pos.row, pos.col}] = &s;

  // The title prefers the GUI name and falls back to the book name.
  const std::string title = HtmlText(book.GetGuiName().empty() ? book.GetBookName() : book.GetGuiName());
  std::string h;
  h.reserve(4096 + inks.size() * 900);
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<title>" + title + "</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  // The page count shown is the larger of the declared and used pages.
  h += "<header><h1>" + title + "</h1>\n<div class=\"meta\">ink book " + HtmlText(book.GetBookName()) + " &middot; " +
       std::to_string(inks.size()) + " inks &middot; " + std::to_string(std::max(declaredPages, pages)) + " page(s) of " +
       std::to_string(rows) + " &times; " + std::to_string(cols) +
       " &middot; CIELAB D50, 2&deg; &middot; swatches in sRGB</div></header>\n";
  if (sparse) {
    // The map walks pages, then rows, then columns: a page opens at its first ink.
    int open = -1;
    // Tuple keys sort by page, then row, then column, so each page's cells arrive together.
    for (const auto& [place, s] : at) {
      const auto [p, r, c] = place;
      if (p != open) {
        if (open >= 0) ClosePage(h);
        // Sparse pages are at most eight columns wide. Each cell names its own row and column
        // because positions no longer line up.
        OpenPage(h, p, std::min(cols, kSparseCols));
        open = p;
      }
      AppendCell(h, p, r, c, s, true);
    }
    if (open >= 0) ClosePage(h);
  } else {
    // Dense mode draws every place of every page, filling gaps with empty cells.
    for (int p = 0; p < pages; ++p) {
      OpenPage(h, p, cols);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          auto it = at.find({p, r, c});
          AppendCell(h, p, r, c, it == at.end() ? nullptr : it->second, false);
        }
      ClosePage(h);
    }
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace

// --html with a non-empty file name is required, and the book must exist before it is loaded. Each
// listed ink is described, with tint ladders only when the library offers color services. The page
// is written atomically and reported with the ink count.
int RenderBookHtml(Context& c, Args& args) {
  auto file = TakeOption(args, "--html");
  const std::string name = TakeWord(args, "BOOK");
  NoMoreArgs(args);
  if (!file || file->empty()) throw UsageError("render needs --html FILE");

  InkLibrary lib = OpenInkLibrary(c);
  if (!TIDB_BookExists(lib.ctx, name.c_str())) throw Failure("no ink book named \"" + name + "\"");
  int before = km::ErrorCount();
  auto book = lib.ctx->Database().GetBook(name, true);
  if (!book) FailWithEngineMessage(before, "ink book " + name + " cannot be loaded");
  std::vector<std::pair<TInkPos, Swatch>> inks;
  for (const auto& [pos, ink] : book->ListInks()) inks.emplace_back(pos, Describe(ink, lib.ctx->Color().get()));

  std::string html = RenderPage(*book, inks);
  std::string error;
  if (!km::WriteFileAtomically(*file, html, &error))
    throw Failure("cannot write " + *file + (error.empty() ? std::string() : ": " + error));
  c.out->Columns({"file", "book", "inks"});
  c.out->Row({*file, book->GetBookName(), static_cast<std::int64_t>(inks.size())});
  return 0;
}

}  // namespace cli
