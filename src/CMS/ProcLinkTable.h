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
  // `channels`: the destination's channels, the first values of each node
  // (a value after them is the gamut distance); `deviceIn`, `deviceOut`:
  // the source, the destination take device values 0..1.
  TProcLinkTableWrapper(std::shared_ptr<const TProcLinkRep> rep, int channels, bool deviceIn, bool deviceOut);
  const TProcLinkRep& Rep() const { return *rep_; }
  // Every value of a node at one sample.
  void Eval(const double* in, double* out) const;
  // The destination's channels of `n` packed samples, device values put
  // into 0..1: as Eval does, on the vector unit where the CPU has one.
  void Convert(const double* in, double* out, std::size_t n) const;
  // The destination's channels in 16-bit fixed point, to convert device
  // values entirely in integers; not Ok() unless both sides take device
  // values and every node value lies in 0..1 (clamping a node would change
  // the values between the nodes).
  const km::TGrid16& Fixed16() const { return fixed16_; }

 private:
  std::shared_ptr<const TProcLinkRep> rep_;
  km::TGrid grid_;
  km::TGridInterp how_;
  int channels_;
  bool deviceOut_;
  double lo_[km::kMaxGridInputs] = {}, inv_[km::kMaxGridInputs] = {};  // input ranges
  km::TGridBatch batch_;
  km::TGrid16 fixed16_;
};

}  // namespace cms
