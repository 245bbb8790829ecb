/*
 * Exports an ink book as CxF3, CGATS or ASE, reads ASE or CGATS swatch files, and imports
 * swatches. ExportBook builds an Exporter, whose Gather loads the book and turns each ink into an
 * Entry: its name, CIELAB, spectrum, solid device values and measured tint ladder. The chosen
 * writer then reads those entries and adds notes about what it leaves out. CGATS and ASE take only
 * the inks with CIELAB, while CxF3 writes objects, spot-ink characterisations and the service
 * extension together. ImportSwatches writes the swatches as a CxF3 document and hands it to
 * TGCXF_Import.
 */
#include "CxF/Exchange.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <map>
#include <new>
#include <set>

#include "CMS/InkBook.h"
#include "CxF/internal/CxF3Writer.h"
#include "CxF/internal/Swatches.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace exchange {

namespace {

using cc::detail::CxF3Writer;
using detail::ExportInk;

constexpr const char* kIlluminant = "CIE Illuminant D50";
constexpr const char* kObserver = "2 degree";
// The process of CMYK colors in the import; its inks are written with their CMYK.
constexpr const char* kCmykProcess = "ISOCoated_v2_eci.icc";
constexpr const char* kRgbProcess = "calibrator";

std::string NowUtc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A tint percentage as the characterisation writes it: the shortest text of
// the value at a millionth of a percent (the book keeps a tenth).
std::string LevelText(double percent) {
  std::string s;
  // Rounding to six decimals removes float noise, so 33.3333333 becomes 33.333333. Adding 0.0
  // turns a rounded -0.0 into +0.0.
  cc::detail::AppendFixed(s, std::round(percent * 1e6) / 1e6 + 0.0, -1);
  return s;
}

// A book's ink with what the formats carry of it.
struct Entry {
  ExportInk ink;
  bool haveLab = false;
  std::string mc;
  std::string process;         // of the solid
  std::vector<double> device;  // the solid's values when not spectral
  // Measured ladder in ascending tints; per background (white, grey, black)
  // one spectrum per tint, or none when that background is not complete.
  std::vector<double> tints;
  // Index 0 is white, 1 grey and 2 black, in the same order as kBg in Ladder and the backgrounds
  // in CxF.
  std::array<std::vector<std::vector<double>>, 3> ladder;
};

class Exporter {
 public:
  Exporter(const TIDB_Context& ctx, Format format, ExportResult& result)
      : ctx_(ctx), color_(*ctx->Color()), format_(format), result_(result) {}

  bool Gather(std::string_view bookName, std::string& error) {
    std::string name(bookName);
    // The existence check comes first, so a missing book and one that fails to load get different
    // errors.
    if (!TIDB_BookExists(ctx_, name.c_str())) {
      error = "no ink book named \"" + name + "\"";
      return false;
    }
    book_ = ctx_->Database().GetBook(name, true);
    if (!book_) {
      error = "the ink book \"" + name + "\" cannot be loaded";
      return false;
    }
    title_ = detail::CleanText(book_->GetGuiName().empty() ? book_->GetBookName() : book_->GetGuiName());
    for (const auto& [pos, ink] : book_->ListInks()) entries_.push_back(Describe(ink));
    return true;
  }

  std::string Cgats() { return detail::WriteCgats(title_, NowUtc(), Colored()); }
  std::string Ase() { return detail::WriteAse(title_, Colored()); }

