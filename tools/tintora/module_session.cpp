/*
 * Hosts the VoskKernel module inside an emulated application for the command line. The constructor
 * loads and starts the module. Suite hands out the module's suite tables, and Open and Save pass
 * documents through the host. Suite tables are acquired on first request and cached by name in
 * held_. The destructor releases each table with the version it was acquired at, then shuts down
 * the application and the host.
 */
#include "module_session.h"

#include <filesystem>

#include "platform/platform.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// The module and its plug-ins folder beside the program: ../lib/VoskKernel.so.
std::string LibFolder() { return (fs::path(platform::ExecutableFolder()).parent_path() / "lib").string(); }

}  // namespace

ModuleSession::ModuleSession(const Context& c) {
  // The setting is put in place before the host is built and the module loaded.
  platform::SetSetting("TINTORA_COMMON_DOCUMENTS", c.documents);
  hostemu::Options o;
  o.pluginsFolder = LibFolder();
  o.applicationFolder = o.pluginsFolder;
  o.echoAlerts = true;
  host_ = std::make_unique<hostemu::Host>(o);
  std::string error;
  if (!host_->LoadModule(platform::JoinPath(o.pluginsFolder, "VoskKernel.so"), &error))
    throw Failure("the VoskKernel module cannot be loaded: " + error);
  auto results = host_->Startup();
  // An empty result list or a nonzero first result counts as a failed start.
  if (results.empty() || results[0] != 0) throw Failure("the VoskKernel module did not start");
  host_->ApplicationStarted();
}

ModuleSession::~ModuleSession() {
  // Suites are released before ApplicationShutdown and Shutdown, while the host is still running.
  for (const auto& [name, held] : held_) host_->ReleaseSuite(name, held.first);
  host_->ApplicationShutdown();
  host_->Shutdown();
}

const TNSlot* ModuleSession::Suite(const char* name, int32_t version) {
  auto it = held_.find(name);
  // A cached table is returned whatever version is asked for now. The version from the first
  // acquisition is the one kept for the release.
  if (it != held_.end()) return it->second.second;
  const TNSlot* table = host_->Acquire<TNSlot>(name, version);
  if (!table) throw Failure(std::string("the module published no \"") + name + "\"");
  held_[name] = {version, table};
  return table;
}

hostemu::Document* ModuleSession::Open(const std::string& file) {
  std::string error;
  hostemu::Document* d = host_->OpenDocument(file, &error);
  // The host's error text becomes the Failure message as it is.
  if (!d) throw Failure(error);
  return d;
}

void ModuleSession::Save(hostemu::Document* d, const std::string& file) {
  std::string error;
  if (!host_->SaveDocument(d, file, &error)) throw Failure(error);
}

}  // namespace cli
