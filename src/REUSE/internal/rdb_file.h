// Resource files in memory, the reader and the writer.
#pragma once

#include <list>
#include <string>
#include <string_view>
#include <utility>

#include "REUSE/rdb.h"

namespace km::rdb {

struct ResFile {
  std::string path;  // empty for a memory file
  bool memory = false;
  bool dirty = false;
  std::list<Topic> topics;             // the internal topic first
  std::list<Topic>::iterator cursor;   // topic iteration; topics.end() when not started or done

  ResFile();
  ResFile(const ResFile&) = delete;
  ResFile& operator=(const ResFile&) = delete;

  Topic& Internal() { return topics.front(); }
  // Inserts before `where`; values are stored as given (callers cut and check).
  Topic& NewTopic(std::list<Topic>::iterator where, std::string name, std::string comment, char commentChar);
  static Item& NewItem(Topic& topic, std::list<Item>::iterator where, std::string name, std::string value,
                       std::string comment, char commentChar);
  static Item& AppendItem(Topic& topic, std::string name, std::string value, std::string comment,
                          char commentChar) {
    return NewItem(topic, topic.items_.end(), std::move(name), std::move(value), std::move(comment), commentChar);
  }
};

// "Blank": empty or beginning with a space.
inline bool IsBlankText(std::string_view s) { return s.empty() || s.front() == ' '; }

struct SyntaxError {
  int line = 0;             // counted from 1
  std::string text;         // the line (or the piece of an over-long line)
  std::size_t column = 0;   // bytes before the point of the error
};

// Parses `text` into `file` (which holds only its internal topic). Lines end
// with LF; CRs right before the LF belong to the line end. Lines longer than
// kMaxLine are parsed in pieces of kMaxLine bytes.
bool ParseResource(ResFile& file, std::string_view text, SyntaxError* error);

// The reader's report: "resfile: Syntax error at line N", the line, a caret.
std::string SyntaxReport(const SyntaxError& error);

// True when the value, written after its separator, would end in a
// continuation mark ("-" alone, or after a blank, outside quotes).
bool EndsInContinuation(std::string_view value);

// The file's text as a flush writes it (LF line ends).
std::string WriteResource(const ResFile& file);

}  // namespace km::rdb
