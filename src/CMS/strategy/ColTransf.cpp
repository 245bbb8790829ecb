// Color strategies at work: preparing a process source or a set of spot
// inks, rendering each ink by its option, converting samples.
#include "CMS/ColTransf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "CMS/internal/colormath.h"
#include "CMS/internal/strategy.h"
#include "KernelCMS/LabSpace.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "platform/platform.h"

namespace cms {

using cms_internal::kD50;

namespace {

constexpr int kRampSteps = 20;
constexpr int kMaxOverprintInks = 10;

// Case-insensitive linear search that returns the first matching index, or -1 when the name is
// absent. With duplicate names, only the first position is ever found.
int FindName(const std::vector<std::string>& names, const std::string& n) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (km::EqualsNoCase(names[i], n)) return static_cast<int>(i);
  return -1;
}

// CIEDE2000 difference between two Lab triples. BuildInk uses it for its dE00 report and its gamut
// test, and BuildRamp uses it to linearise tints.
double DE00(const double a[3], const double b[3]) {
  return kcms::TLabSpace::Difference({a[0], a[1], a[2]}, {b[0], b[1], b[2]}, kcms::kDeltaE2000);
}

// Opacity above 0.02 counts as opaque: 0.02 itself is not, 0.03 is. It drives both convertOpaque
// in SetUpInk and the opaqueLast ordering of overprints.
bool IsOpaque(double opacity) { return opacity > 0.02; }

// A curve file: lines of input and output percentages, inputs ascending.
bool ReadCurve(const std::vector<std::string>& folders, const std::string& name, TToneCurve& c) {
  // A name that IsPlainFileName rejects fails at once, before any folder is searched.
  if (!platform::IsPlainFileName(name)) return false;
  // Folders are tried in order. The first folder whose file can be read decides the result, even
  // when its contents then fail to parse, because the loop returns after that file.
  for (const auto& f : folders) {
    auto text = km::ReadFile(platform::JoinPath(f, name));
    if (!text) continue;
    std::istringstream in(*text);
    std::string line;
    // The curve is emptied before parsing, so points the caller's curve already held never mix
    // with the file's points.
    c.clear();
    while (std::getline(in, line)) {
      // Empty lines, lines of only blanks, tabs or carriage returns, and lines starting with ';'
      // or '#' are skipped.
      if (line.empty() || line[0] == ';' || line[0] == '#' || line.find_first_not_of(" \t\r") == std::string::npos) continue;
      std::istringstream ls(line);
      double x, y;
      // Each data line must start with two finite numbers within 0..100. One bad line fails the
      // whole curve rather than being skipped.
      if (!(ls >> x >> y) || !std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 100 || y < 0 || y > 100) return false;
      // Stored inputs are fractions, so the last one is scaled back to percent for the comparison.
      // Inputs must strictly increase: "10 20" followed by "10 30" fails.
      if (!c.empty() && x <= c.back().first * 100.0) return false;
      // Points are kept as 0..1 fractions, so the line "50 60" becomes (0.5, 0.6).
      c.emplace_back(x / 100.0, y / 100.0);
    }
    // A readable file with fewer than two points still fails.
    return c.size() >= 2;
  }
  return false;
}

// Returns -1 so that both init entry points can return its result directly from their bad_alloc
// handlers.
int OutOfMemory(const std::string& strategy) {
  KM_ERROR("%s : The application went out of memory while calculating the Device Link for process inks.\nIf the problem persists, try creating a CMYK profile instead",
           strategy.c_str());
  return -1;
}

}  // namespace

TColTransf::TColTransf() = default;
TColTransf::~TColTransf() = default;

int TColTransf::NrInputs() const { return static_cast<int>(inputs_.size()); }

// An out-of-range index gives Undefined instead of touching inputs_.
TInkOption TColTransf::OptionOf(int i) const {
  if (i < 0 || i >= NrInputs()) return TInkOption::Undefined;
  return inputs_[static_cast<std::size_t>(i)].option;
}

// Starts from a default parameter set. process selects processParams over specialParams. The
// refinement file goes to process links always, but to spot links only when refineSpotColors is
// set.
bool TColTransf::MakeLinkPar(bool process, const TStrategyOverrides* o, TProcLinkPar& par) {
  par = TProcLinkPar();
  // Ink colors come to the links adapted to D50; the illuminant weighs their spectra.
  par.cmatch = cm_;
  if (process || refineSpotColors) par.refinementFile = refinementFile;
  TLinkParamList list = process ? processParams : specialParams;
  // The override's parameters are appended after the strategy's own, so ApplyLinkParams meets them
  // later in the list.
  if (o) list.insert(list.end(), o->params.begin(), o->params.end());
  std::string why;
  if (!ApplyLinkParams(par, list, why)) {
    KM_ERROR("%s : %s", name_.c_str(), why.c_str());
    return false;
  }
  return true;
}

// Shared first step of InitInks and InitConvert. It clears the per-run state, resolves the
// destination and the matching mode, checks the illuminant, then builds the process and the spot
// parameter sets.
bool TColTransf::Prepare(TProcLinkFac& links, const std::string& dstName, int cmatchIn, const TStrategyOverrides* o) {
  // Inputs, output names, links, builder and overprint model are dropped here, so a strategy can
  // be prepared again without stale state from an earlier run.
  inputs_.clear();
  outputNames_.clear();
  link_.reset();
  builder_.reset();
  overprint_.reset();
  links_ = &links;
  // An empty name gives no destination and is reported like a failed lookup.
  dst_ = dstName.empty() ? nullptr : links.Processes()->Find(dstName);
  if (!dst_ || !dst_->IsComplete()) {
    KM_ERROR("%s : Unable to load profile %s", name_.c_str(), dstName.c_str());
    return false;
  }
  // cmatch is taken from the first non-negative source among the override, the strategy, and the
  // caller's cmatchIn, and otherwise from DefaultCMatch. For example, o->cmatch = -1 with cmatch =
  // 2 gives 2.
  cm_ = o && o->cmatch >= 0 ? o->cmatch : cmatch >= 0 ? cmatch : cmatchIn >= 0 ? cmatchIn : DefaultCMatch();
  // A non-empty TCMS_COLOR_MATCH setting overrides every source above. Text that atoi cannot read
  // becomes 0, which still has to pass IsValidCMatch.
  if (auto env = platform::GetSetting("TCMS_COLOR_MATCH"); env && !env->empty()) cm_ = std::atoi(env->c_str());
  if (!IsValidCMatch(cm_)) {
    KM_ERROR("%s : Wrong cmatch parameter\n", name_.c_str());
    return false;
  }
  if (o && !o->illuminant.empty()) illuminant = o->illuminant;
  // The observer comes only from the override, defaulting to "2 degree"; the strategy holds no
  // observer of its own.
  observer_ = o && !o->observer.empty() ? o->observer : "2 degree";
  double w[3];
  // The white point itself is not used afterwards; the lookup only validates the illuminant name.
  if (!links.Processes()->WhiteOf(illuminant, w)) {
    KM_ERROR("%s : Wrong proposed illuminant %s", name_.c_str(), illuminant.c_str());
    return false;
  }
  // Both parameter sets are built on every run. A failed_ flag that is already set also makes this
  // return false.
  return MakeLinkPar(true, o, processPar_) && MakeLinkPar(false, o, specialPar_) && !failed_;
}

// ---- Inks and their colors

namespace {

// The white of the illuminant and observer the inks are weighed under.
bool ServiceWhite(const IInkColorServices& s, const std::string& ill, const std::string& obs, double w[3]) {
  // An ideal reflector, with every spectral band at 1.0, gives the white of the illuminant and
  // observer through the same service that converts the ink. A white with zero Y counts as
  // failure.
  TColorRecord white{"", "spec", std::vector<double>(kSpectralBands, 1.0)};
  return s.ToXYZ(white, ill, obs, w) && w[1] > 0;
}

}  // namespace

