// The color engine's start and stop over a data tree: the colorimetry
// (illuminants, observer, defaults) and the processes.
#pragma once

#include <memory>
#include <string>

#include "CMS/ProcFac.h"
#include "KernelCMS/ColorimetryEngine.h"

namespace cms {

class TCMSEngine {
 public:
  TCMSEngine() = default;
  TCMSEngine(const TCMSEngine&) = delete;
  TCMSEngine& operator=(const TCMSEngine&) = delete;
  ~TCMSEngine() { Stop(); }

  // Logs "Loading CMS Database on %s:", the load steps and "CMS Database
  // Loaded."; 0, or -1 with the messages logged.
  int Start(const std::string& dataTreeRoot);
  void Stop();  // "Unloading Profiles..."
  bool Started() const { return fac_ != nullptr; }

  kcms::TColorimetryEngine& Colorimetry() { return colorimetry_; }
  const std::shared_ptr<TProcFac>& Processes() const { return fac_; }

 private:
  kcms::TColorimetryEngine colorimetry_;
  std::shared_ptr<TProcFac> fac_;
};

}  // namespace cms
