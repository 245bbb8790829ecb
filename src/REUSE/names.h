// Name escaping for stream tokens and file names, and ASCII case helpers.
#pragma once

#include <string>
#include <string_view>

namespace km {

// Reserved sets: each byte of the set is written as "%" and two lowercase hex digits.
// Stream tokens (ink names in streams, position-file topics) reserve the underscore;
// file names and process names reserve the blank instead.
inline constexpr std::string_view kReservedStream = "$%_./\\*[]@?:|#<>;\"";
inline constexpr std::string_view kReservedFile = "$% ./\\*[]@?:|#<>;\"";

// Escapes the bytes of `name` that belong to `reserved`; with
// `blanksToUnderscore`, blanks left after escaping become "_". The three
// transparent-white names ("Trans._White_100_w", "_g", "_k", any case) stay unchanged.
std::string EscapeName(std::string_view name, std::string_view reserved, bool blanksToUnderscore = false);

// Turns every "%hh" back into its byte; anything else is copied.
std::string UnescapeName(std::string_view escaped);

bool IsTransparentWhiteName(std::string_view name);

char ToUpperAscii(char c);
std::string ToUpperAscii(std::string_view s);
std::string ToLowerAscii(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);

// Characters of UTF-8 text: a well-formed sequence counts as one character,
// every other byte as one of its own.
std::size_t CountCharacters(std::string_view text);
// The first `n` characters of `text` (all of it when shorter); a sequence is
// never split.
std::string_view FirstCharacters(std::string_view text, std::size_t n);
// The longest start of `text` of at most `bytes` bytes that splits no sequence.
std::string_view FirstBytes(std::string_view text, std::size_t bytes);

}  // namespace km