// Spot-ink entry point. After Prepare it picks the output to build on, names the output channels,
// sets up each ink, and opens the build links. It then prepares the optional overprint model and
// loads curves in Finish. Returns 0 or -1.
int TColTransf::InitInks(TProcLinkFac& links, const std::vector<TStrategyInk>& inks, const TStrategyOverrides& o,
                         const TInkResolver& resolver) {
  try {
    // src_ stays null for the whole run. PrepareBuilds, BuildInk and Convert all branch on that to
    // tell a spot run from a process-source run.
    src_.reset();
    output_.reset();
    // The override's destination, when non-empty, replaces the strategy's dstProcess.
    if (!Prepare(links, o.dstProcess.empty() ? dstProcess : o.dstProcess, -1, &o)) return -1;
    if (inks.empty()) {
      KM_ERROR("%s : Cannot load inks for conversion - missing inks in source profile? \n", name_.c_str());
      return -1;
    }
    // A proof builds each ink on the output it simulates.
    output_ = dst_;
    // For a ProofV2 strategy with a source process, builds are made on that process. PrepareBuilds
    // then opens proofLink_ to carry them onto dst_.
    if (Kind() == "ProofV2" && !srcProcess.empty()) {
      output_ = links.Processes()->Find(srcProcess);
      if (!output_ || !output_->IsComplete()) {
        KM_ERROR("%s : Unable to load strategy source profile %s", name_.c_str(), srcProcess.c_str());
        return -1;
      }
    }
    // Outputs: the destination's inks, the further inks of a multichannel output, extra output inks.
    outputNames_ = dst_->InkNames();
    // The name list is padded or cut to the destination's channel count. Unnamed channels become
    // "Ch1", "Ch2" and so on, by position.
    outputNames_.resize(static_cast<std::size_t>(dst_->Channels()));
    for (int i = 0; i < dst_->Channels(); ++i)
      if (outputNames_[static_cast<std::size_t>(i)].empty()) outputNames_[static_cast<std::size_t>(i)] = "Ch" + std::to_string(i + 1);
    std::vector<Builder::Extra> extras;
    // builderNames describes output_, which differs from dst_ for a proof, so it is sized by
    // output_'s channel count.
    std::vector<std::string> builderNames = output_->InkNames();
    builderNames.resize(static_cast<std::size_t>(output_->Channels()));
    for (const auto& m : multiChannelInks) {
      // Without a resolver, every multichannel ink counts as missing and goes to NotHonoured.
      TInk ink = resolver ? resolver(m.book, m.ink) : TInk();
      if (!ink) {
        if (!NotHonoured("the multichannel ink " + m.ink + " of book " + m.book + " is not there; not used")) return -1;
        continue;
      }
      Input probe;
      probe.ink = ink;
      // The probe only serves to fill the solid and paper colors of the multichannel ink. It is
      // not kept as an input.
      if (!InkColor(probe)) return -1;
      Builder::Extra e;
      // Transmittance per component is solid over paper: a solid Y of 20 on a paper Y of 80 gives
      // 0.25. A zero paper component gives 1.
      for (int c = 0; c < 3; ++c) e.transmit[c] = probe.paper[c] > 0 ? probe.solid[c] / probe.paper[c] : 1.0;
      e.maxValue = m.maxValue;
      extras.push_back(e);
      builderNames.push_back(m.ink);
      // The extra ink becomes an output channel only when builds are made on the destination
      // itself. For a proof it stays internal to the builder.
      if (output_ == dst_) outputNames_.push_back(m.ink);
    }
    eoiChannels_.clear();
    for (const auto& e : extraOutputInks) {
      // An extra output ink that already names a channel reuses it. eoiChannels_ runs parallel to
      // extraOutputInks, holding the channel index of each.
      if (FindName(outputNames_, e) < 0) outputNames_.push_back(e);
      eoiChannels_.push_back(FindName(outputNames_, e));
    }
    // Each ink with its settings.
    for (const auto& si : inks) {
      Input in;
      in.ink = si.ink;
      in.book = si.book;
      in.name = si.ink.GetName() ? si.ink.GetName() : "";
      // An ink with no name fails the whole setup. The message counts inks from 1.
      if (!si.ink || in.name.empty()) {
        KM_ERROR("Error in %s : strategy %s. Could not load ink nr %d", "TColTransf::InitInks", name_.c_str(),
                 static_cast<int>(inputs_.size()) + 1);
        return -1;
      }
      // SetUpInk can append channels for kept inks. It therefore runs before PrepareBuilds and
      // before anything sizes rows by outputNames_.
      if (!SetUpInk(in, resolver)) return -1;
      inputs_.push_back(std::move(in));
    }
    // Only spot runs pass multichannel extras to the builder.
    if (!PrepareBuilds(extras, builderNames)) return -1;
    // The overprint model needs the final options of all the inks, so it is built after the ink
    // loop.
    if (SimulatesOverprints() && !PrepareOverprints()) return -1;
    Finish(links);
    return failed_ ? -1 : 0;
  } catch (const std::bad_alloc&) {
    return OutOfMemory(name_);
  }
}

// Converts a color record under the strategy's illuminant and observer, then Bradford-adapts it
// from that white to D50. Every ink color thus shares the D50 white that the links expect.
bool TColTransf::InkXYZ(const TInk& ink, const TColorRecord& record, double xyz[3]) const {
  const TInkRep* rep = ink.Rep();
  // An ink without a representation or a color service cannot be converted.
  if (!rep || !rep->context) return false;
  double w[3];
  if (!rep->context->ToXYZ(record, illuminant, observer_, xyz) || !ServiceWhite(*rep->context, illuminant, observer_, w)) {
    KM_ERROR("%s : the ink %s has no color under %s and %s", name_.c_str(), ink.GetName(), illuminant.c_str(),
             observer_.c_str());
    return false;
  }
  // The adaptation runs in place: input and output are the same array.
  cms_internal::Bradford(xyz, w, kD50, xyz);
  return true;
}

// Fills the solid and paper XYZ and spectra of an ink. The paper defaults to D50 white with a flat
// spectrum of 1.0, unless the ink is real and carries a white record.
bool TColTransf::InkColor(Input& in) const {
  auto solid = in.ink.GetColor();
  if (!solid || !InkXYZ(in.ink, *solid, in.solid)) return false;
  std::copy(kD50, kD50 + 3, in.paper);
  in.solidSpec.clear();
  in.paperSpec.assign(kSpectralBands, 1.0);
  // A non-zero return from GetSpectrum means there is no spectrum. The vector is emptied so that
  // later code can test its size for presence.
  if (in.ink.GetSpectrum(in.solidSpec) != 0) in.solidSpec.clear();
  if (auto white = in.ink.IsReal() ? in.ink.GetWhite() : nullptr) {
    std::vector<double> spec;
    if (!InkXYZ(in.ink, *white, in.paper)) return false;
    // If the white has no spectrum, paperSpec stays flat while the paper XYZ already comes from
    // the white.
    if (in.ink.Rep()->context->ToSpectrum(*white, spec)) in.paperSpec = spec;
  }
  return true;
}