  std::string CxF() {
    std::string doc;
    CxF3Writer w(doc, -1);
    const std::string date = NowUtc();
    w.Begin("Tintora", date, title_);
    const auto [spec, device] = Specification();
    std::string sic, colors;
    // Object ids run from 0 in write order; spot-ink measurements and service colors name objects
    // by these numbers.
    long long next = 0;
    std::map<std::string, int> writtenByLab;  // process -> inks written by their Lab alone
    for (const Entry& e : entries_) {
      // A ladder needs at least two tints and a complete white background. Otherwise the ink falls
      // back to its solid spectrum or CIELAB.
      bool ladder = e.tints.size() >= 2 && !e.ladder[0].empty();
      if (!ladder && e.ink.spectrum.empty() && !e.haveLab) {
        Note("\"" + e.ink.name + "\" has no color that CxF3 can carry and is left out");
        continue;
      }
      // This counts inks, not objects: a ladder of 3 tints on white and grey writes 6 objects but
      // counts once.
      ++result_.inks;
      if (ladder) {
        static const char* const kBackgrounds[3] = {"Substrate", "Process_Grey", "Process_Black"};
        static const char* const kSuffixes[3] = {"", " on grey", " on black"};
        long long solid = -1;
        CxF3Writer::OpenSpotInk(sic, e.ink.name);
        for (int b = 0; b < 3; ++b) {
          if (e.ladder[b].empty()) continue;
          CxF3Writer::OpenSet(sic, kBackgrounds[b]);
          for (std::size_t k = 0; k < e.tints.size(); ++k) {
            const std::string level = LevelText(e.tints[k]);
            // Tints ascend, so after the white set solid holds the object of the highest white
            // tint, which is passed to Color below.
            if (b == 0) solid = next;  // the highest tint on white, last in ascending order
            const std::vector<double>& spectrum = e.ladder[b][k];
            w.OpenObject(next, cc::detail::TintObjectName(e.ink.name, e.tints[k], level, kSuffixes[b]), date);
            w.Spectrum(spec, spectrum.data(), spectrum.size());
            double lab[3];
            if (color_.ToLab(TColorRecord{"", "spec", spectrum}, kIlluminant, kObserver, lab)) w.Lab(spec, lab);
            w.CloseObject();
            // The measurement names the object just written; in a ladder, next advances only here.
            CxF3Writer::Measurement(sic, level, next++);
          }
          CxF3Writer::CloseSet(sic);
        }
        CxF3Writer::CloseSpotInk(sic);
        // The ladder's service color takes the highest tint's level, which need not be 100.
        CxF3Writer::Color(colors, solid, &solid, LevelText(e.tints.back()), "", "");
        continue;
      }
      w.OpenObject(next, e.ink.name, date);
      if (!e.ink.spectrum.empty()) w.Spectrum(spec, e.ink.spectrum.data(), e.ink.spectrum.size());
      if (e.haveLab) w.Lab(spec, e.ink.lab);
      // Device values are written only for inks without a spectrum. RGB is scaled from 0..1 to
      // 0..255 and CMYK from 0..1 to percent.
      if (e.ink.spectrum.empty()) {
        if (km::EqualsNoCase(e.process, kRgbProcess) && e.device.size() == 3) {
          double rgb[3] = {e.device[0] * 255.0, e.device[1] * 255.0, e.device[2] * 255.0};
          w.Rgb(rgb);
        } else if (km::EqualsNoCase(e.process, kCmykProcess) && e.device.size() == 4) {
          double cmyk[4] = {e.device[0] * 100.0, e.device[1] * 100.0, e.device[2] * 100.0, e.device[3] * 100.0};
          w.Cmyk(cmyk);
        } else if (!km::EqualsNoCase(e.process, "lab")) {
          ++writtenByLab[e.process];
        }
      }
      w.CloseObject();
      // A single-object ink names its own object at tint 100, with no solid reference.
      CxF3Writer::Color(colors, next, nullptr, "100", "", "");
      ++next;
    }
    for (const auto& [process, n] : writtenByLab)
      Note(std::to_string(n) + " ink(s) of the process \"" + process + "\" written by their CIELAB (D50, 2 degrees)");
    w.Resources(spec, device);
    if (!sic.empty()) w.SpotInks(sic);
    std::string library;
    cc::detail::AppendAttribute(library, "TNType", "spot");
    cc::detail::AppendAttribute(library, "name", title_);
    cc::detail::AppendAttribute(library, "PublicName", title_);
    w.ServiceExtension("ink book " + detail::CleanText(book_->GetBookName()), library, colors);
    w.End();
    return doc;
  }

 private:
  void Note(std::string text) { result_.notes.push_back(std::move(text)); }

