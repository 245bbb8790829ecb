// Ink color services over the engine: tristimulus weights of any loaded
// illuminant and observer, and every process of the factory.
#include <algorithm>
#include <map>
#include <mutex>

#include "CMS/InkColor.h"
#include "CMS/ProcFac.h"
#include "CMS/ProcLinkFac.h"
#include "KernelCMS/ColorimetryEngine.h"
#include "KernelCMS/LabSpace.h"
#include "KernelCMS/Tristimulus.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace {

using kcms::TColorimetryEngine;
using kcms::TIlluminantRef;
using kcms::TLabSpace;
using kcms::TObserver;
using kcms::TTriple;
using kcms::TTristimulusWeights;

bool Is(std::string_view a, std::string_view b) { return km::EqualsNoCase(a, b); }

// The four connection spaces, matched ignoring case, are handled by this class itself rather than
// looked up in the process factory.
bool IsConnection(std::string_view p) { return Is(p, "spec") || Is(p, "lab") || Is(p, "xyz") || Is(p, "lab_wp"); }

// Puts engine colorimetry and factory processes in front of InkBasicColorServices(), which answers
// when the engine or the factory is missing.
class EngineServices final : public IInkColorServices {
 public:
  // Either pointer may be null; each method then falls back to basic_ or fails.
  EngineServices(std::shared_ptr<TColorimetryEngine> c, std::shared_ptr<cms::TProcFac> p)
      : colorimetry_(std::move(c)), processes_(std::move(p)), basic_(InkBasicColorServices()) {}

  bool ToSpectrum(const TColorRecord& r, std::vector<double>& spectrum) const override {
    // Basic services get the first try, so a record they can turn into a spectrum never reaches
    // the factory.
    if (basic_->ToSpectrum(r, spectrum)) return true;
    if (IsConnection(r.process) || !processes_) return false;
    auto proc = Proc(r.process);
    // Only spectral factory processes qualify, and only when the record holds exactly one value
    // per channel of the process.
    if (!proc || !proc->IsSpectral() || static_cast<int>(r.values.size()) != proc->Channels()) return false;
    // The output is resized to kSpectralBands zeros before the process writes into it.
    spectrum.assign(kSpectralBands, 0.0);
    return proc->ToSpectrum(r.values.data(), spectrum.data());
  }

  // Weights for an illuminant and observer, built once.
  const TTristimulusWeights* Weights(std::string_view illuminant, std::string_view observer) const {
    // Returns nullptr until the engine has been started, so no weights are cached before then.
    if (!colorimetry_ || !colorimetry_->Started()) return nullptr;
    // Only the illuminant is lowercased: "D50" and "d50" share an entry, while observers differing
    // in case get separate ones.
    std::string key = km::ToLowerAscii(illuminant) + "|" + std::string(observer);
    // The lock is held through construction so two threads never build the same weights twice.
    std::lock_guard<std::mutex> g(mu_);
    auto it = weights_.find(key);
    if (it != weights_.end()) return it->second.get();
    TIlluminantRef ill = colorimetry_->Illuminants()->Find(illuminant);
    TObserver obs{observer};
    // Failures are not cached, so a bad pair is looked up again on every call.
    if (!ill || obs.Status() != 0) return nullptr;
    auto w = std::make_unique<TTristimulusWeights>(*ill, obs);
    if (w->Status() != 0) return nullptr;
    illuminants_.push_back(ill);  // the weights refer to it
    // The map owns the weights and never erases them, so the returned pointer stays valid for the
    // object's lifetime.
    return (weights_[key] = std::move(w)).get();
  }

  bool White(std::string_view illuminant, std::string_view observer, TTriple& white) const {
    const TTristimulusWeights* w = Weights(illuminant, observer);
    // False when there are no weights or WhitePoint reports a nonzero status.
    return w && w->WhitePoint(white) == 0;
  }