// Decides what an ink becomes: substitutes from book and ink maps, its modification, its colors,
// its option and value source, and a channel for a kept ink. Returns false only when InkColor
// fails or NotHonoured refuses.
bool TColTransf::SetUpInk(Input& in, const TInkResolver& resolver) {
  // The book's mapping, then the ink's own: another ink's color in its place.
  if (!in.book.empty())
    for (const auto& m : bookMaps)
      if (km::EqualsNoCase(m.srcBook, in.book)) {
        // The same ink name is looked up in the target book. Every matching book map applies in
        // turn, so a later match replaces an earlier substitution.
        TInk other = resolver ? resolver(m.dstBook, in.name) : TInk();
        if (other) in.ink = other;
        else if (!NotHonoured("book mapping " + m.srcBook + " to " + m.dstBook + ": no ink " + in.name + " there; not mapped"))
          return false;
      }
  bool mappedToOutput = false;
  if (useInkMapping)
    for (const auto& m : inkMaps) {
      // An ink map matches by name. Its book must also match only when both the map and the ink
      // name a book.
      if (!km::EqualsNoCase(m.srcInk, in.name) || (!m.srcBook.empty() && !in.book.empty() && !km::EqualsNoCase(m.srcBook, in.book)))
        continue;
      KM_INFO("Ink Mapping : The ink '%s %s' is mapped to :'%s %s'", m.srcBook.c_str(), m.srcInk.c_str(),
              m.dstBook.c_str(), m.dstInk.c_str());
      // When the map's target is already an output channel, the ink is kept on that channel. The
      // resolver is called only when no channel matches.
      const int ch = FindName(outputNames_, m.dstInk);
      TInk other = ch < 0 && resolver ? resolver(m.dstBook, m.dstInk) : TInk();
      if (ch >= 0) {
        in.keepChannel = ch;
        mappedToOutput = true;
      } else if (other) {
        in.ink = other;
      } else if (!NotHonoured("ink mapping of " + m.srcInk + ": no ink " + m.dstInk + " in " + m.dstBook + "; not mapped")) {
        return false;
      }
    }
  // The last matching modification wins. in.mod points into inkMods, so inkMods must not change
  // while inputs_ is in use.
  for (const auto& mod : inkMods)
    if (km::EqualsNoCase(mod.inkName, in.name)) in.mod = &mod;
  // A negative opacity in the modification means unset, and the ink's own opacity is used instead.
  in.opacity = in.mod && in.mod->opacity >= 0 ? in.mod->opacity : in.ink.GetOpacity();
  if (!InkColor(in)) return false;
  // The ink's option: its own section, else what the strategy does with
  // unregistered and opaque inks.
  const TColTransfInk* own = nullptr;
  // The last matching section wins. A section without a book, or an ink without a book, matches by
  // name alone.
  for (const auto& s : inkSettings)
    if (km::EqualsNoCase(s.inkName, in.name) && (s.bookName.empty() || in.book.empty() || km::EqualsNoCase(s.bookName, in.book)))
      own = &s;
  // Later rules override earlier ones. The own section, stabilize, or the default comes first;
  // then unregistered inks, opaque inks and inks mapped to a channel are forced to KeepInOutput.
  // An opaque ink whose section says BestMatch is still kept when convertOpaque is false.
  in.option = own ? own->option : stabilize.use ? TInkOption::StabilizedColorBuild : DefaultOption();
  if (!own && !convertUnregistered) in.option = TInkOption::KeepInOutput;
  if (IsOpaque(in.opacity) && !convertOpaque) in.option = TInkOption::KeepInOutput;
  if (mappedToOutput) in.option = TInkOption::KeepInOutput;
  if (!Supports(in.option) && !NotHonoured(std::string("Option ") + InkOptionText(in.option) + " for ink " + in.name +
                                           "; the default serves"))
    return false;
  // When NotHonoured accepts an unsupported option, OutputProfile takes its place.
  if (!Supports(in.option)) in.option = TInkOption::OutputProfile;
  // Where the values come from: the ink's value source, else its book's conversion table.
  std::string source = own ? own->valueSource : std::string();
  if (source.empty())
    for (const auto& [book, table] : conversionTables)
      if (km::EqualsNoCase(book, in.book)) source = table;
  if (km::EqualsNoCase(source, "Custom Values") || in.option == TInkOption::CustomValues) {
    // Custom values apply only when the section supplies some. Otherwise the option is left
    // unchanged, and the coverage check below catches a CustomValues ink without values.
    if (own && !own->customValues.empty()) {
      in.custom = own->customValues;
      in.option = TInkOption::CustomValues;
    }
  } else if (km::EqualsNoCase(source, "Refined Values") || in.option == TInkOption::RefinedOnPress) {
    if (own && (!own->refinedValues.empty() || !own->customValues.empty())) {
      // Refined values are preferred, with custom values as the fallback; the option becomes
      // RefinedOnPress either way.
      in.custom = own->refinedValues.empty() ? own->customValues : own->refinedValues;
      in.option = TInkOption::RefinedOnPress;
    }
  } else if (km::EqualsNoCase(source, "Target Lab Values")) {
    in.hasTarget = true;
    if (own && own->hasTarget) {
      std::copy(own->targetLab.begin(), own->targetLab.end(), in.targetLab);
    } else if (in.ink.GetLab(in.targetLab, "CIE Illuminant D50", "2 degree") != 0) {
      in.hasTarget = false;
    }
  } else if (own && own->hasTarget) {
    in.hasTarget = true;
    std::copy(own->targetLab.begin(), own->targetLab.end(), in.targetLab);
  }
  // The values must cover every destination channel. Three values for a four-channel destination
  // fall back to DefaultOption, provided NotHonoured accepts it.
  if ((in.option == TInkOption::CustomValues || in.option == TInkOption::RefinedOnPress) &&
      static_cast<int>(in.custom.size()) < dst_->Channels()) {
    KM_WARNING("Conversion setting for ink %s (inkbook: %s) could not be loaded (not yet supported?) - using Default settings",
               in.name.c_str(), in.book.c_str());
    if (!NotHonoured("the values of ink " + in.name + " do not cover the " + std::to_string(dst_->Channels()) +
                     " inks of " + dst_->Name() + "; the default serves"))
      return false;
    in.option = DefaultOption();
  }
  // A kept ink without a mapped channel uses the output of its own name, appended when absent.
  // outputNames_ can therefore grow here.
  if (in.option == TInkOption::KeepInOutput && in.keepChannel < 0) {
    in.keepChannel = FindName(outputNames_, in.name);
    if (in.keepChannel < 0) {
      outputNames_.push_back(in.name);
      in.keepChannel = static_cast<int>(outputNames_.size()) - 1;
    }
  }
  return true;
}

// Opens links from XYZ to output_: buildLink_ with the run's parameters, and bestLink_ with
// absolute matching and Closest mapping for seeding searches. proofLink_ to dst_ is added when
// building on another output. It also creates the builder and records the output's paper.
bool TColTransf::PrepareBuilds(const std::vector<Builder::Extra>& extras, const std::vector<std::string>& names) {
  auto& procs = *links_->Processes();
  auto xyz = procs.GetXYZ();
  if (!xyz) return false;
  // A set src_ means a process source, so processPar_ governs; spot runs use specialPar_.
  const TProcLinkPar& base = src_ ? processPar_ : specialPar_;
  buildLink_ = links_->Open(xyz, output_, base);
  TProcLinkPar best = base;
  best.cmatch = kCMatchAbsolute;
  best.gamutMapping = "Closest";
  // bestLink_ is only opened once buildLink_ exists, and either failing gives the same error.
  bestLink_ = buildLink_ ? links_->Open(xyz, output_, best) : nullptr;
  if (!buildLink_ || !bestLink_) {
    KM_ERROR("Error creating device link for smallest dE algorithm");
    return false;
  }
  proofLink_.reset();
  if (output_ != dst_) {
    proofLink_ = links_->Open(xyz, dst_, base);
    if (!proofLink_) {
      KM_ERROR("Error creating CMYK device link\n");
      return false;
    }
  }
  builder_.reset();
  // A builder needs device values. Without one, RenderColor turns SmallestDeltaE and
  // StabilizedColorBuild into BestMatch.
  if (output_->HasDeviceValues())
    builder_ = std::make_shared<Builder>(output_, base.InvOptions(false, output_->Channels()), extras, names,
                                         stabilize.formula);
  else if (!extras.empty() && !NotHonoured("multichannel inks need an output with inks, not " + output_->Name()))
    return false;
  // The print of all-zero device values, bare paper, becomes outputPaper_ for outputs of up to 16
  // channels.
  double zero[16] = {};
  if (output_->HasDeviceValues() && output_->Channels() <= 16 && !PrintedXYZ(*output_, zero, outputPaper_)) return false;
  // Outputs without device values take the D50 white as their paper.
  if (!output_->HasDeviceValues()) std::copy(kD50, kD50 + 3, outputPaper_);
  return true;
}

// ---- Rendering one ink