  Entry Describe(const TInk& ink) {
    Entry e;
    e.ink.name = detail::CleanText(ink.GetName());
    e.mc = ink.GetMeasurementCondition();
    // GetLab and GetSpectrum report success with 0. A spectrum of the wrong length is dropped, not
    // resampled.
    e.haveLab = ink.GetLab(e.ink.lab, kIlluminant, kObserver) == 0;
    if (ink.GetSpectrum(e.ink.spectrum) != 0 || e.ink.spectrum.size() != static_cast<std::size_t>(kSpectralBands))
      e.ink.spectrum.clear();
    if (auto solid = ink.GetColor()) {
      e.process = solid->process;
      e.device = solid->values;
    }
    // Inks for which IsReal is false keep tints empty, so CxF writes them by their solid.
    if (ink.IsReal()) Ladder(ink, e);
    return e;
  }

  // The measured ladder, ascending; a background goes when one of its tints
  // has no spectrum, the whole ladder when white does.
  void Ladder(const TInk& ink, Entry& e) {
    const int n = ink.GetNrOfTints();
    std::vector<std::pair<double, int>> order;
    for (int level = 0; level < n; ++level) {
      double v = ink.GetTintValue(level);
      // Tint values are stored inverted: 0.25 is a 75 percent tint. Negative values are skipped.
      if (v >= 0.0) order.emplace_back((1.0 - v) * 100.0, level);
    }
    std::stable_sort(order.begin(), order.end());
    static const TInkBackground kBg[3] = {TInkBackground::White, TInkBackground::Grey, TInkBackground::Black};
    for (int b = 0; b < 3; ++b) {
      auto& spectra = e.ladder[static_cast<std::size_t>(b)];
      for (const auto& [tint, level] : order) {
        const TColorRecord* rec = ink.GetTintColor(level, kBg[b]);
        std::vector<double> s;
        // A missing record, a failed conversion or a spectrum of the wrong length drops that
        // background's whole ladder.
        if (!rec || !color_.ToSpectrum(*rec, s) || s.size() != static_cast<std::size_t>(kSpectralBands)) {
          spectra.clear();
          break;
        }
        spectra.push_back(std::move(s));
      }
    }
    // tints is filled even when every background was dropped; CxF decides by ladder[0].
    for (const auto& o : order) e.tints.push_back(o.first);
    if (order.size() >= 2 && e.ladder[0].empty())
      Note("the tint ladder of \"" + e.ink.name + "\" has no spectra and is left out; the ink is written by its solid");
  }

  // The inks that CGATS and ASE can carry: those with a CIELAB value.
  std::vector<ExportInk> Colored() {
    std::vector<ExportInk> inks;
    int spectral = 0;
    for (const Entry& e : entries_) {
      if (!e.haveLab) {
        Note("\"" + e.ink.name + "\" has no CIELAB value and is left out");
        continue;
      }
      inks.push_back(e.ink);
      spectral += !e.ink.spectrum.empty();
    }
    // This applies to CGATS only, where a mix of spectral and non-spectral inks is written without
    // spectra. When all or none are spectral, no note is added.
    if (spectral > 0 && spectral < static_cast<int>(inks.size()) && format_ == Format::Cgats)
      Note("spectra left out: " + std::to_string(inks.size() - static_cast<std::size_t>(spectral)) +
           " ink(s) have none, so every ink is written by its CIELAB alone");
    // This overwrites the count: for CGATS and ASE the written inks are those with CIELAB.
    result_.inks = static_cast<int>(inks.size());
    return inks;
  }

  // One color specification for all values: the measurement condition of
  // the spectral inks when they share one of M0 to M3, else none.
  std::pair<std::string, std::string> Specification() const {
    std::set<std::string> mcs;
    for (const Entry& e : entries_)
      if (!e.ink.spectrum.empty() || !e.ladder[0].empty()) mcs.insert(e.mc);
    static const char* const kIllumination[4] = {"M0_Incandescent", "M1_Daylight", "M2_UVExcluded", "M3_Polarized"};
    if (mcs.size() == 1) {
      const std::string& mc = *mcs.begin();
      // If every spectral ink is in M1, for example, the result is CS_M1 with M1_Daylight. Mixed,
      // other or no conditions give CS_D50_2.
      if (mc.size() == 2 && mc[0] == 'M' && mc[1] >= '0' && mc[1] <= '3')
        return {"CS_" + mc, std::string("<cc:DeviceIllumination>") + kIllumination[mc[1] - '0'] +
                                "</cc:DeviceIllumination>"};
    }
    return {"CS_D50_2", ""};
  }

