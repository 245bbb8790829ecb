// The swatch page of an ink book: `tintora book render BOOK --html FILE`.
#pragma once

#include "cli.h"

namespace cli {

// Runs the render sub-command on the arguments after "render" (BOOK --html FILE):
// writes a self-contained HTML page of the book's swatches laid out by page,
// row and column. Throws UsageError / Failure like every command.
int RenderBookHtml(Context& c, Args& args);

}  // namespace cli