bool TColTransf::ColorAt(const Input& in, double t, double xyz[3]) const {
  // Process inks print through the source with only their own channel set. Spot inks start from
  // the target Lab or the measured solid. A full tint gives that solid; lower tints come from a
  // predicted tint spectrum or a linear mix.
  t = std::clamp(t, 0.0, 1.0);
  if (in.srcChannel >= 0) {
    std::vector<double> v(static_cast<std::size_t>(src_->Channels()), 0.0);
    // Every other source channel stays 0, so the ink prints alone on the source's paper.
    v[static_cast<std::size_t>(in.srcChannel)] = t;
    return PrintedXYZ(*src_, v.data(), xyz);
  }
  double solid[3];
  if (in.hasTarget) cms_internal::LabToXYZ(in.targetLab, kD50, solid);
  else std::copy(in.solid, in.solid + 3, solid);
  // A tint within 1e-9 of 1 counts as the solid.
  if (t >= 1.0 - 1e-9) {
    std::copy(solid, solid + 3, xyz);
    return true;
  }
  std::vector<double> spec;
  // Only real inks without a target Lab use the predicted tint spectrum. With a target, the tints
  // come from the linear mix toward the target.
  if (!in.hasTarget && in.ink.IsReal() && in.ink.PredictTintSpectrum(t, TInkBackground::White, spec) == 0)
    return InkXYZ(in.ink, TColorRecord{"", "spec", spec}, xyz);
  // Without a tint ladder the ink covers a share t of the paper.
  for (int c = 0; c < 3; ++c) xyz[c] = in.paper[c] + t * (solid[c] - in.paper[c]);
  return true;
}

// Absolute matching keeps the color as it is, unless overruleSubstrate scales each component by
// outputPaper_/paper. A color Y of 40 on a paper Y of 80, with an output paper Y of 90, becomes
// 45. Other intents adapt from the color's paper to D50, so that paper arrives as D50 white.
void TColTransf::LinkSource(const double color[3], const double paper[3], int cm, double out[3]) const {
  if (cm == kCMatchAbsolute) {
    // The ink moved onto the output's paper when the strategy overrules the substrate.
    for (int c = 0; c < 3; ++c) out[c] = overruleSubstrate && paper[c] > 0 ? color[c] * outputPaper_[c] / paper[c] : color[c];
    return;
  }
  // Relative to its paper, which the link maps onto the output's.
  cms_internal::Bradford(color, paper, kD50, out);
}

// Turns one color into output values. The absolute form seeds the builder searches, and the intent
// form feeds buildLink_. DestinationProfile on a proof goes straight to dst_. In a proof, the
// printed build is converted again onto dst_.
bool TColTransf::RenderColor(const Input& in, const double color[3], const double paper[3], std::vector<double>& out) {
  const int nd = dst_->Channels();
  // out is sized by the caller and zeroed, so channels never written stay 0.
  std::fill(out.begin(), out.end(), 0.0);
  const int nb = builder_ ? builder_->Channels() : output_->Channels();
  // The build buffer has at least output_'s channel count, because the links write output_'s
  // channels while the builder may add multichannel inks.
  std::vector<double> build(static_cast<std::size_t>(std::max(nb, output_->Channels())), 0.0);
  double abs[3], absLab[3];
  LinkSource(color, paper, kCMatchAbsolute, abs);
  cms_internal::XYZToLab(abs, kD50, absLab);
  TInkOption opt = in.option;
  if (!builder_ && (opt == TInkOption::SmallestDeltaE || opt == TInkOption::StabilizedColorBuild)) opt = TInkOption::BestMatch;
  // On a proof, DestinationProfile skips output_ and converts the ink straight onto the
  // destination.
  const bool proofDirect = proofLink_ && opt == TInkOption::DestinationProfile;
  if (proofDirect) {
    double src[3];
    LinkSource(color, paper, cm_, src);
    return proofLink_->Convert(src, out.data());
  }
  switch (opt) {
    case TInkOption::BestMatch:
    case TInkOption::SmallestDeltaE:
    case TInkOption::StabilizedColorBuild: {
      // The bestLink_ result is final for BestMatch. The other two options use it as the seed of
      // their search.
      if (!bestLink_->Convert(abs, build.data())) return false;
      if (opt == TInkOption::BestMatch) break;
      std::vector<double> seed = build;
      if (opt == TInkOption::SmallestDeltaE) {
        builder_->Smallest(absLab, seed.data(), build.data());
      } else {
        bool total = true;
        // total reports whether the stabilised build stays within Total DeltaE; false switches to
        // the smallest-difference build.
        builder_->Stabilised(absLab, stabilize, in.name, seed.data(), build.data(), total);
        if (!total) {
          // Beyond "Total DeltaE" no rule is worth it: the smallest difference serves.
          KM_INFO("%s : the stabilised build of %s misses Total DeltaE %.2f; its smallest difference serves",
                  name_.c_str(), in.name.c_str(), stabilize.totalDeltaE);
          builder_->Smallest(absLab, seed.data(), build.data());
        }
      }
      break;
    }
    default: {
      double src[3];
      LinkSource(color, paper, cm_, src);
      if (!buildLink_->Convert(src, build.data())) return false;
      // For Meridol with a builder, the link's result seeds the extended-gamut build. Under
      // absolute matching the target is the absolute Lab. Otherwise the D50-relative source is
      // adapted onto the output's paper and taken to Lab.
      if (Kind() == "Meridol" && builder_) {
        // The extended-gamut separation aims where the link's intent puts the color.
        double target[3], xyz[3];
        if (cm_ == kCMatchAbsolute) std::copy(absLab, absLab + 3, target);
        else {
          cms_internal::Bradford(src, kD50, outputPaper_, xyz);
          cms_internal::XYZToLab(xyz, kD50, target);
        }
        std::vector<double> seed = build;
        builder_->ExtendedGamut(target, seed.data(), build.data());
      }
    }
  }
  if (!proofLink_) {
    // Without a proof, the builder's channels are copied, at most as many as out holds; the rest
    // of out stays zero.
    std::copy(build.begin(), build.begin() + std::min(nb, static_cast<int>(out.size())), out.begin());
    return true;
  }
  // The proof: the output's print of the build, reproduced on the proof process.
  double printed[3], src[3];
  // The builder's print includes multichannel inks; without a builder, output_ prints the build.
  if (!(builder_ ? builder_->Printed(build.data(), printed) : PrintedXYZ(*output_, build.data(), printed))) return false;
  // The printed color lies on outputPaper_, so it is passed to the proof link relative to that
  // paper.
  LinkSource(printed, outputPaper_, cm_, src);
  (void)nd;
  return proofLink_->Convert(src, out.data());
}

// out is sized to outputNames_. DoNotProof leaves all zeros, KeepInOutput puts the tint on its
// channel, and custom or refined values scale by the tint. Every other option renders the ink's
// color at that tint.
bool TColTransf::RenderSolid(Input& in, double tint, std::vector<double>& out) {
  out.assign(outputNames_.size(), 0.0);
  const int nd = dst_->Channels();
  switch (in.option) {
    case TInkOption::DoNotProof: return true;
    case TInkOption::KeepInOutput: out[static_cast<std::size_t>(in.keepChannel)] = tint; return true;
    case TInkOption::CustomValues:
    case TInkOption::RefinedOnPress: {
      // Values are clamped to 0..1, then scaled: a custom value of 0.8 at tint 0.5 gives 0.4.
      for (int c = 0; c < nd; ++c) out[static_cast<std::size_t>(c)] = tint * std::clamp(in.custom[static_cast<std::size_t>(c)], 0.0, 1.0);
      for (std::size_t j = 0; j < eoiChannels_.size(); ++j) {
        // extraOutputIndex[j] picks the custom value that feeds the j-th extra output ink. An
        // index outside the values, or an ink without a channel, leaves that output at zero.
        const int idx = extraOutputIndex[j];
        if (idx >= 0 && idx < static_cast<int>(in.custom.size()) && eoiChannels_[j] >= 0)
          out[static_cast<std::size_t>(eoiChannels_[j])] = tint * std::clamp(in.custom[static_cast<std::size_t>(idx)], 0.0, 1.0);
      }
      // Destination limits use the spot parameters, whatever the run.
      if (dst_->HasDeviceValues()) dst_->ApplyLimits(out.data(), specialPar_.InvOptions(false, nd));
      return true;
    }
    default: break;
  }
  double color[3];
  if (!ColorAt(in, tint, color)) return false;
  // Process inks are rendered relative to the source's paper, spot inks relative to their own.
  return RenderColor(in, color, in.srcChannel >= 0 ? outputPaperOfSource_ : in.paper, out);
}

