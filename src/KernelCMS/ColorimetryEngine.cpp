/*
 * Sets up the colorimetry defaults. Start first clears earlier state through Stop, then loads
 * illuminants from r/cmn and then w/cmn into a new factory. It looks up the default illuminant,
 * builds the default observer and geometry, and derives the default white from tristimulus
 * weights. Any failure logs, drops the factory and illuminant, and returns -1. started_ is set
 * only after every step passes.
 */
#include "KernelCMS/ColorimetryEngine.h"

#include <new>

#include "KernelCMS/Tristimulus.h"
#include "REUSE/message.h"
#include "platform/platform.h"

namespace kcms {

int TColorimetryEngine::Start(const std::string& root) {
  Stop();
  KM_INFO("%s", "Loading Illuminants...");
  auto fail = [this](const char* what) {
    KM_ERROR("%s", "CMS data tree not compatible with current software");
    KM_ERROR("%s", what);
    factory_.reset();
    illuminant_.reset();
    return -1;
  };
  try {
    factory_ = std::make_shared<TIlluminantFactory>();
    // Find returns the first match in list order, so an r/cmn illuminant wins over a w/cmn one
    // with the same name.
    factory_->LoadFolder(platform::JoinPath(platform::JoinPath(root, "r"), "cmn"));
    factory_->LoadFolder(platform::JoinPath(platform::JoinPath(root, "w"), "cmn"));
  } catch (const std::bad_alloc&) {
    return fail("Could not create illuminant.");
  }
  illuminant_ = factory_->Find(kDefaultIlluminantName);
  if (!illuminant_) return fail("Could not create illuminant.");
  observer_ = TObserver(std::string_view(kDefaultObserverName));
  if (observer_.Status() != kCmsOk) return fail("Could not create observer.");
  geometry_ = TMeasGeom(std::string_view(kDefaultGeometryName));
  if (geometry_.Status() != kCmsOk) return fail("Could not create geometry.");
  TTristimulusWeights w(*illuminant_, observer_);
  // The white comes from the default illuminant combined with the default observer.
  if (w.Status() != kCmsOk || w.WhitePoint(white_) != kCmsOk) return fail("Could not create illuminant.");
  started_ = true;
  return 0;
}

void TColorimetryEngine::Stop() {
  if (!started_) return;
  KM_INFO("%s", "Unloading Illuminants...");
  factory_.reset();
  illuminant_.reset();
  started_ = false;
}

}  // namespace kcms
