// The colorimetry part of the color engine's start: the illuminants of the data
// tree (r/cmn, then w/cmn), the default illuminant, observer and geometry, and the
// default white.
#pragma once

#include <memory>
#include <string>

#include "KernelCMS/Illuminant.h"
#include "KernelCMS/MeasGeom.h"
#include "KernelCMS/Observer.h"
#include "KernelCMS/Spectrum.h"

namespace kcms {

inline constexpr const char* kDefaultObserverName = "2 degree";
inline constexpr const char* kDefaultGeometryName = "Ill 45, Obs 0";

class TColorimetryEngine {
 public:
  TColorimetryEngine() = default;
  TColorimetryEngine(const TColorimetryEngine&) = delete;
  TColorimetryEngine& operator=(const TColorimetryEngine&) = delete;
  ~TColorimetryEngine() { Stop(); }

  // Loads the illuminants of `dataTreeRoot` (the folder holding r/ and w/) and sets
  // the defaults. 0, or -1 with the messages logged and nothing kept.
  int Start(const std::string& dataTreeRoot);
  // Releases the illuminants; harmless when not started.
  void Stop();
  bool Started() const { return started_; }

  const std::shared_ptr<TIlluminantFactory>& Illuminants() const { return factory_; }
  const TIlluminantRef& DefaultIlluminant() const { return illuminant_; }
  const TObserver& DefaultObserver() const { return observer_; }
  const TMeasGeom& DefaultGeometry() const { return geometry_; }
  const TTriple& DefaultWhite() const { return white_; }

 private:
  std::shared_ptr<TIlluminantFactory> factory_;
  TIlluminantRef illuminant_;
  TObserver observer_;
  TMeasGeom geometry_;
  TTriple white_{0, 0, 0};
  bool started_ = false;
};

}  // namespace kcms
