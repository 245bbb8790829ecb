// The plug-in object of VoskKernel: start-up, application start and shut-down.
#pragma once

#include <memory>
#include <vector>

#include "host/HostPlugin.h"

namespace host {

class DocumentTracker;
class SuitePublisher;

// Made for a host message; owns the document-closed notifier, the document tracker and the suite
// publishers, all created during start-up and released by the destructor.
class VoskPlugin : public HostPlugin {
 public:
  explicit VoskPlugin(PIMessageData* message);
  ~VoskPlugin() override;

  PIErr ApplicationStarted() override;
  PIErr ApplicationShutdown() override;

 private:
  PIErr SetUpModuleFolderAndLanguage();
  void PublishSuites();
  void StartGraphicsKernel();

  std::unique_ptr<HostNotifier> documentClosedNotifier_;
  std::unique_ptr<DocumentTracker> tracker_;
  // Kept in the order PublishSuites creates them.
  std::vector<std::unique_ptr<SuitePublisher>> publishers_;
};

}  // namespace host
