/*
 * Runs the host plug-in object's life cycle. The constructor registers every wanted host suite,
 * acquires them and sets up the module folder and language. It then loads catalogs, publishes the
 * module's suites and creates a document-closed notifier, and finally releases every suite again.
 * Each step after acquisition runs only while the previous one left startupError_ at zero.
 * ApplicationStarted installs fatal reporters and initialises the XML parser once;
 * ApplicationShutdown reverses that, clears caches and sets the shared shutDown flag. The
 * destructor tears down what start-up created.
 */
#include "host/VoskPlugin.h"

#include <cstring>
#include <string>

#include <xercesc/util/PlatformUtils.hpp>

#include "REUSE/message.h"
#include "host/Module.h"
#include "host/internal/DocumentTracker.h"
#include "host/internal/ModuleState.h"
#include "host/internal/Publisher.h"
#include "host/internal/ServiceClient.h"
#include "platform/platform.h"

namespace host {

namespace {

// The channel-mapping component forgets a closed document's mapping.
class ChannelMapDocumentClosed : public HostNotifier {
 public:
  // Registered under the name and the host's document-closed notifier type given here, the same
  // pattern the tracker's notifiers use.
  explicit ChannelMapDocumentClosed(HostPlugin* plugin)
      : HostNotifier(plugin, "ZezIDocClosed", "AI Document Closed Notifier") {}
  void Notify(PINotifierMessage*) override {}
};

// Host suites of the plug-in object, then those of the graphics kernel and of
// the channel-mapping component, all acquired per message.
constexpr std::pair<const char*, int32_t> kPluginSuites[] = {
    {kPIPanelSuite, 4},
    {kPIPanelFlyoutMenuSuite, 2},
    {kPIContextSuite, 10},
    {kPIFoldersSuite, kPIFoldersSuiteVersion},
    {kPIRuntimeSuite, kPIRuntimeSuiteVersion},
    {kPIMenuSuite, 11},
    {kPIArtboardSuite, 4},
    {kPIDocumentSuite, kPIDocumentSuiteVersion},
    {kPIPreferencesSuite, kPIPreferencesSuiteVersion},
    {kPIBasicSuite, kPIBasicSuiteVersion},
    {kPIBlocksSuite, kPIBlocksSuiteVersion},
    {kPISuitesSuite, kPISuitesSuiteVersion},
    {kPIURLSuite, 3},
    {kPIActionManagerSuite, kPIActionManagerSuiteVersion},
    {kPIOverrideColorConversionSuite, kPIOverrideColorConversionSuiteVersion},
    {kPIShapeConstructionSuite, 8},
};
constexpr std::pair<const char*, int32_t> kGraphicsKernelSuites[] = {
    {kPILayerSuite, kPILayerSuiteVersion},
    {kPICustomColorSuite, kPICustomColorSuiteVersion},
    {kPISwatchListSuite, kPISwatchListSuiteVersion},
    {kPIDictionarySuite, kPIDictionarySuiteVersion},
    {kPIArraySuite, kPIArraySuiteVersion},
    {kPIEntrySuite, kPIEntrySuiteVersion},
    {kPIColorConversionSuite, kPIColorConversionSuiteVersion},
    {kPIUndoSuite, kPIUndoSuiteVersion},
};
// The document suite is listed here as well as in kPluginSuites, so Want receives it twice.
constexpr std::pair<const char*, int32_t> kChannelMappingSuites[] = {
    {kPIDocumentSuite, kPIDocumentSuiteVersion},
};

}  // namespace

VoskPlugin::VoskPlugin(PIMessageData* message) : HostPlugin(message) {
  // Pairs are registered in array order: plug-in suites, then graphics kernel, then channel
  // mapping; nothing is acquired until AcquireAll.
  for (auto [name, version] : kPluginSuites) suites_.Want(name, version);
  for (auto [name, version] : kGraphicsKernelSuites) suites_.Want(name, version);
  for (auto [name, version] : kChannelMappingSuites) suites_.Want(name, version);
  // A non-zero result skips every later start-up step; only ReleaseAll below still runs.
  startupError_ = suites_.AcquireAll();
  if (startupError_ == 0) startupError_ = SetUpModuleFolderAndLanguage();
  if (startupError_ == 0) {
    LoadCatalog("voskkernel");
    LoadCatalog("rorero");
    LoadCatalog("tintora");
    PublishSuites();
    // The shared module state gets this plug-in's reference, copied from the base class field.
    State().pluginRef = pluginRef_;
    StartGraphicsKernel();
    // Created last and only when every earlier step succeeded, so a failed start-up leaves this
    // pointer null.
    documentClosedNotifier_ = std::make_unique<ChannelMapDocumentClosed>(this);
  }
  // No host suite stays acquired between messages, the start-up's included.
  suites_.ReleaseAll();
}

// Reporters are uninstalled first; resetting the tracker then runs its destructor, which hands the
// action-manager slots back to the host before the publishers go.
VoskPlugin::~VoskPlugin() {
  UninstallFatalReporters();
  tracker_.reset();
  publishers_.clear();
  documentClosedNotifier_.reset();
}

// Builds plugins-folder, separator, "Tintora", separator, kModuleName, ".plugin", adding the first
// separator only when the folder text lacks a trailing one. An empty folder text also gets one.
PIErr VoskPlugin::SetUpModuleFolderAndLanguage() {
  char folder[1024];
  if (PIErr err = PluginsFolderText(folder, sizeof folder); err != 0) return err;
  std::string path = folder;
  if (path.empty() || path.back() != platform::kPathSeparator) path += platform::kPathSeparator;
  path += "Tintora";
  path += platform::kPathSeparator;
  path += kModuleName;
  path += ".plugin";
  // The copy below includes the terminating NUL, so the path must be strictly shorter than
  // moduleFolder_; a path exactly its size fails with kPIBufferTooSmallErr.
  if (path.size() >= moduleFolder_.size()) return kPIBufferTooSmallErr;
  std::memcpy(moduleFolder_.data(), path.c_str(), path.size() + 1);

  auto& s = State();
  // The module folder and the locale path are both set to the same bundle path.
  s.moduleFolder = path;
  s.localePath = path;
  platform::SetSetting("LOCALE_PATH", path);
  platform::SetSetting("KMLANG", "English.lproj");
  platform::SetSetting("KMLANG", LanguageFolder(UserLocale(), platform::ActiveCodePage()));
  // The translate hook is installed before the first catalog load in start-up.
  InstallTranslateHook();
  LoadCatalog("genAI");
  return 0;
}

// The module's suites in their publication order; the graphics-object
// publisher brings the document tracker with it.
void VoskPlugin::PublishSuites() {
  // Each publisher is owned by publishers_ until the destructor clears the vector; the lambda
  // returns the new publisher's raw pointer.
  auto publish = [&](const char* name, int32_t api, int32_t internal, const char* block, std::vector<TNSlot> slots) {
    publishers_.push_back(std::make_unique<SuitePublisher>(this, name, api, internal, block, slots));
    return publishers_.back().get();
  };
  publish(kTNVoskSuite, kTNVoskSuiteVersion, 1, "VoskSuite", KernelSlots());
  publish(kTNVoskODLSuite, kTNVoskODLSuiteVersion, 2, "VoskODLSuite", ODLSlots());
  // Constructing the tracker sets the global tracker pointer and subscribes its notifiers and
  // timer, so it exists before the notifier suite is published.
  tracker_ = std::make_unique<DocumentTracker>(this);
  publish(kTNNotifierSuite, kTNNotifierSuiteVersion, 1, "AIODLXMPBlockSuite", NotifierSlots());
  publish(kTNServiceSuite, kTNServiceSuiteVersion, 1, "TintoraSuite", ServiceSlots());
  // Logins made through the service suite are ended at shut-down.
  RegisterServiceConnection(&service_client::BeginCount, [] { service_client::End(); });
  publish(kTNInkBookSuite, kTNInkBookSuiteVersion, 1, "TavoInkBookSuite", InkBookSlots());
  publish(kTNChannelMappingSuite, kTNChannelMappingSuiteVersion, 1, "ZezISuite", ChannelMappingSlots());
}

// The graphics kernel and its raster module have nothing to start yet.
void VoskPlugin::StartGraphicsKernel() {}

// Every exception is swallowed and the result is always 0. The shared xmlInitialised flag keeps
// Initialize from running twice, and is set only after Initialize returns.
PIErr VoskPlugin::ApplicationStarted() {
  try {
    auto& s = State();
    InkSuite();
    InstallFatalReporters();
    LoadCatalog("mapxsuite");
    if (!s.xmlInitialised) {
      try {
        // If Initialize throws, the flag stays false, so shutdown skips Terminate and a later call
        // would try again.
        xercesc::XMLPlatformUtils::Initialize("en_US");
        s.xmlInitialised = true;
      } catch (...) {
        KM_ERROR("The XML parser could not be initialised");
      }
    }
  } catch (...) {
  }
  return 0;
}

// Always returns 0, and shutDown ends up true even when a step throws, via the handler below.
PIErr VoskPlugin::ApplicationShutdown() {
  try {
    auto& s = State();
    ReleaseInkSuite();
    ClearInkBookLists();
    ClearServiceCaches();
    ResetColorEngine();
    if (s.xmlInitialised) {
      xercesc::XMLPlatformUtils::Terminate();
      s.xmlInitialised = false;
    }
    s.shutDown = true;
  } catch (...) {
    State().shutDown = true;
  }
  return 0;
}

}  // namespace host
