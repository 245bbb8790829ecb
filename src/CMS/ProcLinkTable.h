// The table of a computed link: nodes over the source's values and the
// interpolation in them.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "REUSE/interp.h"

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

// Interpolation in a table: tetrahedral up to four inputs, multilinear
// beyond; an input outside its range takes the nearest edge, NaN the first node.
class TProcLinkTableWrapper {
 public:
  explicit TProcLinkTableWrapper(std::shared_ptr<const TProcLinkRep> rep);
  const TProcLinkRep& Rep() const { return *rep_; }
  void Eval(const double* in, double* out) const;
  void EvalMany(const double* in, double* out, std::size_t n) const;
  // The first `outputs` values of each node in 16-bit fixed point (device
  // values 0..1 on both sides), to convert entirely in integers; not Ok()
  // for a table whose inputs are not device values.
  km::TGrid16 Fixed16(int outputs) const;

 private:
  std::shared_ptr<const TProcLinkRep> rep_;
  km::TGrid grid_;
  km::TGridInterp how_;
  double lo_[km::kMaxGridInputs] = {}, inv_[km::kMaxGridInputs] = {};  // input ranges
};

}  // namespace cms
