#include "CxF/LibraryGenerator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "CxF/CxF3.h"
#include "CxF/ServiceExtension.h"
#include "CxF/internal/XmlSupport.h"

namespace libgen {

namespace {

constexpr int kBands = 36;  // 380..730 nm in 10 nm steps
using Spectrum = std::array<double, kBands>;

double Wavelength(int band) {
  return 380.0 + 10.0 * band;
}

// splitmix64: small, fast and the same everywhere (std distributions are not).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

// Coated paper: high and flat, a little lower in the violet.
Spectrum Paper() {
  Spectrum r{};
  for (int i = 0; i < kBands; ++i) r[i] = 0.905 - 0.10 * std::exp(-(Wavelength(i) - 380.0) / 35.0);
  return r;
}

// Process grey and process black printed on that paper.
Spectrum Grey(const Spectrum& paper) {
  Spectrum r{};
  for (int i = 0; i < kBands; ++i) r[i] = paper[i] * (0.36 + 0.02 * std::sin(Wavelength(i) / 60.0));
  return r;
}
Spectrum Black(const Spectrum& paper) {
  Spectrum r{};
  for (int i = 0; i < kBands; ++i) r[i] = paper[i] * (0.028 + 0.004 * std::cos(Wavelength(i) / 50.0));
  return r;
}

// An ink film: absorption K and scattering S per band (per unit thickness).
struct Ink {
  Spectrum k{};
  double s = 0.05;
  double thickness = 1.0;
  double dotGain = 0.12;  // at 50 %
};

Ink RandomInk(Rng& rng) {
  Ink ink;
  // Mostly one absorption band (a clean hue), sometimes weaker extra bands
  // (muddier or darker inks), over a weak flat absorption.
  double base = rng.Uniform(0.003, 0.03);
  for (int i = 0; i < kBands; ++i) ink.k[i] = base;
  int r = rng.Below(10);
  int bands = r < 6 ? 1 : r < 9 ? 2 : 3;
  for (int b = 0; b < bands; ++b) {
    double centre = rng.Uniform(390.0, 720.0);
    double width = rng.Uniform(25.0, 90.0);
    double strength = b == 0 ? rng.Uniform(0.8, 3.0) : rng.Uniform(0.2, 1.5);
    for (int i = 0; i < kBands; ++i) {
      double x = (Wavelength(i) - centre) / width;
      ink.k[i] += strength * std::exp(-0.5 * x * x);
    }
  }
  // Most spot inks are transparent; some are made opaque.
  ink.s = rng.Below(8) == 0 ? rng.Uniform(0.8, 3.0) : rng.Uniform(0.01, 0.12);
  ink.thickness = rng.Uniform(0.7, 1.3);
  ink.dotGain = rng.Uniform(0.08, 0.2);
  return ink;
}

// Kubelka-Munk reflectance of a layer over a background of reflectance rg.
double LayerOver(double k, double s, double x, double rg) {
  double a = 1.0 + k / s;
  double b = std::sqrt(a * a - 1.0);
  double bsx = std::max(b * s * x, 1e-9);
  double coth = bsx > 20.0 ? 1.0 : 1.0 / std::tanh(bsx);
  return (1.0 - rg * (a - b * coth)) / (a - rg + b * coth);
}

// Halftone of coverage `tint` (percent) between background and solid, with
// dot gain and Yule-Nielsen spreading.
Spectrum Tint(const Spectrum& background, const Spectrum& solid, double tint, double dotGain) {
  constexpr double n = 1.8;
  double a = tint / 100.0;
  a = std::clamp(a + 4.0 * dotGain * a * (1.0 - a), 0.0, 1.0);
  Spectrum r{};
  for (int i = 0; i < kBands; ++i) {
    double v = (1.0 - a) * std::pow(background[i], 1.0 / n) + a * std::pow(solid[i], 1.0 / n);
    r[i] = std::pow(v, n);
  }
  return r;
}

void AppendFixed(std::string& out, double v, int decimals) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, res.ptr);
}

void AppendInt(std::string& out, long long v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

using cc::detail::AppendEscaped;

std::string Guid(Rng& rng) {
  static const char* hex = "0123456789abcdef";
  std::string g;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) g += '-';
    g += hex[rng.Next() & 15];
  }
  return g;
}

std::string TintText(double level) {
  std::string s;
  AppendFixed(s, level, level == std::floor(level) ? 0 : 2);
  return s;
}

