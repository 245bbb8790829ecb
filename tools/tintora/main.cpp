// tintora: the color engineer's command line over the engine, the ink books
// and the service client.
#include <iostream>

#include "cli.h"
#include "platform/platform.h"

namespace cli {
namespace {

void PrintUsage(std::ostream& os) {
  os << "usage: tintora [--documents DIR] [--json] COMMAND ...\n";
}

void PrintHelp() {
  PrintUsage(std::cout);
  std::cout << "\nGlobal options:\n"
               "  --documents DIR  the common documents folder (default: TINTORA_COMMON_DOCUMENTS,\n"
               "                   else a per-user folder); the data tree is DIR/Tintora/km_data_cms_pinetta_v010\n"
               "  --json           machine-readable output\n"
               "\nCommands:\n"
               "  help\n";
  for (const auto& [name, cmd] : Commands())
    for (const auto& u : cmd.usage) std::cout << "  " << u << "\n";
}

}  // namespace
}  // namespace cli

int main(int argc, char** argv) {
  using namespace cli;
  Args args(argv + 1, argv + argc);
  Context ctx;
  try {
    // Global options are read only while the next word starts with "--". The first other word is
    // taken as the command, so options after it stay in args for that command.
    while (!args.empty() && args.front().rfind("--", 0) == 0) {
      std::string opt = TakeWord(args, "option");
      if (opt == "--json") ctx.json = true;
      else if (opt == "--documents") ctx.documents = TakeWord(args, "folder after --documents");
      else if (opt == "--help") args = {"help"};
      else throw UsageError("unknown option " + opt);
    }
    // This runs both when --documents was not given and when it was given an empty folder.
    if (ctx.documents.empty()) ctx.documents = platform::CommonDocumentsFolder();
    if (args.empty()) throw UsageError("missing command");
    std::string name = TakeWord(args, "command");
    if (name == "help") {
      PrintHelp();
      return 0;
    }
    auto it = Commands().find(name);
    if (it == Commands().end()) throw UsageError("unknown command " + name);
    // The Output lives on this stack frame, and ctx.out points at it while the command runs.
    Output out(ctx.json);
    ctx.out = &out;
    int rc;
    try {
      rc = it->second.run(ctx, args);
    } catch (const UsageError& e) {
      std::cerr << "tintora: " << e.what() << "\n";
      for (const auto& u : it->second.usage) std::cerr << "usage: tintora " << u << "\n";
      return 2;
    }
    // Finish runs only when the command returned normally. A Failure thrown by the command skips
    // it.
    out.Finish();
    return rc;
  } catch (const UsageError& e) {
    std::cerr << "tintora: " << e.what() << "\n";
    PrintUsage(std::cerr);
    return 2;
  } catch (const Failure& e) {
    // Standard output is flushed first so that output already written appears before the error
    // line.
    std::cout.flush();
    std::cerr << "tintora: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "tintora: " << e.what() << "\n";
    return 1;
  }
}
