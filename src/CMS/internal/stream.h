// Token stream of process files: text tokens closed by a blank, 4-byte
// little-endian integers, length-prefixed strings, field terminators.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace cms {

inline void PutToken(std::string& out, std::string_view t) {
  out.append(t);
  out.push_back(' ');
}
inline void PutInt(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
}
inline void PutLStr(std::string& out, std::string_view s) {
  PutInt(out, static_cast<std::int32_t>(s.size()));
  out.append(s);
}

class TStreamReader {
 public:
  explicit TStreamReader(std::string_view data) : d_(data) {}
  bool AtEnd() const { return pos_ >= d_.size(); }
  std::size_t Pos() const { return pos_; }
  void Seek(std::size_t p) { pos_ = p; }
  bool Peek(char c) const { return pos_ < d_.size() && d_[pos_] == c; }
  bool Expect(char c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  // A text token up to the next blank; the blank is consumed.
  bool Token(std::string& t) {
    const std::size_t e = d_.find(' ', pos_);
    if (e == std::string_view::npos) return false;
    t.assign(d_.substr(pos_, e - pos_));
    pos_ = e + 1;
    return true;
  }
  bool Int(std::int32_t& v) {
    if (d_.size() - pos_ < 4 || pos_ > d_.size()) return false;
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(static_cast<unsigned char>(d_[pos_ + static_cast<std::size_t>(i)])) << (8 * i);
    pos_ += 4;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool LStr(std::string& s) {
    std::int32_t n = 0;
    if (!Int(n) || n < 0 || static_cast<std::size_t>(n) > d_.size() - pos_) return false;
    s.assign(d_.substr(pos_, static_cast<std::size_t>(n)));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  // A blank, the terminator and its blank.
  bool End(std::string_view terminator) {
    std::string t;
    return Expect(' ') && Token(t) && t == terminator;
  }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
};

}  // namespace cms