  const TIDB_Context& ctx_;
  const IInkColorServices& color_;
  const Format format_;
  ExportResult& result_;
  std::shared_ptr<TInkBook> book_;
  std::string title_;
  std::vector<Entry> entries_;
};

}  // namespace

bool ReadSwatchFile(std::string_view data, SwatchFile& out, std::string& error) noexcept {
  // The format is told by content: ASE by its first four bytes, CGATS by its data-format keyword
  // anywhere in the text.
  if (data.substr(0, 4) == "ASEF") return ReadAse(data, out, error);
  if (data.find("BEGIN_DATA_FORMAT") != std::string_view::npos) return ReadCgats(data, out, error);
  out = SwatchFile();
  error = "neither an Adobe Swatch Exchange file (no \"ASEF\" signature) nor CGATS text (no BEGIN_DATA_FORMAT)";
  return false;
}

bool ExportBook(const TIDB_Context& ctx, std::string_view book, Format format, ExportResult& out,
                std::string& error) noexcept {
  // Reset first so that every false return leaves out empty.
  out = ExportResult();
  error.clear();
  try {
    // The Exporter constructor dereferences ctx->Color(), so both must be present.
    if (!ctx || !ctx->Color()) {
      error = "no ink database";
      return false;
    }
    Exporter x(ctx, format, out);
    if (!x.Gather(book, error)) return false;
    out.data = format == Format::Ase ? x.Ase() : format == Format::Cgats ? x.Cgats() : x.CxF();
    return true;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unexpected failure";
  }
  // A throw may come after part of the result was filled, so it is cleared again.
  out = ExportResult();
  return false;
}

int ImportSwatches(const TIDB_Context& ctx, const SwatchFile& file, bool json, TGCXF_Summary& summary) noexcept {
  summary = TGCXF_Summary();
  try {
    if (file.swatches.empty()) {
      KM_ERROR("ImportSwatches : the file holds no colors");
      return kTGCXF_Failed;
    }
    // The swatches as a CxF3 document of one object each, for the import.
    std::string doc;
    CxF3Writer w(doc, -1);
    const std::string date = NowUtc();
    w.Begin("Tintora", date, file.title);
    long long id = 0;
    for (const Swatch& s : file.swatches) {
      std::string name = detail::CleanText(s.name);
      // A name that is empty or only blanks is replaced by its 1-based position, so the third
      // swatch becomes "Swatch 3".
      if (name.find_first_not_of(' ') == std::string::npos) name = "Swatch " + std::to_string(id + 1);
      w.OpenObject(id++, name, date);
      const std::vector<double>& v = s.values;
      switch (s.kind) {
        case Swatch::Kind::Spectrum: w.Spectrum("", v.data(), v.size()); break;
        case Swatch::Kind::Lab: w.Lab("", v.data()); break;
        case Swatch::Kind::Rgb: {
          // at() throws when a swatch has too few values; the catch below turns that into
          // kTGCXF_Failed.
          double rgb[3] = {v.at(0) * 255.0, v.at(1) * 255.0, v.at(2) * 255.0};
          w.Rgb(rgb);
          break;
        }
        case Swatch::Kind::Cmyk: {
          double cmyk[4] = {v.at(0) * 100.0, v.at(1) * 100.0, v.at(2) * 100.0, v.at(3) * 100.0};
          w.Cmyk(cmyk);
          break;
        }
      }
      w.CloseObject();
    }
    w.Resources("", "");
    w.End();
    TGCXF_Options options;
    options.json = json;
    return TGCXF_Import(ctx, doc, options, summary);
  } catch (const std::bad_alloc&) {
    KM_ERROR("ImportSwatches : out of memory");
  } catch (const std::exception& e) {
    KM_ERROR("ImportSwatches : %s", e.what());
  } catch (...) {
    KM_ERROR("ImportSwatches : unexpected failure");
  }
  return kTGCXF_Failed;
}

}  // namespace exchange
