// Big-endian reading with bounds checks, and writing, of ICC numbers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace icc::internal {

// True when [off, off + len) lies inside a buffer of `size` bytes (no overflow).
inline bool Fits(std::size_t size, std::size_t off, std::size_t len) { return off <= size && len <= size - off; }

inline std::uint16_t U16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t U32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline double S15F16(const std::uint8_t* p) { return double(std::int32_t(U32(p))) / 65536.0; }
inline double U8F8(const std::uint8_t* p) { return double(U16(p)) / 256.0; }

inline void PutU8(std::string& o, unsigned v) { o.push_back(char(v & 0xff)); }
inline void PutU16(std::string& o, unsigned v) {
  o.push_back(char((v >> 8) & 0xff));
  o.push_back(char(v & 0xff));
}
inline void PutU32(std::string& o, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back(char((v >> s) & 0xff));
}
inline void SetU32(std::string& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o[at + std::size_t(i)] = char((v >> (24 - 8 * i)) & 0xff);
}
inline std::int32_t ToS15F16(double v) {
  double r = std::round(v * 65536.0);
  if (!(r > -2147483648.0)) r = -2147483648.0;
  if (r > 2147483647.0) r = 2147483647.0;
  return std::int32_t(r);
}
inline void PutS15F16(std::string& o, double v) { PutU32(o, std::uint32_t(ToS15F16(v))); }
inline void Pad4(std::string& o) {
  while (o.size() % 4) o.push_back('\0');
}
inline std::uint16_t ToU16(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 65535;
  return std::uint16_t(std::lround(v * 65535.0));
}
inline std::uint8_t ToU8(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return std::uint8_t(std::lround(v * 255.0));
}

}  // namespace icc::internal
