#include "REUSE/internal/rdb_file.h"

#include <utility>

namespace km::rdb {

ResFile::ResFile() {
  NewTopic(topics.end(), std::string(kInternalTopic), "global items", ';').internal_ = true;
  cursor = topics.end();
}

Topic& ResFile::NewTopic(std::list<Topic>::iterator where, std::string name, std::string comment,
                         char commentChar) {
  auto it = topics.emplace(where);
  it->name_ = std::move(name);
  it->comment_ = std::move(comment);
  it->commentChar_ = commentChar == '#' ? '#' : ';';
  it->cursor_ = it->items_.end();
  it->file_ = this;
  return *it;
}

Item& ResFile::NewItem(Topic& topic, std::list<Item>::iterator where, std::string name, std::string value,
                       std::string comment, char commentChar) {
  auto it = topic.items_.emplace(where);
  it->kind_ = (IsBlankText(name) && IsBlankText(value)) ? kItemComment : kItemEntry;
  it->name_ = std::move(name);
  it->value_ = std::move(value);
  it->comment_ = std::move(comment);
  it->commentChar_ = commentChar == '#' ? '#' : ';';
  return *it;
}

namespace {

// A CR that is not part of a line end counts as a blank: files from other
// platforms, and a CR kept inside a value would not survive the next write.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A name or value being read. Blank runs fold to one space; once the limit
// is reached the rest is dropped, so a cut never leaves a trailing blank
// (which would not survive the next write).
struct Field {
  explicit Field(std::size_t max) : limit(max) {}
  void Add(char c, bool blankBefore) {
    if (full) return;
    std::size_t need = (blankBefore && !text.empty()) ? 2 : 1;
    if (text.size() + need > limit) {
      full = true;
      return;
    }
    if (need == 2) text.push_back(' ');
    text.push_back(c);
  }
  void Clear() {
    text.clear();
    full = false;
  }
  std::string text;
  std::size_t limit;
  bool full = false;
};

// Cuts a comment (or anything kept verbatim to the line end). A CR left at
// the end by the cut would be taken for part of the line end when written.
std::string Cut(std::string_view s, std::size_t limit) {
  std::string_view kept = s.substr(0, limit);
  while (!kept.empty() && kept.back() == '\r') kept.remove_suffix(1);
  return std::string(kept);
}

// Line-by-line state machine. A pending continuation carries an item over to
// the next line.
class Reader {
 public:
  explicit Reader(ResFile& file) : file_(file), topic_(&file.Internal()) {}

  // Parses one line (without its line end); false with the column of the error.
  bool Line(std::string_view s, std::size_t* errorColumn) {
    i_ = 0;
    s_ = s;
    if (continuing_) {
      continuing_ = false;
      while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
      Value(true);
      return true;
    }
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
    if (i_ == s_.size()) return true;
    char c = s_[i_];
    if (c == '#' || c == ';') {
      ++i_;
      std::string comment = i_ == s_.size() ? std::string(" ") : Cut(s_.substr(i_), kMaxComment);
      ResFile::AppendItem(*topic_, {}, {}, std::move(comment), c);
      return true;
    }
    if (c == '[') return TopicLine(errorColumn);
    if (c == ':' || c == '=' || c == ']') {
      *errorColumn = i_;
      return false;
    }
    return ItemLine(errorColumn);
  }

  // End of input: an item still waiting for its continuation is complete.
  void Finish() {
    if (continuing_) AddPending();
    continuing_ = false;
  }

 private:
  bool TopicLine(std::size_t* errorColumn) {
    ++i_;  // '['
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
    Field name(kMaxName);
    bool gap = false;
    for (; i_ < s_.size(); ++i_) {
      char c = s_[i_];
      if (IsBlank(c)) {
        gap = true;
      } else if (c == ']') {
        break;
      } else if (c == '#' || c == ';' || c == '[') {
        *errorColumn = i_;
        return false;
      } else {
        name.Add(c, gap);
        gap = false;
      }
    }
    if (i_ == s_.size() || name.text.empty()) {  // no "]", or "[]" / "[ ]"
      *errorColumn = i_;
      return false;
    }
    ++i_;  // ']'
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
    std::string comment;
    char commentChar = ';';
    if (i_ < s_.size()) {
      char c = s_[i_];
      if (c != '#' && c != ';') {
        *errorColumn = i_;
        return false;
      }
      commentChar = c;
      comment = Cut(s_.substr(i_ + 1), kMaxComment);
    }
    topic_ = &file_.NewTopic(file_.topics.end(), std::move(name.text), std::move(comment), commentChar);
    return true;
  }