// Reports one spot ink's solid: its values, their printed Lab, the ink's own Lab, the dE00 between
// them, and whether the closest build possible is within tolerance. A run with a process source
// always fails here.
bool TColTransf::BuildInk(int i, TInkBuild& b) {
  if (i < 0 || i >= NrInputs() || src_) {
    KM_ERROR("Error in %s : strategy %s. No ink %d to build", "TColTransf::BuildInk", name_.c_str(), i + 1);
    return false;
  }
  try {
    Input& in = inputs_[static_cast<std::size_t>(i)];
    b = TInkBuild();
    b.name = in.name;
    b.option = in.option;
    // The solid tint goes through the modification's tone curve, so a curve taking 1.0 to 0.9
    // reports the ink at 90%.
    const double solidTint = in.mod ? ApplyToneCurve(in.mod->tone, 1.0) : 1.0;
    std::vector<double> values;
    if (!RenderSolid(in, solidTint, values)) return false;
    // The ink's Lab is always taken under D50 and the 2 degree observer, whatever the strategy's
    // illuminant.
    if (in.ink.GetLab(b.inkLab, "CIE Illuminant D50", "2 degree") != 0) return false;
    // What the values print as: the destination's inks (and the further
    // inks of a multichannel output); an ink kept in the output prints as itself.
    if (in.option == TInkOption::KeepInOutput) {
      std::copy(b.inkLab, b.inkLab + 3, b.lab);
      b.kept = true;
    } else {
      double xyz[3];
      // The builder prints the values only when builds are made on dst_ itself; otherwise dst_'s
      // profile prints them.
      const bool ok = builder_ && output_ == dst_ ? builder_->Printed(values.data(), xyz) : PrintedXYZ(*dst_, values.data(), xyz);
      if (!ok) return false;
      cms_internal::XYZToLab(xyz, kD50, b.lab);
    }
    b.dE00 = DE00(b.lab, b.inkLab);
    // In gamut: the output prints the ink within the tolerance at best.
    b.inGamut = true;
    if (builder_) {
      double abs[3], absLab[3];
      // The test uses the measured solid, not a target Lab.
      LinkSource(in.solid, in.paper, kCMatchAbsolute, abs);
      cms_internal::XYZToLab(abs, kD50, absLab);
      std::vector<double> seed(static_cast<std::size_t>(std::max(builder_->Channels(), output_->Channels())), 0.0), best(seed.size());
      if (!bestLink_->Convert(abs, seed.data())) return false;
      builder_->Smallest(absLab, seed.data(), best.data());
      double lab[3];
      // A difference exactly at the tolerance still counts as in gamut, thanks to the 1e-9 slack.
      b.inGamut = builder_->PrintedLab(best.data(), lab) && DE00(lab, absLab) <= tolerance + 1e-9;
    }
    // The curves run after the Lab is computed, so lab and dE00 describe the values before their
    // curves.
    ApplyCurves(values.data());
    b.values = std::move(values);
    return true;
  } catch (const std::bad_alloc&) {
    KM_ERROR("Error in %s : strategy %s. Unable to allocate for %d samples.", "TColTransf::BuildInk", name_.c_str(), 1);
    return false;
  }
}

// Fills in.ramp with kRampSteps + 1 rows of output values, one per tint, which Convert
// interpolates. rampBuilt marks it done.
bool TColTransf::BuildRamp(Input& in) {
  in.ramp.clear();
  // Linearised spot colors: the tints step evenly in color difference from the paper.
  std::vector<double> tints(kRampSteps + 1);
  for (int k = 0; k <= kRampSteps; ++k) tints[static_cast<std::size_t>(k)] = k / double(kRampSteps);
  // Linearising applies only to spot inks that are converted, not kept.
  if (linearizeSpots && in.srcChannel < 0 && in.option != TInkOption::KeepInOutput) {
    constexpr int kFine = 100;
    std::vector<double> de(kFine + 1);
    double paperLab[3];
    cms_internal::XYZToLab(in.paper, kD50, paperLab);
    // 101 tints are sampled, and each difference is raised to the running maximum. The curve never
    // falls, so the search below is well defined.
    for (int k = 0; k <= kFine; ++k) {
      double xyz[3], lab[3];
      if (!ColorAt(in, k / double(kFine), xyz)) return false;
      cms_internal::XYZToLab(xyz, kD50, lab);
      de[static_cast<std::size_t>(k)] = DE00(lab, paperLab);
      if (k) de[static_cast<std::size_t>(k)] = std::max(de[static_cast<std::size_t>(k)], de[static_cast<std::size_t>(k - 1)]);
    }
    for (int k = 1; k < kRampSteps; ++k) {
      // Each inner step wants an equal share of the full difference: with de.back() = 60, step 5
      // of 20 wants 15.
      const double want = de.back() * k / kRampSteps;
      int j = 1;
      while (j < kFine && de[static_cast<std::size_t>(j)] < want) ++j;
      // Interpolates inside the first fine interval reaching want. With de[30] = 14, de[31] = 16
      // and want = 15, the tint is 30.5/100 = 0.305. A flat interval gives j-1. Tints 0 and 1 stay
      // fixed.
      const double a = de[static_cast<std::size_t>(j - 1)], b = de[static_cast<std::size_t>(j)];
      tints[static_cast<std::size_t>(k)] = (j - 1 + (b > a ? (want - a) / (b - a) : 0.0)) / kFine;
    }
  }
  std::vector<double> solid;
  // With matchSolids the solid is rendered once. Every row is a scaled copy of it, so tint 0 is
  // all zeros and no tint uses an ink the solid lacks.
  if (matchSolids && !RenderSolid(in, 1.0, solid)) return false;
  for (int k = 0; k <= kRampSteps; ++k) {
    const double t = tints[static_cast<std::size_t>(k)];
    std::vector<double> out;
    if (matchSolids) {
      // The solid's build, scaled: every tint prints with the inks of the solid.
      out = solid;
      for (double& v : out) v *= t;
    } else if (t <= 0) {
      // A tint of zero gives a zero row without rendering.
      out.assign(outputNames_.size(), 0.0);
    } else if (!RenderSolid(in, t, out)) {
      KM_ERROR("Error creating baseline for smallest dE algorithm");
      return false;
    }
    in.ramp.push_back(std::move(out));
  }
  in.rampBuilt = true;
  return true;
}

// ---- Overprints of spot inks

bool TColTransf::Overprint::Predict(const double* coverages, double xyz[3]) const {
  // order never holds more than kMaxOverprintInks entries, since PrepareOverprints stores no model
  // beyond that. Coverage is read at each ink's input index and clamped to 0..1.
  double nominal[kMaxOverprintInks];
  for (std::size_t i = 0; i < order.size(); ++i) nominal[i] = std::clamp(coverages[order[i]], 0.0, 1.0);
  return model->Predict(nominal, xyz);
}

