// Ink color services over the engine: tristimulus weights of any loaded
// illuminant and observer, and every process of the factory.
#include <algorithm>
#include <map>
#include <mutex>

#include "CMS/InkColor.h"
#include "CMS/ProcFac.h"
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

bool IsConnection(std::string_view p) { return Is(p, "spec") || Is(p, "lab") || Is(p, "xyz") || Is(p, "lab_wp"); }

class EngineServices final : public IInkColorServices {
 public:
  EngineServices(std::shared_ptr<TColorimetryEngine> c, std::shared_ptr<cms::TProcFac> p)
      : colorimetry_(std::move(c)), processes_(std::move(p)), basic_(InkBasicColorServices()) {}

  bool ToSpectrum(const TColorRecord& r, std::vector<double>& spectrum) const override {
    if (basic_->ToSpectrum(r, spectrum)) return true;
    if (IsConnection(r.process) || !processes_) return false;
    auto proc = Proc(r.process);
    if (!proc || !proc->IsSpectral() || static_cast<int>(r.values.size()) != proc->Channels()) return false;
    spectrum.assign(kSpectralBands, 0.0);
    return proc->ToSpectrum(r.values.data(), spectrum.data());
  }

  // Weights for an illuminant and observer, built once.
  const TTristimulusWeights* Weights(std::string_view illuminant, std::string_view observer) const {
    if (!colorimetry_ || !colorimetry_->Started()) return nullptr;
    std::string key = km::ToLowerAscii(illuminant) + "|" + std::string(observer);
    std::lock_guard<std::mutex> g(mu_);
    auto it = weights_.find(key);
    if (it != weights_.end()) return it->second.get();
    TIlluminantRef ill = colorimetry_->Illuminants()->Find(illuminant);
    TObserver obs{observer};
    if (!ill || obs.Status() != 0) return nullptr;
    auto w = std::make_unique<TTristimulusWeights>(*ill, obs);
    if (w->Status() != 0) return nullptr;
    illuminants_.push_back(ill);  // the weights refer to it
    return (weights_[key] = std::move(w)).get();
  }

  bool White(std::string_view illuminant, std::string_view observer, TTriple& white) const {
    const TTristimulusWeights* w = Weights(illuminant, observer);
    return w && w->WhitePoint(white) == 0;
  }

  bool ToXYZ(const TColorRecord& r, std::string_view illuminant, std::string_view observer,
             double xyz[3]) const override {
    if (!colorimetry_) return basic_->ToXYZ(r, illuminant, observer, xyz);
    std::vector<double> spec;
    if (Is(r.process, "spec") || (!IsConnection(r.process) && ToSpectrum(r, spec))) {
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
    if (r.values.size() < 3) return false;
    if (Is(r.process, "xyz")) {
      std::copy_n(r.values.begin(), 3, xyz);
      return true;
    }
    TTriple white;
    if (!White(illuminant, observer, white)) return false;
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
    proc->ConnectionWhite(pw);
    cms::AdaptXYZ(pxyz, pw, white.data(), xyz);
    return true;
  }

  bool ToLab(const TColorRecord& r, std::string_view illuminant, std::string_view observer,
             double lab[3]) const override {
    if (!colorimetry_) return basic_->ToLab(r, illuminant, observer, lab);
    if ((Is(r.process, "lab") || Is(r.process, "lab_wp")) && r.values.size() >= 3) {
      std::copy_n(r.values.begin(), 3, lab);
      return true;
    }
    double xyz[3];
    TTriple white, t;
    if (!ToXYZ(r, illuminant, observer, xyz) || !White(illuminant, observer, white)) return false;
    if (TLabSpace(white).XYZToLab({xyz[0], xyz[1], xyz[2]}, t) != 0) return false;
    std::copy(t.begin(), t.end(), lab);
    return true;
  }

  cms::TProcPtr Proc(std::string_view name) const {
    if (!processes_) return nullptr;
    std::string n(name);
    std::lock_guard<std::mutex> g(mu_);
    if (!processes_->Exists(n)) return nullptr;
    return processes_->Find(n);
  }

  bool HasProcess(std::string_view p) const override {
    if (IsConnection(p)) return true;
    if (Proc(p)) return true;
    return !processes_ && basic_->HasProcess(p);
  }
  int ChannelCount(std::string_view p) const override {
    if (Is(p, "spec")) return kSpectralBands;
    if (IsConnection(p)) return 3;
    auto proc = Proc(p);
    return proc ? proc->Channels() : basic_->ChannelCount(p);
  }
  void ValueRange(std::string_view p, double& lo, double& hi) const override {
    lo = 0.0;
    hi = 1.0;
    if (IsConnection(p)) hi = 100.0;
  }
  bool SeparatesFromLab(std::string_view) const override { return false; }

  bool FromXYZ(std::string_view p, const double xyz[3], std::string_view illuminant, std::string_view observer,
               int intent, bool gamutCorrection, std::vector<double>& values, double& gamutDistance) const override {
    (void)intent;
    (void)gamutCorrection;  // the processes' inversion keeps values inside the device range
    gamutDistance = 0.0;
    if (IsConnection(p) && !Is(p, "spec")) {
      if (Is(p, "xyz")) {
        values.assign(xyz, xyz + 3);
        return true;
      }
      TTriple white, t;
      if (!White(illuminant, observer, white) || TLabSpace(white).XYZToLab({xyz[0], xyz[1], xyz[2]}, t) != 0)
        return false;
      values.assign(t.begin(), t.end());
      return true;
    }
    auto proc = Proc(p);
    if (!proc) return processes_ ? false : basic_->FromXYZ(p, xyz, illuminant, observer, intent, gamutCorrection,
                                                            values, gamutDistance);
    TTriple white;
    if (!White(illuminant, observer, white)) return false;
    double pw[3], adapted[3];
    proc->ConnectionWhite(pw);
    cms::AdaptXYZ(xyz, white.data(), pw, adapted);
    values.assign(static_cast<std::size_t>(proc->Channels()), 0.0);
    return proc->FromXYZ(adapted, values.data(), gamutDistance);
  }

  bool FromLabMWP(std::string_view p, const double lab[3], std::string_view illuminant, std::string_view observer,
                  int intent, bool gamutCorrection, std::vector<double>& values,
                  double& gamutDistance) const override {
    TTriple white, t;
    if (!White(illuminant, observer, white) || TLabSpace(white).LabToXYZ({lab[0], lab[1], lab[2]}, t) != 0)
      return false;
    double xyz[3] = {t[0], t[1], t[2]};
    return FromXYZ(p, xyz, illuminant, observer, intent, gamutCorrection, values, gamutDistance);
  }

 private:
  std::shared_ptr<TColorimetryEngine> colorimetry_;
  std::shared_ptr<cms::TProcFac> processes_;
  std::shared_ptr<IInkColorServices> basic_;
  mutable std::mutex mu_;
  mutable std::map<std::string, std::unique_ptr<TTristimulusWeights>> weights_;
  mutable std::vector<TIlluminantRef> illuminants_;
};

}  // namespace

std::shared_ptr<IInkColorServices> InkEngineColorServices(std::shared_ptr<kcms::TColorimetryEngine> colorimetry,
                                                          std::shared_ptr<cms::TProcFac> processes) {
  return std::make_shared<EngineServices>(std::move(colorimetry), std::move(processes));
}