  bool ToXYZ(const TColorRecord& r, std::string_view illuminant, std::string_view observer,
             double xyz[3]) const override {
    // Without an engine, basic services answer for every process.
    if (!colorimetry_) return basic_->ToXYZ(r, illuminant, observer, xyz);
    std::vector<double> spec;
    // A "spec" record's values are its spectrum; other non-connection records go through
    // ToSpectrum, and any record it converts is integrated from that spectrum.
    if (Is(r.process, "spec") || (!IsConnection(r.process) && ToSpectrum(r, spec))) {
      // spec is empty here only for "spec" records, because ToSpectrum fills it for the others.
      if (spec.empty()) spec = r.values;
      const TTristimulusWeights* w = Weights(illuminant, observer);
      if (!w) {
        std::string il(illuminant), ob(observer);
        KM_ERROR("InkColor : no weights for illuminant %s and observer %s", il.c_str(), ob.c_str());
        return false;
      }
      if (spec.size() != static_cast<std::size_t>(kSpectralBands)) return false;
      TTriple t = w->XYZOfGrid(spec.data());
      std::copy(t.begin(), t.end(), xyz);
      return true;
    }
    // The XYZ, Lab and lab_wp records need three values; any extra values are ignored.
    if (r.values.size() < 3) return false;
    if (Is(r.process, "xyz")) {
      std::copy_n(r.values.begin(), 3, xyz);
      return true;
    }
    TTriple white;
    if (!White(illuminant, observer, white)) return false;
    // Both Lab spaces are decoded against the white of the requested illuminant and observer.
    if (Is(r.process, "lab") || Is(r.process, "lab_wp")) {
      TTriple t;
      if (TLabSpace(white).LabToXYZ({r.values[0], r.values[1], r.values[2]}, t) != 0) return false;
      std::copy(t.begin(), t.end(), xyz);
      return true;
    }
    auto proc = Proc(r.process);
    if (!proc || static_cast<int>(r.values.size()) != proc->Channels()) return false;
    double pxyz[3], pw[3];
    if (!proc->ToXYZ(r.values.data(), pxyz)) return false;
    // The process's XYZ is relative to its own connection white, so it is adapted to the white of
    // the conditions.
    proc->ConnectionWhite(pw);
    cms::AdaptXYZ(pxyz, pw, white.data(), xyz);
    return true;
  }

  bool ToLab(const TColorRecord& r, std::string_view illuminant, std::string_view observer,
             double lab[3]) const override {
    if (!colorimetry_) return basic_->ToLab(r, illuminant, observer, lab);
    // Lab records are returned as stored, with no change of white.
    if ((Is(r.process, "lab") || Is(r.process, "lab_wp")) && r.values.size() >= 3) {
      std::copy_n(r.values.begin(), 3, lab);
      return true;
    }
    double xyz[3];
    TTriple white, t;
    // Every other record goes through XYZ and is then encoded against the same white.
    if (!ToXYZ(r, illuminant, observer, xyz) || !White(illuminant, observer, white)) return false;
    if (TLabSpace(white).XYZToLab({xyz[0], xyz[1], xyz[2]}, t) != 0) return false;
    std::copy(t.begin(), t.end(), lab);
    return true;
  }

  cms::TProcPtr Proc(std::string_view name) const {
    // mu_ is not recursive, so Link, which already holds it, calls processes_ directly instead of
    // calling this.
    if (!processes_) return nullptr;
    std::string n(name);
    std::lock_guard<std::mutex> g(mu_);
    // Exists is checked first so that an unknown name yields nullptr.
    if (!processes_->Exists(n)) return nullptr;
    return processes_->Find(n);
  }

  bool HasProcess(std::string_view p) const override {
    if (IsConnection(p)) return true;
    if (Proc(p)) return true;
    // Basic services are consulted only when there is no factory at all.
    return !processes_ && basic_->HasProcess(p);
  }
  int ChannelCount(std::string_view p) const override {
    // A spectrum has kSpectralBands channels, and the other connection spaces have three.
    if (Is(p, "spec")) return kSpectralBands;
    if (IsConnection(p)) return 3;
    auto proc = Proc(p);
    // An unknown process falls back to basic services even when a factory exists.
    return proc ? proc->Channels() : basic_->ChannelCount(p);
  }
  void ValueRange(std::string_view p, double& lo, double& hi) const override {
    lo = 0.0;
    hi = 1.0;
    // Connection spaces, including "spec", range from 0 to 100, and processes from 0 to 1.
    if (IsConnection(p)) hi = 100.0;
  }
  // Device processes reproduce the ink relative to their own media white,
  // except under the absolute intent; "lab_wp" is CIELAB relative to the paper.
  bool SeparatesFromLab(std::string_view p, int intent) const override {
    if (Is(p, "lab_wp")) return true;
    // The other connection spaces never separate from Lab, and neither does any process under the
    // absolute intent.
    if (IsConnection(p) || Intent(intent) == cms::kCMatchAbsolute) return false;
    auto proc = Proc(p);
    return proc && proc->HasDeviceValues();
  }

  bool FromXYZ(std::string_view p, const double xyz[3], std::string_view illuminant, std::string_view observer,
               int intent, bool gamutCorrection, std::vector<double>& values, double& gamutDistance) const override {
    return Separate(p, false, xyz, illuminant, observer, intent, gamutCorrection, values, gamutDistance);
  }

  bool FromLabMWP(std::string_view p, const double lab[3], std::string_view illuminant, std::string_view observer,
                  int intent, bool gamutCorrection, std::vector<double>& values,
                  double& gamutDistance) const override {
    return Separate(p, true, lab, illuminant, observer, intent, gamutCorrection, values, gamutDistance);
  }

 private:
  // Engine intent of an ink's intent: 0 and 1 as the interface numbers them.
  static int Intent(int intent) {
    if (intent == 0) return cms::kCMatchPerceptual;
    if (intent == 1) return cms::kCMatchRelative;
    return intent;
  }