// Models converted spot inks printed together. It fixes their order and transmittances, then
// computes the color of every combination and single-ink wedges, which TInkMixModel::Build turns
// into a model. overprint_ is set only when every step succeeds.
bool TColTransf::PrepareOverprints() {
  auto op = std::make_shared<Overprint>();
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    const Input& in = inputs_[i];
    if (in.option != TInkOption::KeepInOutput && in.option != TInkOption::DoNotProof) op->order.push_back(static_cast<int>(i));
  }
  // Without converted inks there is no model, and Convert renders each ink alone.
  if (op->order.empty()) return true;
  if (static_cast<int>(op->order.size()) > kMaxOverprintInks) {
    // Beyond the limit no model is built. NotHonoured's answer decides whether the setup goes on
    // with per-ink rendering.
    return NotHonoured(km::Format("overprints of %d inks: at most %d are simulated at a time; each ink is rendered on its own",
                                  static_cast<int>(op->order.size()), kMaxOverprintInks));
  }
  // The stable sort moves opaque inks after non-opaque ones and keeps input order within each
  // group.
  if (opaqueLast)
    std::stable_sort(op->order.begin(), op->order.end(), [&](int a, int b) {
      return !IsOpaque(inputs_[static_cast<std::size_t>(a)].opacity) && IsOpaque(inputs_[static_cast<std::size_t>(b)].opacity);
    });
  const int n = static_cast<int>(op->order.size());
  // Spectra where every ink has one, else tristimulus values; the first ink's paper carries the print.
  bool spectral = true;
  // Spectra are used only when every ink has a full spectrum and none has a target Lab.
  for (int i : op->order) spectral = spectral && inputs_[static_cast<std::size_t>(i)].solidSpec.size() == kSpectralBands && !inputs_[static_cast<std::size_t>(i)].hasTarget;
  const Input& first = inputs_[static_cast<std::size_t>(op->order.front())];
  const std::size_t bands = spectral ? kSpectralBands : 3;
  auto solidOf = [&](const Input& in) {
    if (spectral) return in.solidSpec;
    double s[3];
    if (in.hasTarget) cms_internal::LabToXYZ(in.targetLab, kD50, s);
    else std::copy(in.solid, in.solid + 3, s);
    return std::vector<double>(s, s + 3);
  };
  auto paperOf = [&](const Input& in) { return spectral ? in.paperSpec : std::vector<double>(in.paper, in.paper + 3); };
  const std::vector<double> paper = paperOf(first);
  // Spectral results go through the first ink's color service and are adapted to D50; tristimulus
  // results are copied.
  auto toXYZ = [&](const std::vector<double>& r, XYZ& out) {
    double x[3];
    if (spectral) {
      if (!InkXYZ(first.ink, TColorRecord{"", "spec", r}, x)) return false;
    } else {
      std::copy(r.begin(), r.end(), x);
    }
    out = {x[0], x[1], x[2]};
    return true;
  };
  std::vector<std::vector<double>> trans(static_cast<std::size_t>(n)), solids(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Input& in = inputs_[static_cast<std::size_t>(op->order[static_cast<std::size_t>(i)])];
    solids[static_cast<std::size_t>(i)] = solidOf(in);
    const std::vector<double> own = paperOf(in);
    trans[static_cast<std::size_t>(i)].resize(bands);
    // Transmittance per band is solid over the ink's own paper, clamped to 0..1.5: 0.3 over 0.6
    // gives 0.5. A paper band at or below 1e-6 gives 0.
    for (std::size_t b = 0; b < bands; ++b)
      trans[static_cast<std::size_t>(i)][b] = own[b] > 1e-6 ? std::clamp(solids[static_cast<std::size_t>(i)][b] / own[b], 0.0, 1.5) : 0.0;
  }
  const bool generic = overprintModel == "Generic", gravure = overprintModel == "Gravure";
  // 2^n combinations, so ten inks give 1024.
  std::vector<XYZ> primaries(static_cast<std::size_t>(1) << n);
  for (std::size_t j = 0; j < primaries.size(); ++j) {
    std::vector<double> r = paper;
    for (int i = 0; i < n; ++i) {
      if ((j >> i) & 1u) continue;  // bit set: the ink is absent
      // Generic blends by opacity toward the solid: o = 0 is pure transmission, o = 1 replaces the
      // color with the solid. Other models treat each ink as fully transmitting.
      const double o = generic ? inputs_[static_cast<std::size_t>(op->order[static_cast<std::size_t>(i)])].opacity : 0.0;
      for (std::size_t b = 0; b < bands; ++b)
        r[b] = (1.0 - o) * r[b] * trans[static_cast<std::size_t>(i)][b] + o * solids[static_cast<std::size_t>(i)][b];
    }
    if (!toXYZ(r, primaries[j])) return false;
  }
  std::vector<double> pct;
  // Wedge coverages run from 0 to 1 in 21 steps, the same for every ink.
  for (int k = 0; k <= kRampSteps; ++k) pct.push_back(k / double(kRampSteps));
  std::vector<XYZ> wedges;
  for (int i = 0; i < n; ++i) {
    const Input& in = inputs_[static_cast<std::size_t>(op->order[static_cast<std::size_t>(i)])];
    for (double t : pct) {
      XYZ w;
      if (gravure) {
        // Gravure tints are thinner films of the ink, not dots: density grows with the tint.
        std::vector<double> r = paperOf(in);
        // Paper times transmittance to the power t: t = 0.5 with a transmittance of 0.25 leaves
        // half the paper.
        for (std::size_t b = 0; b < bands; ++b) r[b] *= std::pow(std::max(trans[static_cast<std::size_t>(i)][b], 1e-6), t);
        if (!toXYZ(r, w)) return false;
      } else {
        double x[3];
        if (!ColorAt(in, t, x)) return false;
        w = {x[0], x[1], x[2]};
      }
      wedges.push_back(w);
    }
  }
  op->model = TInkMixModel::Build(n, primaries, pct, wedges);
  if (!op->model) return false;
  overprint_ = std::move(op);
  // Convert renders predicted overprints relative to this paper, the first ink's.
  overprintPaper_[0] = first.paper[0];
  overprintPaper_[1] = first.paper[1];
  overprintPaper_[2] = first.paper[2];
  return true;
}

// ---- A process source

