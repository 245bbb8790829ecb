// Pages of ink books: `tintora book render` and `tintora book report`.
#pragma once

#include <string>
#include <string_view>

#include "cli.h"

namespace cli {

// Text for an HTML element or a quoted attribute; bytes that are not UTF-8
// become U+FFFD, so a book with a stray code page still gives a valid page.
std::string HtmlText(std::string_view s);
// "#rrggbb" of sRGB values in 0..1 (clamped; not a number reads as 0).
std::string HexRgb(const double rgb[3]);

// Runs the render sub-command on the arguments after "render" (BOOK --html FILE):
// writes a self-contained HTML page of the book's swatches laid out by page,
// row and column. Throws UsageError / Failure like every command.
int RenderBookHtml(Context& c, Args& args);

// Runs the report sub-command (BOOK --html FILE [--to PROC] [--strategy NAME]
// [--intent N]): a self-contained page for deciding spot against process.
int ReportBookHtml(Context& c, Args& args);

}  // namespace cli
