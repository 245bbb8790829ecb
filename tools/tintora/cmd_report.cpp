// The spot-or-process page of an ink book: each ink beside its build in a
// destination process (or through a color strategy) with the build's
// CIEDE2000 as `book convert` prints it, in or out of gamut, how far ink and
// build part under illuminants A and F11, and an a*b* plot of the
// destination's gamut with the inks on it. One self-contained file: inline
// style, SVG and a small sorting script, nothing fetched.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CMS/Proc.h"
#include "KernelCMS/LabSpace.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "book_builds.h"
#include "cmd_render.h"

namespace cli {
namespace {

constexpr const char* kD50 = "CIE Illuminant D50";
constexpr const char* kObserver = "2 degree";
// The lights a designer checks a match under: incandescent and shop fluorescent.
constexpr const char* kLights[] = {"CIE Illuminant A", "CIE Illuminant F11"};
// Four lightness levels for the outlines; Plot reads kLevelColors at the same index, so both
// arrays must keep the same length.
constexpr double kLevels[] = {30, 50, 70, 90};  // lightness of the gamut outlines
constexpr const char* kLevelColors[] = {"#1b4f9c", "#2e7d32", "#b26a00", "#6a1b9a"};
constexpr const char* kOutColor = "#d00000";

// Fixed-point text with `decimals` places: Num(3.14159) gives "3.14" and Num(440, 0) gives "440".
std::string Num(double v, int decimals = 2) { return km::Format("%.*f", decimals, v); }

// Wraps the CIELAB triple in an unnamed "lab" record and converts it under D50 and the 2 degree
// observer, the viewing conditions every value on this page is taken under; false when the color
// service refuses.
bool LabToXYZ(const IInkColorServices& color, const double lab[3], double xyz[3]) {
  return color.ToXYZ(TColorRecord{"", "lab", {lab[0], lab[1], lab[2]}}, kD50, kObserver, xyz);
}

// sRGB of a CIELAB (D50, 2 degree) as the swatch page shows colors.
bool LabToRgb(const IInkColorServices& color, const double lab[3], double rgb[3]) {
  double xyz[3];
  std::vector<double> v;
  double distance = 0;
  // Goes on from XYZ to the "calibrator" destination and asks for three values; the gamut distance
  // is not used here. A result with fewer than three values counts as failure, so the caller shows
  // a dash instead of a swatch.
  if (!LabToXYZ(color, lab, xyz) || !color.FromXYZ("calibrator", xyz, kD50, kObserver, 3, true, v, distance) ||
      v.size() < 3)
    return false;
  std::copy_n(v.begin(), 3, rgb);
  return true;
}

// The perfect reflector under D50 and under each light: the whites the
// metamerism figures adapt between, the same for every ink.
struct Whites {
  double d50[3] = {0, 0, 0};
  double light[std::size(kLights)][3] = {};
  bool ok = false;
};

Whites WhitesOf(const IInkColorServices& color) {
  Whites w;
  // Every spectral band at 1.0 is the perfect reflector, so its XYZ under each illuminant is that
  // illuminant's white.
  const TColorRecord white{"", "spec", std::vector<double>(kSpectralBands, 1.0)};
  w.ok = color.ToXYZ(white, kD50, kObserver, w.d50);
  // `ok` stays true only while every conversion succeeds; after the first failure the && skips the
  // remaining calls.
  for (std::size_t k = 0; k < std::size(kLights); ++k)
    w.ok = w.ok && color.ToXYZ(white, kLights[k], kObserver, w.light[k]);
  return w;
}

// How far ink and build part under light `k` once matched under D50, in
// CIEDE2000: the ink's spectrum weighed under the light against the ink's
// D50 color carried there by Bradford adaptation. A process build has no
// spectrum of its own here (its destination predicts CIELAB), so it counts as
// color constant and the match under D50 takes out the difference there.
// -1 for an ink without a spectrum.
double Metamerism(const IInkColorServices& color, const Whites& whites, const TInk& ink, std::size_t k) {
  auto solid = ink.GetColor();
  std::vector<double> spectrum;
  // Gives -1 when the whites could not be computed, the ink has no color, or its color yields no
  // spectrum; the page shows those as a dash.
  if (!whites.ok || !solid || !color.ToSpectrum(*solid, spectrum)) return -1;
  const TColorRecord sample{"", "spec", std::move(spectrum)};
  double d50[3], under[3], adapted[3];
  if (!color.ToXYZ(sample, kD50, kObserver, d50) || !color.ToXYZ(sample, kLights[k], kObserver, under)) return -1;
  const double* white = whites.light[k];
  // Carries the ink's D50 color to the light's white. This stands in for a build that matched the
  // ink under D50 and keeps its appearance under the light.
  cms::AdaptXYZ(d50, whites.d50, white, adapted);
  // Both XYZ values go into CIELAB against the light's own white, so the difference compares them
  // in one space; 0 means ink and build still match under that light.
  const kcms::TLabSpace space(kcms::TTriple{white[0], white[1], white[2]});
  kcms::TTriple inkLab, buildLab;
  space.XYZToLab({under[0], under[1], under[2]}, inkLab);
  space.XYZToLab({adapted[0], adapted[1], adapted[2]}, buildLab);
  return kcms::TLabSpace::Difference(inkLab, buildLab, kcms::kDeltaE2000);
}

// The destination's gamut outline at lightness `L`: per hue the largest
// chroma it prints under the relative intent (gamut distance 0), by bisection.
std::vector<std::pair<double, double>> Outline(const IInkColorServices& color, const std::string& process, double L) {
  // Treats a color as printable when the destination converts it with a gamut distance of 0 or
  // more. `distance` starts at -1, so a conversion that leaves it unset counts as outside.
  auto inside = [&](double a, double b) {
    const double lab[3] = {L, a, b};
    double xyz[3];
    std::vector<double> v;
    double distance = -1;
    return LabToXYZ(color, lab, xyz) && color.FromXYZ(process, xyz, kD50, kObserver, 1, true, v, distance) &&
           distance >= 0;
  };
  std::vector<std::pair<double, double>> points;
  // The neutral point (a* = b* = 0) is tested first: when even that is outside, the destination
  // does not reach this lightness at all, and Plot skips the level.
  if (!inside(0, 0)) return points;  // the lightness lies beyond the destination's
  // Seventy-two hues at 0, 5, ..., 355 degrees make up the polygon.
  for (int h = 0; h < 360; h += 5) {
    const double ca = std::cos(h * M_PI / 180.0), sa = std::sin(h * M_PI / 180.0);
    double lo = 0, hi = 150;
    // When chroma 150 itself is inside, lo becomes 150 and the bisection loop is skipped, since hi
    // - lo is 0.
    if (inside(hi * ca, hi * sa)) lo = hi;
    // Each step halves the bracket [lo, hi] and keeps lo inside. Starting at 150, the gap after n
    // steps is 150/2^n, so the 0.25 limit ends the loop after 10 steps (0.146), before the cap of
    // 12. The search assumes the printable chroma along a hue is one run that starts at 0.
    for (int i = 0; i < 12 && hi - lo > 0.25; ++i) {
      const double mid = (lo + hi) / 2;
      (inside(mid * ca, mid * sa) ? lo : hi) = mid;
    }
    // Uses lo, the largest chroma found inside, so the outline never claims more than the
    // destination reaches.
    points.emplace_back(lo * ca, lo * sa);
  }
  return points;
}

struct Row {
  std::string name, values;
  double inkLab[3], buildLab[3];
  bool inkRgbOk = false, buildRgbOk = false;
  double inkRgb[3] = {0, 0, 0}, buildRgb[3] = {0, 0, 0};
  // Comparing the rounded value keeps the page's figure and its sort key equal to what book
  // convert shows.
  double de = 0;  // rounded to two decimals, as book convert prints it
  bool inGamut = false;
  // One entry per light in kLights, in the same order; -1 marks an ink without a spectrum.
  double meta[2] = {-1, -1};
};

// The origin sits at the center, 220 pixels from each edge, so at 1.4 pixels per unit a* and b* up
// to about ±157 stay inside the square.
constexpr double kPlotSize = 440, kPlotScale = 1.4;  // pixels per CIELAB unit

std::string PlotX(double a) { return Num(kPlotSize / 2 + a * kPlotScale, 1); }
// SVG y grows downward, so b* is subtracted to put positive b* at the top: b* = 50 gives 220 - 70
// = 150.0.
std::string PlotY(double b) { return Num(kPlotSize / 2 - b * kPlotScale, 1); }

std::string Plot(const IInkColorServices& color, const std::string& process, const std::vector<Row>& rows) {
  const std::string size = Num(kPlotSize, 0);
  std::string s = "<svg id=\"gamut\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + size + "\" height=\"" + size +
                  "\" viewBox=\"0 0 " + size + " " + size + "\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\" stroke=\"#ccc\"/>\n";
  s += "<line x1=\"0\" y1=\"" + PlotY(0) + "\" x2=\"" + size + "\" y2=\"" + PlotY(0) + "\" stroke=\"#bbb\"/>\n";
  s += "<line x1=\"" + PlotX(0) + "\" y1=\"0\" x2=\"" + PlotX(0) + "\" y2=\"" + size + "\" stroke=\"#bbb\"/>\n";
  s += "<text x=\"" + Num(kPlotSize - 6, 0) + "\" y=\"" + Num(kPlotSize / 2 - 4, 0) +
       "\" text-anchor=\"end\" font-size=\"11\">a*</text>\n";
  s += "<text x=\"" + Num(kPlotSize / 2 + 4, 0) + "\" y=\"12\" font-size=\"11\">b*</text>\n";
  for (std::size_t i = 0; i < std::size(kLevels); ++i) {
    const auto points = Outline(color, process, kLevels[i]);
    if (points.empty()) continue;
    s += "<polygon class=\"outline\" data-l=\"" + Num(kLevels[i], 0) + "\" fill=\"none\" stroke=\"" + kLevelColors[i] +
         "\" stroke-width=\"2\" points=\"";
    for (const auto& [a, b] : points) s += PlotX(a) + "," + PlotY(b) + " ";
    // Stacks one legend label per level at y = 16, 30, 44, 58, in that level's outline color.
    s += "\"/>\n<text x=\"8\" y=\"" + Num(16 + 14 * static_cast<double>(i), 0) + "\" font-size=\"11\" fill=\"" +
         kLevelColors[i] + "\">L* " + Num(kLevels[i], 0) + "</text>\n";
  }
  for (const Row& r : rows) {
    const std::string x = PlotX(r.inkLab[1]), y = PlotY(r.inkLab[2]);
    const std::string fill = r.inkRgbOk ? HexRgb(r.inkRgb) : std::string("#fff");
    // An ink outside the gamut gets the extra class "out", a red stroke and a thicker ring. An ink
    // without sRGB is drawn as a white dot.
    s += "<circle class=\"ink" + std::string(r.inGamut ? "" : " out") + "\" cx=\"" + x + "\" cy=\"" + y +
         "\" r=\"5\" fill=\"" + fill + "\" stroke=\"" + (r.inGamut ? "#333" : kOutColor) + "\" stroke-width=\"" +
         (r.inGamut ? "1" : "2") + "\"><title>" + HtmlText(r.name) + "</title></circle>\n";
  }
  s += "</svg>\n";
  return s;
}

constexpr const char* kStyle = R"(
body{margin:0;padding:0 16px 24px;background:#fff;color:#222;font:12px/1.3 sans-serif}
header{padding:12px 0 4px}
h1{margin:0;font-size:20px}
.meta{color:#666}
.plot{margin:12px 0;display:flex;gap:16px;align-items:flex-start}
.legend{max-width:360px;color:#555}
table{border-collapse:collapse}
th,td{border-bottom:1px solid #ddd;padding:3px 8px;text-align:left;vertical-align:middle}
th[data-sort]{cursor:pointer;text-decoration:underline dotted}
td.num{text-align:right;font-variant-numeric:tabular-nums}
.sw{width:64px;height:40px}
.out{color:#d00000;font-weight:bold}
)";

// Sorting parses the clicked column's data-* value of each row as a number and re-appends the rows
// in that order. The first click on a head sorts ascending, since its `dir` starts unset, and each
// further click reverses the direction. Missing metamerism is stored as -1.00, so those rows sort
// first when ascending.
constexpr const char* kScript = R"(
document.querySelectorAll('th[data-sort]').forEach(function (th) {
  th.addEventListener('click', function () {
    var body = document.querySelector('#inks tbody'), key = th.dataset.sort;
    var up = th.dataset.dir !== 'up';
    th.dataset.dir = up ? 'up' : 'down';
    Array.from(body.rows).sort(function (a, b) {
      var d = parseFloat(a.dataset[key]) - parseFloat(b.dataset[key]);
      return up ? d : -d;
    }).forEach(function (r) { body.appendChild(r); });
  });
});
)";

std::string Swatch(bool ok, const double rgb[3]) {
  // An ink or build without an sRGB value shows a dash in place of the swatch.
  return ok ? "<div class=\"sw\" style=\"background:" + HexRgb(rgb) + "\"></div>" : std::string("&ndash;");
}

std::string Page(const std::string& title, const std::string& bookName, const std::string& destination,
                 const std::vector<std::string>& outputs, const std::vector<Row>& rows, const std::string& plot) {
  std::string h;
  // Reserves a rough estimate of the page size from the row count and the plot, so appending
  // rarely reallocates.
  h.reserve(8192 + rows.size() * 700 + plot.size());
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + HtmlText(title) +
       ": spot or process</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  int inside = 0;
  // Each true flag adds 1, giving the in-gamut count shown in the header.
  for (const Row& r : rows) inside += r.inGamut;
  h += "<header><h1>" + HtmlText(title) + ": spot or process?</h1>\n<div class=\"meta\">ink book " +
       HtmlText(bookName) + " &middot; " + std::to_string(rows.size()) + " inks built in " + HtmlText(destination) +
       " &middot; " + std::to_string(inside) + " in gamut &middot; CIELAB D50, 2&deg; &middot; swatches in sRGB</div>"
       "</header>\n";
  h += "<div class=\"plot\">" + plot +
       "<div class=\"legend\">The destination's gamut at four lightness levels (relative colorimetric), "
       "each ink at its a*, b*; a red ring marks an ink the destination does not reach. Metamerism: "
       "CIEDE2000 by which ink and build part under A and F11 once matched under D50 (the build taken as "
       "color constant; &ndash; for an ink without a spectrum). Click a column head to sort.</div></div>\n";
  h += "<table id=\"inks\">\n<thead><tr><th>ink</th><th>build</th><th data-sort=\"name\">name</th><th>" +
       HtmlText([&] {
         std::string s;
         // The column head lists the destination's outputs separated by spaces, in the same order
         // as the numbers in each row's values cell.
         for (const auto& o : outputs) s += (s.empty() ? "" : " ") + o;
         return s;
       }()) +
       "</th><th data-sort=\"de\">&Delta;E00</th><th data-sort=\"gamut\">in gamut</th>"
       "<th data-sort=\"a\">metamerism A</th><th data-sort=\"f11\">metamerism F11</th></tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    auto meta = [](double m) { return m < 0 ? std::string("&ndash;") : Num(m); };
    // The name column sorts by the row's index, so sorting by name restores the book's order.
    h += "<tr data-name=\"" + std::to_string(i) + "\" data-de=\"" + Num(r.de) + "\" data-gamut=\"" +
         (r.inGamut ? "1" : "0") + "\" data-a=\"" + Num(r.meta[0]) + "\" data-f11=\"" + Num(r.meta[1]) + "\">";
    h += "<td>" + Swatch(r.inkRgbOk, r.inkRgb) + "</td><td>" + Swatch(r.buildRgbOk, r.buildRgb) + "</td>";
    // `values` is inserted without escaping; it is built only from numbers formatted by Num.
    h += "<td class=\"name\">" + HtmlText(r.name) + "</td><td class=\"values\">" + r.values + "</td>";
    h += "<td class=\"num de\">" + Num(r.de) + "</td><td class=\"gamut" + std::string(r.inGamut ? "\">yes" : " out\">no") +
         "</td><td class=\"num\">" + meta(r.meta[0]) + "</td><td class=\"num\">" + meta(r.meta[1]) + "</td></tr>\n";
  }
  h += "</tbody>\n</table>\n<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return h;
}

}  // namespace

int ReportBookHtml(Context& c, Args& args) {
  auto file = TakeOption(args, "--html");
  BookBuildRequest req;
  req.to = TakeOption(args, "--to");
  req.strategy = TakeOption(args, "--strategy");
  if (auto i = TakeOption(args, "--intent")) req.intent = static_cast<int>(ParseInteger(*i, 0, 3));
  req.book = TakeWord(args, "BOOK");
  NoMoreArgs(args);
  // The checks come after NoMoreArgs, so a leftover argument is reported before a missing option.
  if (!file || file->empty()) throw UsageError("report needs --html FILE");
  // A build needs a destination, either a process or a strategy; giving neither is a usage error.
  if (!req.to && !req.strategy) throw UsageError("book report needs --to PROC or --strategy NAME");
  RequireProcessTree(c);
  InkLibrary lib = OpenInkLibrary(c);
  const BookBuilds builds = BuildBook(c, lib, req);
  const IInkColorServices& color = *lib.ctx->Color();
  const Whites whites = WhitesOf(color);

  std::vector<Row> rows;
  for (std::size_t i = 0; i < builds.inks.size(); ++i) {
    const cms::TInkBuild& b = builds.inks[i];
    Row r;
    r.name = b.name;
    // Each build value is shown times 100 with one decimal: 0.735 prints as 73.5.
    for (double v : b.values) r.values += (r.values.empty() ? "" : " ") + Num(v * 100.0, 1);
    std::copy_n(b.inkLab, 3, r.inkLab);
    std::copy_n(b.lab, 3, r.buildLab);
    r.inkRgbOk = LabToRgb(color, b.inkLab, r.inkRgb);
    r.buildRgbOk = LabToRgb(color, b.lab, r.buildRgb);
    // Rounds to hundredths: 1.237 becomes 1.24.
    r.de = std::round(b.dE00 * 100.0) / 100.0;
    r.inGamut = b.inGamut;
    // builds.sources is read with the same index as builds.inks, so the two must list the inks in
    // the same order.
    for (std::size_t k = 0; k < std::size(kLights); ++k) r.meta[k] = Metamerism(color, whites, builds.sources[i], k);
    rows.push_back(std::move(r));
  }
  auto book = lib.ctx->Database().GetBook(req.book, true);
  // Uses the book's display name when the database has one that is not empty, otherwise the name
  // given on the command line.
  const std::string title = book && !book->GetGuiName().empty() ? book->GetGuiName() : req.book;
  const std::string html =
      Page(title, req.book, builds.destination, builds.outputs, rows, Plot(color, builds.destination, rows));
  std::string error;
  // Writes the whole page in one atomic step. A failure throws with the writer's message when
  // there is one.
  if (!km::WriteFileAtomically(*file, html, &error))
    throw Failure("cannot write " + *file + (error.empty() ? std::string() : ": " + error));
  // Reports one summary row: the file written, the book and the number of inks.
  c.out->Columns({"file", "book", "inks"});
  c.out->Row({*file, req.book, static_cast<std::int64_t>(rows.size())});
  return 0;
}

}  // namespace cli