int TColTransf::InitConvert(TProcLinkFac& links, const TProcPtr& source, const std::vector<std::string>& srcInks,
                            const std::vector<std::string>& dstInks, int cmatchIn,
                            const std::vector<std::string>& extraInks) {
  // Process-source entry point. It resolves the source and prepares the links, then names the
  // outputs and sets up one input per source ink. A device link is opened when any ink needs one,
  // and ramps are built for the rest before Finish. Returns 0 or -1.
  try {
    auto& procs = *links.Processes();
    src_ = source;
    // An explicit source wins over the strategy's srcProcess.
    if (!src_ && !srcProcess.empty()) src_ = procs.Find(srcProcess);
    if (!src_) {
      KM_ERROR("%s : Unable to load strategy source profile %s", name_.c_str(), srcProcess.c_str());
      return -1;
    }
    // Prepare clears inputs and links but not src_, so the source chosen above survives it.
    if (!Prepare(links, dstProcess, cmatchIn, nullptr)) return -1;
    output_ = dst_;
    // Inks of the source.
    std::vector<std::string> names = srcInks.empty() ? src_->InkNames() : srcInks;
    if (names.empty() || src_->NrInks() == 0) {
      KM_ERROR("%s : Cannot load inks for conversion - missing inks in source profile? \n", name_.c_str());
      return -1;
    }
    // Outputs: the destination's inks, then extra output inks.
    outputNames_ = dstInks.empty() ? dst_->InkNames() : dstInks;
    // dstInks are used only when their count matches the destination's channels; otherwise the
    // profile's names apply.
    if (static_cast<int>(outputNames_.size()) != dst_->Channels()) outputNames_ = dst_->InkNames();
    outputNames_.resize(static_cast<std::size_t>(dst_->Channels()));
    eoiChannels_.clear();
    for (const auto& e : extraOutputInks) {
      if (FindName(outputNames_, e) < 0) outputNames_.push_back(e);
      eoiChannels_.push_back(FindName(outputNames_, e));
    }
    // extraInks are appended after the extra output inks, only when absent, and get no
    // eoiChannels_ entry.
    for (const auto& e : extraInks)
      if (FindName(outputNames_, e) < 0) outputNames_.push_back(e);
    double zeros[64] = {};
    // The source printed with all channels at zero gives the paper that RenderSolid uses for
    // process inks. Sources of more than 64 channels fail.
    if (src_->Channels() > 64 || !PrintedXYZ(*src_, zeros, outputPaperOfSource_)) return -1;
    bool needLink = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      Input in;
      in.name = names[i];
      in.book = src_->Name();
      // Each named ink must be a channel of the source, and srcChannel is its position there.
      in.srcChannel = FindName(src_->InkNames(), names[i]);
      if (in.srcChannel < 0) {
        KM_ERROR("Error in %s : strategy %s. Could not load ink nr %d", "TColTransf::InitConvert", name_.c_str(),
                 static_cast<int>(i) + 1);
        return -1;
      }
      in.option = DefaultOption();
      // Sections match by name only, ignoring books, and the last match wins.
      for (const auto& s : inkSettings)
        if (km::EqualsNoCase(s.inkName, in.name)) {
          in.option = s.option;
          // Here custom values are preferred over refined ones, the reverse of SetUpInk.
          in.custom = s.customValues.empty() ? s.refinedValues : s.customValues;
          if (s.hasTarget) {
            in.hasTarget = true;
            std::copy(s.targetLab.begin(), s.targetLab.end(), in.targetLab);
          }
        }
      for (const auto& mod : inkMods)
        if (km::EqualsNoCase(mod.inkName, in.name)) in.mod = &mod;
      if (!Supports(in.option)) in.option = TInkOption::OutputProfile;
      if (useInkMapping)
        for (const auto& m : inkMaps)
          if (km::EqualsNoCase(m.srcInk, in.name)) {
            KM_INFO("Ink Mapping : The ink '%s %s' is mapped to :'%s %s'", m.srcBook.c_str(), m.srcInk.c_str(),
                    m.dstBook.c_str(), m.dstInk.c_str());
            // An ink map only moves inks already set to KeepInOutput. A target that is not an
            // output gives -1, and the name lookup below takes over.
            if (in.option == TInkOption::KeepInOutput) in.keepChannel = FindName(outputNames_, m.dstInk);
          }
      if ((in.option == TInkOption::CustomValues || in.option == TInkOption::RefinedOnPress) &&
          static_cast<int>(in.custom.size()) < dst_->Channels()) {
        KM_WARNING("Conversion setting for ink %s (inkbook: %s) could not be loaded (not yet supported?) - using Default settings",
                   in.name.c_str(), "");
        in.option = TInkOption::OutputProfile;
      }
      // One device link of all the source's inks: builds of single inks do not apply.
      if (forceUDL && in.option != TInkOption::KeepInOutput && in.option != TInkOption::DoNotProof)
        in.option = TInkOption::OutputProfile;
      if (in.option == TInkOption::KeepInOutput && in.keepChannel < 0) {
        in.keepChannel = FindName(outputNames_, in.name);
        if (in.keepChannel < 0) {
          outputNames_.push_back(in.name);
          in.keepChannel = static_cast<int>(outputNames_.size()) - 1;
        }
      }
      // The link is opened only if some ink reads through it, and Convert tests link_ before using
      // it.
      if (in.option == TInkOption::OutputProfile || in.option == TInkOption::DestinationProfile) needLink = true;
      inputs_.push_back(std::move(in));
    }
    if (needLink) {
      link_ = links.Open(src_, dst_, processPar_);
      if (!link_) {
        KM_ERROR("Error creating CMYK device link\n");
        return -1;
      }
    }
    // Spot parameters are made equal to the process ones, so RenderSolid's limits match the
    // link's.
    specialPar_ = processPar_;
    // Process runs pass no multichannel extras, and builder names are the destination's own.
    if (!PrepareBuilds({}, dst_->InkNames())) return -1;
    for (auto& in : inputs_)
      if (in.option != TInkOption::OutputProfile && in.option != TInkOption::DestinationProfile && !BuildRamp(in))
        return -1;
    Finish(links);
    return failed_ ? -1 : 0;
  } catch (const std::bad_alloc&) {
    return OutOfMemory(name_);
  }
}

// Rebuilds each channel's curve list from the DGS and TC settings. A channel gets the general
// curve first when it has no DGS curve of its own, then its own curves in settings order. Any
// unreadable file fails the load.
bool TColTransf::LoadCurves(const std::vector<std::string>& folders) {
  curves_.clear();
  channelCurves_.assign(outputNames_.size(), {});
  struct Ref {
    std::string ink, book, file;
    bool tuning;
  };
  std::vector<Ref> refs;
  std::string general;
  auto read = [&](const char* head, const char* count, const char* entry, bool tuning) {
    // A missing count reads as 0, and at most 256 entries are read per section.
    const int n = std::atoi(Setting(head, count) ? Setting(head, count)->c_str() : "0");
    for (int i = 1; i <= n && i <= 256; ++i) {
      // Entries are read from sections named "DGS 1", "TC 2" and so on.
      const std::string t = km::Format("%s %d", entry, i);
      Ref r{"", "", "", tuning};
      if (auto v = Setting(t, "inkname")) r.ink = *v;
      if (auto v = Setting(t, "inkbookname")) r.book = *v;
      if (auto v = Setting(t, "dgcname")) r.file = *v;
      refs.push_back(r);
    }
  };
  auto on = [&](const char* head, const char* key) {
    const std::string* v = Setting(head, key);
    // Only "1", "yes" or "true" switch a section on, case-insensitive for the words.
    return v && (*v == "1" || km::EqualsNoCase(*v, "yes") || km::EqualsNoCase(*v, "true"));
  };
  if (on("DGS", "use DGS")) {
    if (auto g = Setting("DGS", "general dgc")) general = *g;
    read("DGS", "number of dgcs", "DGS", false);
  }
  if (on("TC", "use TC")) read("TC", "number of tcs", "TC", true);
  // The reserve covers every curve that can be pushed, including the general one. curves_
  // therefore never reallocates, and the pointers kept in channelCurves_ stay valid.
  curves_.reserve(refs.size() + 1);
  std::vector<bool> hasOwn(outputNames_.size(), false);
  for (const auto& r : refs) {
    TToneCurve c;
    if (!ReadCurve(folders, r.file, c)) {
      if (r.tuning)
        KM_ERROR("Error in %s : strategy %s. Tuning Curve could not be loaded for %s %s", "TColTransf::InitConvert",
                 name_.c_str(), r.book.c_str(), r.ink.c_str());
      else
        KM_ERROR("Error in %s : strategy %s. Dgc file %s could not be loaded", "TColTransf::InitConvert", name_.c_str(),
                 r.file.c_str());
      return false;
    }
    curves_.push_back(std::move(c));
    // A curve whose ink names no output channel must still load, but applies nowhere.
    const int ch = FindName(outputNames_, r.ink);
    if (ch < 0) continue;
    // Only DGS curves count as a channel's own, so a channel with only tuning curves still gets
    // the general curve.
    if (!r.tuning) hasOwn[static_cast<std::size_t>(ch)] = true;
    channelCurves_[static_cast<std::size_t>(ch)].push_back(&curves_.back());
  }
  // The general curve is read last, once hasOwn knows which channels have their own.
  if (!general.empty()) {
    TToneCurve c;
    if (!ReadCurve(folders, general, c)) {
      KM_ERROR("Error in %s : strategy %s. Dgc file %s could not be loaded", "TColTransf::InitConvert", name_.c_str(),
               general.c_str());
      return false;
    }
    curves_.push_back(std::move(c));
    // The general curve serves the channels without their own, before any tuning.
    for (std::size_t ch = 0; ch < outputNames_.size(); ++ch)
      if (!hasOwn[ch]) channelCurves_[ch].insert(channelCurves_[ch].begin(), &curves_.back());
  }
  return true;
}

// Only destinations with device values are affected. Each channel is clamped to 0..1, then passed
// through its curves in list order. y must hold outputNames_.size() values.
void TColTransf::ApplyCurves(double* y) const {
  if (!dst_->HasDeviceValues()) return;
  for (std::size_t c = 0; c < outputNames_.size(); ++c) {
    y[c] = std::clamp(y[c], 0.0, 1.0);
    if (c < channelCurves_.size())
      for (const TToneCurve* curve : channelCurves_[c]) y[c] = ApplyToneCurve(*curve, y[c]);
  }
}