class Writer {
 public:
  explicit Writer(const LibraryOptions& o) : o_(o) {
    std::size_t perInk = static_cast<std::size_t>(o.tints) * (1 + o.grey + o.black);
    out_.reserve((static_cast<std::size_t>(o.inks) * perInk + o.colorInks) * 560 + 4096);
  }

  std::string Write() {
    Rng rng(o_.seed);
    std::string guid = Guid(rng);
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cc:CxF xmlns:cc=\"";
    out_ += cc::kCoreNamespace;
    out_ += "\">\n <cc:FileInformation><cc:Creator>tintora-libgen</cc:Creator>"
            "<cc:CreationDate>2025-01-01T00:00:00Z</cc:CreationDate><cc:Description>";
    AppendEscaped(out_, o_.name);
    out_ += "</cc:Description></cc:FileInformation>\n <cc:Resources>\n  <cc:ObjectCollection>\n";

    const Spectrum paper = Paper();
    const Spectrum grey = Grey(paper);
    const Spectrum black = Black(paper);
    std::string sic, tnColors;
    int next = 0;  // object position = the number in its "R<n>" id
    for (int i = 0; i < o_.inks; ++i) {
      Ink ink = RandomInk(rng);
      std::string name = SpotInkName(i);
      if (o_.ladders == LadderSource::Characterisation) {
        sic += "   <sic:SpotInkCharacterisationSet SpotInkName=\"";
        AppendEscaped(sic, name);
        sic += "\">\n";
        Ladder(ink, paper, name, "Substrate", "", next, sic);
        if (o_.grey) Ladder(ink, grey, name, "Process_Grey", " on grey", next, sic);
        if (o_.black) Ladder(ink, black, name, "Process_Black", " on black", next, sic);
        sic += "   </sic:SpotInkCharacterisationSet>\n";
      } else {
        int solidRef = next + o_.tints - 1;  // the 100 % step comes last
        std::string scratch;
        int first = next;
        Ladder(ink, paper, name, "", "", next, scratch);
        for (int t = 0; t < o_.tints; ++t) {
          tnColors += "   <tn:TNColor ref=\"R";
          AppendInt(tnColors, first + t);
          tnColors += "\" stdref=\"R";
          AppendInt(tnColors, solidRef);
          tnColors += "\" Tint=\"" + TintText(TintLevel(t, o_.tints)) + "\" Status=\"released\" Revision=\"1\"/>\n";
        }
      }
    }
    for (int i = 0; i < o_.colorInks; ++i) {
      Ink ink = RandomInk(rng);
      Spectrum solid{};
      for (int b = 0; b < kBands; ++b) solid[b] = LayerOver(ink.k[b], ink.s, ink.thickness, paper[b]);
      int ref = next;
      WriteObject(next++, ColorInkName(i), solid);
      tnColors += "   <tn:TNColor ref=\"R";
      AppendInt(tnColors, ref);
      tnColors += "\" Tint=\"100\" Status=\"released\" Revision=\"1\" Code=\"C";
      AppendInt(tnColors, i + 1);
      tnColors += "\"><tn:MasterStandard name=\"MS-" + std::to_string(i % 7) +
                  "\" publicname=\"Master " + std::to_string(i % 7) +
                  "\"/><tn:Substrate name=\"Coated\"/><tn:PrintingCondition name=\"Offset\" type=\"sheetfed\"/>"
                  "<tn:Finish name=\"Gloss\"/></tn:TNColor>\n";
    }
    out_ += "  </cc:ObjectCollection>\n  <cc:ColorSpecificationCollection>\n"
            "   <cc:ColorSpecification Id=\"CS_M1\"><cc:TristimulusSpec><cc:Illuminant>D50</cc:Illuminant>"
            "<cc:Observer>2_Degree</cc:Observer><cc:Method>E308_Table5</cc:Method></cc:TristimulusSpec>"
            "<cc:MeasurementSpec><cc:MeasurementType>Spectrum_Reflectance</cc:MeasurementType>"
            "<cc:GeometryChoice><cc:SingleAngle><cc:IlluminationAngle>45</cc:IlluminationAngle>"
            "<cc:MeasurementAngle>0</cc:MeasurementAngle></cc:SingleAngle></cc:GeometryChoice>"
            "<cc:WavelengthRange StartWL=\"380\" Increment=\"10\"/><cc:Device><cc:Model>Synthetic</cc:Model>"
            "<cc:DeviceFilter>Filter_UVD65</cc:DeviceFilter><cc:DeviceIllumination>M1_Daylight</cc:DeviceIllumination>"
            "</cc:Device></cc:MeasurementSpec></cc:ColorSpecification>\n"
            "  </cc:ColorSpecificationCollection>\n </cc:Resources>\n <cc:CustomResources>\n";
    if (o_.ladders == LadderSource::Characterisation) {
      out_ += "  <sic:SpotInkCharacterisation xmlns:sic=\"";
      out_ += kSpotInkNamespace;
      out_ += "\">\n" + sic + "  </sic:SpotInkCharacterisation>\n";
    }
    out_ += "  <tn:Tintora xmlns:tn=\"";
    out_ += tn::kNamespace;
    out_ += "\" version=\"1\" Description=\"synthetic library\">\n   <tn:TNLibrary TNType=\"spot\" name=\"";
    AppendEscaped(out_, o_.name);
    out_ += "\" Status=\"released\" Revision=\"1\" GUID=\"" + guid + "\" PublicName=\"";
    AppendEscaped(out_, o_.name);
    out_ += "\">\n" + tnColors + "   </tn:TNLibrary>\n  </tn:Tintora>\n </cc:CustomResources>\n</cc:CxF>\n";
    return std::move(out_);
  }

