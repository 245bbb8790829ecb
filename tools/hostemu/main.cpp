// tintora-host: runs plug-in modules through the host's life (start-up,
// application started, timers, shut-down) and reports what they did.
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "hostemu/Host.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

void Usage(std::ostream& os) {
  os << "usage: tintora-host [--version N] [--plugins-folder DIR] [--no-diagnostics] [--no-preferences]\n"
        "                    [--no-ink-suite] [--timers N] [MODULE...]\n"
        "Loads each MODULE (default: VoskKernel.so in ../lib beside the program), sends the start-up,\n"
        "application-started, timer, application-shut-down and shut-down messages, and prints the\n"
        "messages, start-up results, alerts, log lines and suites still held at the end.\n";
}

// Goes one level above the executable's folder and then into lib, so a program in /opt/t/bin
// defaults to /opt/t/lib/VoskKernel.so.
std::string DefaultModule(const char* argv0) {
  return (fs::path(platform::ExecutableFolder(argv0)).parent_path() / "lib" / "VoskKernel.so").string();
}

}  // namespace

int main(int argc, char** argv) {
  hostemu::Options options;
  std::vector<std::string> modules;
  int timerRounds = 1;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      // Advances i, so the loop does not read the value again as an option or a module, and throws
      // when the option is the last argument.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
        return argv[++i];
      };
      if (a == "--help" || a == "-h") {
        Usage(std::cout);
        return 0;
      } else if (a == "--version") {
        // std::stoi throws on text such as "x" or on numbers out of int range, and the catch below
        // turns that into exit code 2.
        options.majorVersion = std::stoi(value());
      } else if (a == "--plugins-folder") {
        options.pluginsFolder = value();
      } else if (a == "--no-diagnostics") {
        options.diagnosticsSuite = false;
      } else if (a == "--no-preferences") {
        options.preferencesSuite = false;
      } else if (a == "--no-ink-suite") {
        options.inkSuite = false;
      } else if (a == "--timers") {
        timerRounds = std::stoi(value());
        if (timerRounds < 0) throw std::invalid_argument("--timers needs a count of 0 or more");
      } else if (!a.empty() && a[0] == '-') {
        throw std::invalid_argument("unknown option " + a);
      } else {
        modules.push_back(a);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "tintora-host: " << e.what() << "\n";
    Usage(std::cerr);
    return 2;
  }
  if (modules.empty()) modules.push_back(DefaultModule(argv[0]));
  // The plugins folder defaults to the first module's folder, and the application folder then
  // copies it, so these two lines must stay in this order.
  if (options.pluginsFolder.empty()) options.pluginsFolder = fs::path(modules.front()).parent_path().string();
  if (options.applicationFolder.empty()) options.applicationFolder = options.pluginsFolder;

  int status = 0;
  {
    hostemu::Host host(options);
    for (const auto& m : modules) {
      std::string error;
      // The first module that fails ends the run before any start-up message is sent.
      if (!host.LoadModule(m, &error)) {
        std::cerr << "tintora-host: cannot load " << m << ": " << error << "\n";
        return 1;
      }
    }
    auto plugins = host.Plugins();
    auto results = host.Startup();
    // results[i] is read as the start-up result of plugins[i]. Any nonzero result sets exit code 1
    // but still lets the later phases run.
    for (std::size_t i = 0; i < plugins.size(); ++i) {
      std::cout << "startup\t" << host.PluginName(plugins[i]) << "\t" << hostemu::ErrText(results[i]) << "\n";
      if (results[i] != 0) status = 1;
    }
    host.ApplicationStarted();
    for (int r = 0; r < timerRounds; ++r) host.FireTimers();
    host.ApplicationShutdown();
    host.Shutdown();
    // Everything is printed only after shut-down, so each list holds what was recorded in every
    // phase, as tab-separated lines tagged by kind.
    for (const auto& m : host.messages)
      std::cout << "message\t" << m.plugin << "\t" << m.caller << "\t" << m.selector << "\t" << m.depth << "\n";
    for (const auto& a : host.alerts) std::cout << "alert\t" << a.title << "\t" << a.message << "\t" << a.button << "\n";
    for (const auto& l : host.log) std::cout << "log\t" << l.source << "\t" << l.category << "\t" << l.text << "\n";
    for (const auto& s : host.HeldSuites()) std::cout << "held\t" << s << "\n";
  }
  return status;
}
