// The table of a computed link: nodes over the source's values and the
// interpolation in them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace cms {

// A computed table: `grid` points per input, `outputs` values per node.
class TProcLinkRep {
 public:
  int inputs = 0, outputs = 0, grid = 0;
  std::vector<float> nodes;  // first input varies slowest
  std::vector<double> inLo, inHi;  // input range of each input (device: 0..1)
  std::size_t NodeCount() const;
  bool Valid() const;
};

// Interpolation in a table: tetrahedral for three inputs, tetrahedral and
// linear for four, multilinear otherwise.
class TProcLinkTableWrapper {
 public:
  explicit TProcLinkTableWrapper(std::shared_ptr<const TProcLinkRep> rep);
  const TProcLinkRep& Rep() const { return *rep_; }
  void Eval(const double* in, double* out) const;
  void EvalMany(const double* in, double* out, std::size_t n) const;

 private:
  void Eval3(const double* in, double* out) const;
  void Eval4(const double* in, double* out) const;
  void EvalN(const double* in, double* out) const;
  std::shared_ptr<const TProcLinkRep> rep_;
  std::vector<std::size_t> stride_;
};

}  // namespace cms
