/*
 * Starts the color engine over a data tree: colorimetry first, then the process factory, which
 * gets a lookup that makes tristimulus weights for an illuminant name and observer and caches them
 * under a mutex. Start calls Stop first, so a restart drops the earlier state.
 */
#include "CMS/CMSEngine.h"

#include <map>
#include <memory>
#include <mutex>

#include "KernelCMS/Tristimulus.h"
#include "REUSE/message.h"
#include "REUSE/names.h"

namespace cms {

using kcms::TIlluminantRef;
using kcms::TObserver;

int TCMSEngine::Start(const std::string& root) {
  Stop();
  KM_INFO("Loading CMS Database on %s:", root.c_str());
  if (colorimetry_.Start(root) != 0) return -1;
  fac_ = StartProcesses(root);
  if (!fac_) return -1;
  // Illuminant whites and spectral processes come from the colorimetry; the
  // tristimulus weights of an illuminant and observer are made once.
  auto ills = colorimetry_.Illuminants();
  struct Cache {
    std::mutex mu;
    std::map<std::string, TSpectralWeightsPtr> weights;
  };
  auto cache = std::make_shared<Cache>();
  fac_->SetColorimetry([ills, cache](const std::string& name, const std::string& observer) -> TSpectralWeightsPtr {
    const TObserver obs{observer};
    if (obs.Status() != 0 || !ills) return nullptr;
    // "D50" with "2 degree" keys as "d50|2 degree", so names differing only in case share one
    // entry; the observer text keeps its case.
    const std::string key = km::ToLowerAscii(name) + "|" + observer;
    std::lock_guard<std::mutex> lock(cache->mu);
    if (auto it = cache->weights.find(key); it != cache->weights.end()) return it->second;
    TIlluminantRef ill;
    for (std::size_t i = 0; i < ills->Count() && !ill; ++i)
      if (km::EqualsNoCase(ills->At(i)->Name(), name)) ill = ills->At(i);
    // Misses and invalid weights return null uncached, so each later call tries again.
    if (!ill) return nullptr;
    auto w = std::make_shared<const TSpectralWeights>(ill, obs);
    if (!w->Valid()) return nullptr;
    return cache->weights[key] = w;
  });
  KM_INFO("CMS Database Loaded.");
  return 0;
}

void TCMSEngine::Stop() {
  if (fac_) StopProcesses(fac_);
  colorimetry_.Stop();
}

}  // namespace cms
