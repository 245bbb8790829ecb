// Name helpers of the ink-book suite: UTF-8/UTF-16 texts, character counts,
// the display names of inks, the color-standard books and library names.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

std::u16string Utf16(const std::string& utf8);
std::string Utf8(const char16_t* text);

// The display name of an ink of a book.
std::string ComposeInkDisplayName(const std::string& book, const std::string& ink);
// A color name as a color-standard book names its ink.
std::string StandardInkName(const std::string& book, const std::string& name);
// The color-standard book and ink of a name in that brand's naming; false when
// the name does not follow it.
bool ResolveStandardName(const std::string& name, std::string* book, std::string* ink);
// Whether a book is one of the color-standard books (case aside).
bool IsStandardBook(const std::string& book);
// Titles of the color-standard books with their short book names.
std::vector<std::pair<std::string, std::string>> StandardBookTitles();

// A service library identifier: 36 characters, "-" at 8, 13, 18 and 23,
// lowercase letters and digits elsewhere.
bool IsLibraryIdentifier(const std::string& name);

double DeltaE(int formula, const double* sample, const double* reference);

}  // namespace host
