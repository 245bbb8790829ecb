#include "CMS/CMSEngine.h"

#include <map>
#include <memory>

#include "KernelCMS/Tristimulus.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace cms {

using kcms::TIlluminantRef;
using kcms::TObserver;
using kcms::TTriple;
using kcms::TTristimulusWeights;

int TCMSEngine::Start(const std::string& root) {
  Stop();
  KM_INFO("Loading CMS Database on %s:", root.c_str());
  if (colorimetry_.Start(root) != 0) return -1;
  fac_ = StartProcesses(root);
  if (!fac_) return -1;
  // Illuminant whites and spectral processes come from the colorimetry; the
  // tristimulus weights of an illuminant are made once.
  auto ills = colorimetry_.Illuminants();
  const TObserver observer = colorimetry_.DefaultObserver();
  struct Weights {
    TIlluminantRef illuminant;  // the weights refer to it
    std::shared_ptr<TTristimulusWeights> weights;
  };
  auto cache = std::make_shared<std::map<std::string, Weights>>();
  auto weightsOf = [ills, observer, cache](const std::string& name) -> std::shared_ptr<TTristimulusWeights> {
    auto it = cache->find(name);
    if (it != cache->end()) return it->second.weights;
    TIlluminantRef ill;
    for (std::size_t i = 0; ills && i < ills->Count() && !ill; ++i)
      if (km::EqualsNoCase(ills->At(i)->Name(), name)) ill = ills->At(i);
    if (!ill) return nullptr;
    auto w = std::make_shared<TTristimulusWeights>(*ill, observer);
    if (w->Status() != 0) return nullptr;
    (*cache)[name] = {ill, w};
    return w;
  };
  fac_->SetColorimetry(
      [weightsOf](const std::string& name, double white[3]) {
        auto w = weightsOf(name);
        TTriple t;
        if (!w || w->WhitePoint(t) != 0) return false;
        for (int i = 0; i < 3; ++i) white[i] = t[static_cast<std::size_t>(i)];
        return true;
      },
      [weightsOf](const double* refl, const std::string& name, double xyz[3]) {
        auto w = weightsOf(name);
        if (!w) return false;
        const TTriple t = w->XYZOfGrid(refl);
        for (int i = 0; i < 3; ++i) xyz[i] = t[static_cast<std::size_t>(i)];
        return true;
      });
  KM_INFO("CMS Database Loaded.");
  return 0;
}

void TCMSEngine::Stop() {
  if (fac_) StopProcesses(fac_);
  colorimetry_.Stop();
}

}  // namespace cms