// Both init paths call this last, because curves are assigned by the final output names. A curve
// failure sets failed_, which the caller turns into -1.
void TColTransf::Finish(const TProcLinkFac& links) {
  if (!LoadCurves(links.ColtrfrmFolders())) failed_ = true;
  log_ = false;
  // Logging is on when KM_LOG_COLTRANSF is non-empty and not "0".
  if (auto env = platform::GetSetting("KM_LOG_COLTRANSF"); env && !env->empty() && *env != "0") {
    log_ = true;
    const auto& cmn = links.CmnFolders();
    // The log folder "coltrfrmlog" sits in the parent of the first common folder. Without common
    // folders, lines are collected but never written.
    if (!cmn.empty()) logFolder_ = platform::JoinPath(std::filesystem::path(cmn.front()).parent_path().string(), "coltrfrmlog");
  }
  logLines_.clear();
  running_ = false;
}

// ---- Conversion

int TColTransf::Convert(const double* in, double* out, int count) {
  // in holds count rows of NrInputs() tints, and out holds count rows of outputNames_.size()
  // values. Returns 0 or -1.
  if (count <= 0) {
    KM_ERROR("Number Of Samples to convert = 0");
    return -1;
  }
  if (!dst_ || inputs_.empty()) {
    KM_ERROR("Error in %s : strategy %s. The strategy is not prepared", "TColTransf::Convert", name_.c_str());
    return -1;
  }
  // Timing starts at the first Convert after init or EndConvert, so several batches add up until
  // EndConvert.
  if (!running_) {
    running_ = true;
    start_ = std::chrono::steady_clock::now();
  }
  const auto ni = inputs_.size(), no = outputNames_.size(), nd = static_cast<std::size_t>(dst_->Channels());
  std::vector<double> srcVals, linkOut(nd), part(no), tints(ni);
  try {
    if (src_) srcVals.resize(static_cast<std::size_t>(src_->Channels()));
    // Spot runs without an overprint model build any missing ramps on the first call.
    for (auto& inp : inputs_)
      if (!src_ && !overprint_ && !inp.rampBuilt && !BuildRamp(inp)) return -1;
  } catch (const std::bad_alloc&) {
    KM_ERROR("Error in %s : strategy %s. Unable to allocate for %d samples.", "TColTransf::Convert", name_.c_str(), count);
    return -1;
  }
  TProcLinkMulBlender blend;
  for (int s = 0; s < count; ++s) {
    const double* x = in + static_cast<std::size_t>(s) * ni;
    double* y = out + static_cast<std::size_t>(s) * no;
    std::fill(y, y + no, 0.0);
    for (std::size_t i = 0; i < ni; ++i) {
      const Input& inp = inputs_[i];
      // Each tint is clamped to 0..1, then passed through the ink's tone curve when it has a
      // modification.
      const double v = std::clamp(x[i], 0.0, 1.0);
      tints[i] = inp.mod ? ApplyToneCurve(inp.mod->tone, v) : v;
    }
    std::vector<bool> done(ni, false);
    // For a process source, inks read through the link are gathered into one source sample. A
    // single conversion writes the first nd outputs, and the other inks take the ramp path below.
    if (src_) {
      std::fill(srcVals.begin(), srcVals.end(), 0.0);
      bool anyLink = false;
      for (std::size_t i = 0; i < ni; ++i) {
        const Input& inp = inputs_[i];
        if (inp.option == TInkOption::OutputProfile || inp.option == TInkOption::DestinationProfile) {
          srcVals[static_cast<std::size_t>(inp.srcChannel)] = tints[i];
          anyLink = true;
          done[i] = true;
        }
      }
      if (link_ && anyLink) {
        if (!link_->Convert(srcVals.data(), linkOut.data())) return -1;
        std::copy(linkOut.begin(), linkOut.end(), y);
      }
    } else if (overprint_) {
      // The inks printed together, their overprints predicted, then rendered as one color.
      std::vector<double> cov(tints.begin(), tints.end());
      // Kept and unproofed inks get zero coverage and follow the per-ink path below; all the
      // others are covered by the predicted color.
      for (std::size_t i = 0; i < ni; ++i) {
        const auto o = inputs_[i].option;
        if (o == TInkOption::KeepInOutput || o == TInkOption::DoNotProof) cov[i] = 0.0;
        else done[i] = true;
      }
      double xyz[3];
      if (!overprint_->Predict(cov.data(), xyz)) return -1;
      Input whole;
      // A throwaway input with OutputProfile makes RenderColor use buildLink_ with the strategy's
      // intent.
      whole.option = TInkOption::OutputProfile;
      std::vector<double> o(no);
      if (!RenderColor(whole, xyz, overprintPaper_, o)) return -1;
      std::copy(o.begin(), o.end(), y);
    }
    for (std::size_t i = 0; i < ni; ++i) {
      if (done[i]) continue;
      const Input& inp = inputs_[i];
      const double v = tints[i];
      if (inp.option == TInkOption::KeepInOutput) {
        // A kept ink overwrites its channel rather than blending.
        y[inp.keepChannel] = v;
        continue;
      }
      // A zero tint or a missing ramp adds nothing.
      if (v <= 0.0 || inp.ramp.empty()) continue;
      const double pos = v * kRampSteps;
      // v = 0.37 gives pos 7.4, so k = 7 and f = 0.4 between rows 7 and 8. v = 1 gives k = 19 and
      // f = 1, which is row 20.
      const int k = std::min(static_cast<int>(pos), kRampSteps - 1);
      const double f = pos - k;
      const auto& a = inp.ramp[static_cast<std::size_t>(k)];
      const auto& b = inp.ramp[static_cast<std::size_t>(k + 1)];
      for (std::size_t c = 0; c < no; ++c) part[c] = a[c] + f * (b[c] - a[c]);
      // With device values each ink's part is blended into the running output. Otherwise the first
      // nd values are copied, so a later ink replaces an earlier one.
      if (dst_->HasDeviceValues()) blend.Blend(y, part.data(), y, static_cast<int>(no));
      else std::copy(part.begin(), part.begin() + static_cast<long>(nd), y);
    }
    if (dst_->HasDeviceValues()) {
      // Limits and then curves apply to the final combined sample, with the parameters of the
      // run's kind.
      dst_->ApplyLimits(y, (src_ ? processPar_ : specialPar_).InvOptions(false, static_cast<int>(nd)));
      ApplyCurves(y);
    }
    // At most 100000 sample lines are kept for the log.
    if (log_ && logLines_.size() < 100000) {
      std::string line;
      for (std::size_t i = 0; i < ni; ++i) line += km::Format("%s%.4f", i ? " " : "", x[i]);
      line += " ->";
      for (std::size_t c = 0; c < no; ++c) line += km::Format(" %.4f", y[c]);
      logLines_.push_back(std::move(line));
    }
  }
  return 0;
}

void TColTransf::EndConvert() {
  // The time runs from the first Convert; without one, 0 seconds is reported.
  if (running_) seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  else seconds_ = 0.0;
  running_ = false;
  KM_INFO("Color Strategy Conversion took %7.2lf seconds", seconds_);
  if (log_ && !logFolder_.empty()) {
    platform::MakeDirectories(logFolder_);
    // The strategy name is escaped before it becomes part of a file name.
    logFile_ = platform::JoinPath(logFolder_, "log_" + km::EscapeName(name_, km::kReservedFile) + ".txt");
    std::string text = km::Format("Color Strategy %s (%s): %s -> %s\n", name_.c_str(), Kind().c_str(),
                                  src_ ? src_->Name().c_str() : "inks", dst_ ? dst_->Name().c_str() : "");
    for (const auto& l : logLines_) text += l + "\n";
    text += km::Format("Color Strategy Conversion took %7.2lf seconds\n", seconds_);
    std::string why;
    // A log that cannot be written only raises a warning; the conversion result stands.
    if (!km::WriteFileAtomically(logFile_, text, &why))
      KM_WARNING("TColTransf::EndConvert: the conversion log %s cannot be written (%s)", logFile_.c_str(), why.c_str());
  }
  // Lines are cleared even when not written, so the next run's log starts empty.
  logLines_.clear();
}

}  // namespace cms
