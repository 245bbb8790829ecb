// The ink database of the data tree, as the book, render and cxf commands open it.
#pragma once

#include <memory>
#include <string>

#include "CMS/TIDB.h"
#include "CMS/CMSEngine.h"
#include "cli.h"

namespace cli {

struct InkLibrary {
  std::shared_ptr<cms::TCMSEngine> engine;  // colorimetry and processes, loaded once
  TIDB_Context ctx;
};

// The ink database over the engine of the context's data tree, or a Failure
// naming the folder when the tree is missing or not usable.
InkLibrary OpenInkLibrary(const Context& c);

// A Failure with the engine's last message when it reported an error since
// `errorsBefore`, else with `fallback`.
[[noreturn]] void FailWithEngineMessage(int errorsBefore, const std::string& fallback);

// `what` followed by the engine's errors since `errorsBefore` (the first one
// usually names the cause, the last what gave up).
std::string WithEngineErrors(int errorsBefore, const std::string& what);

// The file's base name without its extension: the default name of an imported book.
std::string BookNameOf(const std::string& path);

// Saves the imported book `tmp` as `book` (display name `guiName`) and removes
// `tmp`, also when the saving fails (a Failure then).
void SaveImportedBook(const TIDB_Context& ctx, const std::string& tmp, const std::string& book,
                      const std::string& guiName);

}  // namespace cli