 private:
  // One ladder on one background: objects in ascending tint order and, when
  // `background` names a set, its characterisation entries.
  void Ladder(const Ink& ink, const Spectrum& bg, const std::string& name,
              const char* background, const char* suffix, int& next, std::string& sic) {
    Spectrum solid{};
    for (int b = 0; b < kBands; ++b) solid[b] = LayerOver(ink.k[b], ink.s, ink.thickness, bg[b]);
    if (*background) {
      sic += "    <sic:MeasurementSet Background=\"";
      sic += background;
      sic += "\">\n";
    }
    for (int t = 0; t < o_.tints; ++t) {
      double level = TintLevel(t, o_.tints);
      std::string objName = name;
      if (level < 100.0) objName += " " + TintText(level) + "%";
      objName += suffix;
      int id = next++;
      WriteObject(id, objName, level >= 100.0 ? solid : Tint(bg, solid, level, ink.dotGain));
      if (*background) {
        sic += "     <sic:Measurement TintLevel=\"" + TintText(level) + "\" ObjectRef=\"R";
        AppendInt(sic, id);
        sic += "\"/>\n";
      }
    }
    if (*background) sic += "    </sic:MeasurementSet>\n";
  }

  void WriteObject(int id, const std::string& name, const Spectrum& r) {
    out_ += "   <cc:Object ObjectType=\"Standard\" Name=\"";
    AppendEscaped(out_, name);
    out_ += "\" Id=\"R";
    AppendInt(out_, id);
    out_ += "\"><cc:CreationDate>2025-01-01T00:00:00Z</cc:CreationDate><cc:ColorValues>"
            "<cc:ReflectanceSpectrum ColorSpecification=\"CS_M1\" StartWL=\"380\">";
    for (int b = 0; b < kBands; ++b) {
      if (b) out_ += ' ';
      AppendFixed(out_, std::clamp(r[b], 0.0, 1.0), 4);
    }
    out_ += "</cc:ReflectanceSpectrum></cc:ColorValues></cc:Object>\n";
  }

  const LibraryOptions& o_;
  std::string out_;
};

}  // namespace

std::string SpotInkName(int i) {
  return "TN " + std::to_string(1000 + i) + " C";
}

std::string ColorInkName(int i) {
  return "TN Color " + std::to_string(i + 1);
}

double TintLevel(int step, int tints) {
  if (tints <= 1) return 100.0;
  // Written with two decimals; the spectra are made for the written level.
  return std::round(10000.0 * step / (tints - 1)) / 100.0;
}

std::string GenerateLibrary(const LibraryOptions& options, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return std::string();
  };
  if (options.inks < 0 || options.inks > kMaxInks) return fail("the number of inks must be 0 to 1000000");
  if (options.tints < 1 || options.tints > kMaxTints) return fail("the number of tints must be 1 to 100");
  if (options.colorInks < 0 || options.colorInks > kMaxInks)
    return fail("the number of color inks must be 0 to 1000000");
  return Writer(options).Write();
}

}  // namespace libgen