  // XYZ (or CIELAB relative to the media white) under the illuminant and
  // observer into a process, through a link of the engine: the intent, the
  // conditions and, with `correction`, the gamut mapping of the intent.
  bool Separate(std::string_view p, bool fromLab, const double in[3], std::string_view illuminant,
                std::string_view observer, int intent, bool correction, std::vector<double>& values,
                double& gamutDistance) const {
    // Cleared up front so that paths which never measure a distance report 0.
    gamutDistance = 0.0;
    if (!processes_ || !colorimetry_) {
      if (fromLab) return basic_->FromLabMWP(p, in, illuminant, observer, intent, correction, values, gamutDistance);
      return basic_->FromXYZ(p, in, illuminant, observer, intent, correction, values, gamutDistance);
    }
    // "spec" is excluded here and so goes through a link like any device process.
    if (IsConnection(p) && !Is(p, "spec")) {
      // The connection spaces themselves: relative to the white of the conditions.
      if (fromLab && Is(p, "lab_wp")) {
        values.assign(in, in + 3);
        return true;
      }
      TTriple white, t;
      if (!White(illuminant, observer, white)) return false;
      TTriple xyz{in[0], in[1], in[2]};
      // With Lab input, xyz is replaced by the decoded value; otherwise it keeps the input.
      if (fromLab && TLabSpace(white).LabToXYZ({in[0], in[1], in[2]}, xyz) != 0) return false;
      if (Is(p, "xyz")) {
        values.assign(xyz.begin(), xyz.end());
        return true;
      }
      // "lab" targets, and "lab_wp" targets given XYZ input, get Lab relative to the white of the
      // conditions.
      if (TLabSpace(white).XYZToLab(xyz, t) != 0) return false;
      values.assign(t.begin(), t.end());
      return true;
    }
    cms::TProcLinkPtr link = Link(p, fromLab, illuminant, observer, Intent(intent), correction);
    if (!link) return false;
    // The output has one value per output channel of the link; a negative count yields an empty
    // vector.
    values.assign(static_cast<std::size_t>(std::max(link->OutChannels(), 0)), 0.0);
    return link->Convert(in, values.data(), &gamutDistance);
  }

  cms::TProcLinkPtr Link(std::string_view p, bool fromLab, std::string_view illuminant, std::string_view observer,
                         int intent, bool correction) const {
    // Every argument that changes the link is part of the key, so links differing only in intent
    // or correction are cached apart.
    const std::string key = km::ToLowerAscii(p) + "|" + (fromLab ? "lab" : "xyz") + "|" +
                            km::ToLowerAscii(illuminant) + "|" + std::string(observer) + "|" +
                            std::to_string(intent) + "|" + (correction ? "1" : "0");
    std::lock_guard<std::mutex> g(mu_);
    if (auto it = links_.find(key); it != links_.end()) return it->second;
    std::string ill(illuminant), dstName(p);
    // An unknown destination is logged, and nothing is cached for it.
    if (!processes_->Exists(dstName)) {
      KM_ERROR("InkColor : process %s could not be made", dstName.c_str());
      return nullptr;
    }
    // The source is the factory's Lab or XYZ process for the illuminant's white, matching how
    // Separate's input is encoded.
    cms::TProcPtr src = fromLab ? processes_->GetLabWP(ill) : processes_->GetXYZWP(ill);
    cms::TProcPtr dst = processes_->Find(dstName);
    if (!src || !dst) return nullptr;
    cms::TProcLinkPar par;
    par.cmatch = intent;
    par.illum = ill;
    par.observer = std::string(observer);
    if (!correction) {
      // Without the correction the destination's plain inverse answers.
      par.gamutMapping = "None";
      par.useB2A = 0;
    }
    // The link factory is built on the first link and reused afterwards.
    if (!linkFac_) linkFac_ = std::make_unique<cms::TProcLinkFac>(processes_, processes_->Context().cmnFolders,
                                                                   std::vector<std::string>{});
    cms::TProcLinkPtr link = linkFac_->Open(src, dst, par);
    // Failed opens are not cached, so they are retried on the next call.
    if (link) links_[key] = link;
    return link;
  }

  std::shared_ptr<TColorimetryEngine> colorimetry_;
  std::shared_ptr<cms::TProcFac> processes_;
  std::shared_ptr<IInkColorServices> basic_;
  // Guards all the mutable caches and every factory lookup made by this class.
  mutable std::mutex mu_;
  mutable std::map<std::string, std::unique_ptr<TTristimulusWeights>> weights_;
  // Keeps the illuminants alive for as long as the weights built on them.
  mutable std::vector<TIlluminantRef> illuminants_;
  mutable std::unique_ptr<cms::TProcLinkFac> linkFac_;
  mutable std::map<std::string, cms::TProcLinkPtr> links_;
};

}  // namespace

// Either argument may be null; the services then fall back to the basic ones as described above.
std::shared_ptr<IInkColorServices> InkEngineColorServices(std::shared_ptr<kcms::TColorimetryEngine> colorimetry,
                                                          std::shared_ptr<cms::TProcFac> processes) {
  return std::make_shared<EngineServices>(std::move(colorimetry), std::move(processes));
}