  bool ItemLine(std::size_t* errorColumn) {
    bool gap = false;
    for (; i_ < s_.size(); ++i_) {
      char c = s_[i_];
      if (IsBlank(c)) {
        gap = true;
      } else if (c == '=' || c == ':') {
        break;
      } else if (c == '#' || c == ';' || c == '[' || c == ']') {
        *errorColumn = i_;
        return false;
      } else {
        name_.Add(c, gap);
        gap = false;
      }
    }
    if (i_ == s_.size()) {  // the line ends inside the name
      *errorColumn = i_;
      return false;
    }
    ++i_;  // separator
    while (i_ < s_.size() && IsBlank(s_[i_])) ++i_;
    Value(false);
    return true;
  }

  // The value from i_; `continued` when the line continues an earlier one.
  void Value(bool continued) {
    bool afterBlank = true;  // directly after the separator or a continuation join
    // A value begins with a double quote also when its first line held only the "-".
    if ((!continued || value_.text.empty()) && i_ < s_.size() && s_[i_] == '"') {
      // Quoted: kept verbatim; a cut keeps room for the closing quote.
      std::string& v = value_.text;
      v.push_back('"');
      for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
        if (v.size() + 1 < kMaxValue) v.push_back(s_[i_]);
        else value_.full = true;
      }
      if (i_ < s_.size()) {
        v.push_back('"');
        ++i_;
      }
      afterBlank = false;
    }
    bool gap = continued;
    for (; i_ < s_.size(); ++i_) {
      char c = s_[i_];
      if (IsBlank(c)) {
        gap = true;
        afterBlank = true;
      } else if (c == '#' || c == ';') {
        commentChar_ = c;
        comment_ = Cut(s_.substr(i_ + 1), kMaxComment);
        break;
      } else if (c == '-' && i_ + 1 == s_.size() && (afterBlank || value_.text.empty())) {
        continuing_ = true;  // the value goes on in the next line
        return;
      } else {
        value_.Add(c, gap);
        gap = false;
        afterBlank = false;
      }
    }
    AddPending();
  }

  void AddPending() {
    std::string& v = value_.text;
    while (!v.empty() && v.back() == '\r') v.pop_back();  // cut inside quotes
    ResFile::AppendItem(*topic_, std::move(name_.text), std::move(v), std::move(comment_), commentChar_);
    name_.Clear();
    value_.Clear();
    comment_.clear();
    commentChar_ = ';';
  }

  ResFile& file_;
  Topic* topic_;
  std::string_view s_;
  std::size_t i_ = 0;
  bool continuing_ = false;
  Field name_{kMaxName};
  Field value_{kMaxValue};
  std::string comment_;
  char commentChar_ = ';';
};

}  // namespace

bool ParseResource(ResFile& file, std::string_view text, SyntaxError* error) {
  Reader reader(file);
  int lineNo = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    ++lineNo;
    std::size_t lf = text.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    // Over-long lines go through the state machine in pieces, each a line of its own.
    do {
      std::string_view piece = line.substr(0, kMaxLine);
      line.remove_prefix(piece.size());
      while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);  // a piece's end is a line end
      std::size_t column = 0;
      if (!reader.Line(piece, &column)) {
        if (error) {
          error->line = lineNo;
          error->text = std::string(piece);
          error->column = column;
        }
        return false;
      }
    } while (!line.empty());
  }
  reader.Finish();
  return true;
}

std::string SyntaxReport(const SyntaxError& error) {
  std::string out = "resfile: Syntax error at line " + std::to_string(error.line) + "\n";
  out += "resfile: " + error.text + "\n";
  out += "resfile: " + std::string(error.column, ' ') + "^\n";
  return out;
}

bool EndsInContinuation(std::string_view value) {
  std::size_t start = 0;
  if (!value.empty() && value.front() == '"') {
    std::size_t close = value.find('"', 1);
    if (close == std::string_view::npos) return false;  // quoted to the line end
    start = close + 1;
  }
  std::size_t n = value.size();
  return n > start && value[n - 1] == '-' && (n == 1 || IsBlank(value[n - 2]));
}

std::string WriteResource(const ResFile& file) {
  std::string out;
  for (const Topic& t : file.topics) {
    if (!t.IsInternal()) {
      out += '[';
      out += t.Name();
      out += ']';
      if (!t.Comment().empty()) {
        out += '\t';
        out += t.CommentChar() == '#' ? '#' : ';';
        out += t.Comment();
      }
      out += '\n';
    }
    for (const Item& it : t.Items()) {
      char cc = it.CommentChar() == '#' ? '#' : ';';
      if (it.Kind() == kItemComment) {
        out += cc;
        out += it.Comment();
      } else {
        if (!it.Name().empty()) {
          out += it.Name();
          out += '=';
        }
        if (!it.Value().empty()) {
          out += '\t';
          out += it.Value();
        }
        // A value ending in a lone "-" would read as a continuation mark:
        // mark a continuation for real, followed by a line that adds nothing.
        if (EndsInContinuation(it.Value())) out += " -\n";
        if (!it.Comment().empty()) {
          out += cc;
          out += it.Comment();
        }
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace km::rdb
