// The table of a computed link: its nodes, the interpolation in it, and
// the computation of a table link's nodes through the connection space.
#include "CMS/ProcLinkTable.h"

#include <algorithm>
#include <cmath>

#include "CMS/ProcLink.h"
#include "REUSE/interp.h"
#include "REUSE/message.h"

namespace cms {

// grid raised to the power inputs, e.g. 17 grid points and 3 inputs give 4913 nodes. Valid checks
// the size in double before relying on this.
std::size_t TProcLinkRep::NodeCount() const {
  std::size_t n = 1;
  for (int i = 0; i < inputs; ++i) n *= static_cast<std::size_t>(grid);
  return n;
}

bool TProcLinkRep::Valid() const {
  // Limits on the shape of the table.
  if (inputs < 1 || inputs > 15 || outputs < 1 || outputs > 64 || grid < 2 || grid > 256) return false;
  // Computed in double so huge shapes are rejected before NodeCount multiplies in size_t. For
  // example, 256^4 ≈ 4.3e9 exceeds 64e6.
  double nodes_d = std::pow(static_cast<double>(grid), inputs);
  if (nodes_d > 64e6) return false;
  if (inLo.size() != static_cast<std::size_t>(inputs) || inHi.size() != static_cast<std::size_t>(inputs)) return false;
  for (int i = 0; i < inputs; ++i)
    if (!(inHi[static_cast<std::size_t>(i)] > inLo[static_cast<std::size_t>(i)])) return false;
  return nodes.size() == NodeCount() * static_cast<std::size_t>(outputs);
}

namespace {

// The first `channels` values of the nodes in 16-bit fixed point; empty
// when a value lies outside 0..1 (or is NaN).
std::vector<std::uint16_t> Nodes16(const TProcLinkRep& r, int channels) {
  // Node n's values start at n * outputs. Only the first channels of each node are copied, so with
  // 5 outputs and 4 channels the trailing value is dropped. std::lround(0.5 * 65535) gives 32768.
  const std::size_t count = r.NodeCount(), from = static_cast<std::size_t>(r.outputs), to = static_cast<std::size_t>(channels);
  std::vector<std::uint16_t> nodes(count * to);
  for (std::size_t n = 0; n < count; ++n)
    for (std::size_t o = 0; o < to; ++o) {
      const double v = r.nodes[n * from + o];
      if (!(v >= 0.0 && v <= 1.0)) return {};
      nodes[n * to + o] = static_cast<std::uint16_t>(std::lround(v * 65535.0));
    }
  return nodes;
}

}  // namespace

// Channels are clamped to 1..outputs. Tables with up to 4 inputs interpolate tetrahedrally, and
// only those get the batch evaluator. The 16-bit table exists only when both sides are device
// values, every input range is 0..1, and all copied node values lie in 0..1.
TProcLinkTableWrapper::TProcLinkTableWrapper(std::shared_ptr<const TProcLinkRep> rep, int channels, bool deviceIn,
                                             bool deviceOut)
    : rep_(std::move(rep)),
      grid_(km::TGrid::Uniform(rep_->inputs, rep_->grid, rep_->outputs)),
      how_(rep_->inputs <= 4 ? km::TGridInterp::Tetrahedral : km::TGridInterp::Multilinear),
      channels_(std::clamp(channels, 1, rep_->outputs)),
      deviceOut_(deviceOut) {
  bool unitRange = true;
  for (int i = 0; i < rep_->inputs && i < km::kMaxGridInputs; ++i) {
    lo_[i] = rep_->inLo[static_cast<std::size_t>(i)];
    inv_[i] = 1.0 / (rep_->inHi[static_cast<std::size_t>(i)] - lo_[i]);
    unitRange = unitRange && lo_[i] == 0.0 && inv_[i] == 1.0;
  }
  if (how_ == km::TGridInterp::Tetrahedral) batch_ = km::TGridBatch(grid_, rep_->nodes.data(), channels_, lo_, inv_);
  if (deviceIn && deviceOut && unitRange)
    if (auto nodes = Nodes16(*rep_, channels_); !nodes.empty())
      fixed16_ = km::TGrid16(km::TGrid::Uniform(rep_->inputs, rep_->grid, channels_), std::move(nodes));
}

// Maps each input onto 0..1 grid coordinates, e.g. lo = 0, hi = 2, in = 1 gives 0.5. It then
// interpolates every output of the table, so out must hold rep outputs, not just channels_.
void TProcLinkTableWrapper::Eval(const double* in, double* out) const {
  double t[km::kMaxGridInputs];
  for (int i = 0; i < grid_.inputs; ++i) t[i] = (in[i] - lo_[i]) * inv_[i];
  km::Interpolate(grid_, rep_->nodes.data(), t, out, how_);
}

// Without a batch evaluator, each sample is evaluated into buf. The first channels_ values are
// written with stride channels_ and held to 0..1 for device outputs.
void TProcLinkTableWrapper::Convert(const double* in, double* out, std::size_t n) const {
  if (batch_.Ok()) return batch_.EvalMany(in, out, n, deviceOut_);
  const auto ni = static_cast<std::size_t>(rep_->inputs), no = static_cast<std::size_t>(channels_);
  double buf[65];
  for (std::size_t i = 0; i < n; ++i) {
    Eval(in + i * ni, buf);
    double* o = out + i * no;
    for (std::size_t c = 0; c < no; ++c) o[c] = deviceOut_ ? std::clamp(buf[c], 0.0, 1.0) : buf[c];
  }
}

// Fills a grid over the chosen source channels by calling ConvertDirect at every node; each node
// stores the destination values and then the gamut distance. The last channel varies fastest: with
// g = 3 and two channels, idx runs (0,0), (0,1), (0,2), (1,0)… and the inputs take 0, 0.5 and 1.
// It returns null on allocation failure or when any conversion fails.
std::shared_ptr<TProcLinkRep> TProcLinkPl::ComputeRep(const std::vector<int>& channels, int g) {
  const int n = static_cast<int>(channels.size()), no = dst_->Channels();
  auto rep = std::make_shared<TProcLinkRep>();
  rep->inputs = n;
  rep->outputs = no + 1;  // the last output is the gamut distance
  rep->grid = g;
  rep->inLo.assign(static_cast<std::size_t>(n), 0.0);
  rep->inHi.assign(static_cast<std::size_t>(n), 1.0);
  try {
    rep->nodes.resize(rep->NodeCount() * static_cast<std::size_t>(rep->outputs));
  } catch (const std::bad_alloc&) {
    KM_ERROR("TProcLinkPl::Compute: No memory");
    return nullptr;
  }
  std::vector<int> idx(static_cast<std::size_t>(n), 0);
  // Channels outside the table stay at 0.
  std::vector<double> in(static_cast<std::size_t>(src_->Channels()), 0.0), out(static_cast<std::size_t>(no));
  const std::size_t count = rep->NodeCount();
  for (std::size_t node = 0; node < count; ++node) {
    for (int i = 0; i < n; ++i)
      in[static_cast<std::size_t>(channels[static_cast<std::size_t>(i)])] = idx[static_cast<std::size_t>(i)] / double(g - 1);
    double gamut = 0;
    if (!ConvertDirect(in.data(), out.data(), gamut)) return nullptr;
    float* dstNode = rep->nodes.data() + node * static_cast<std::size_t>(rep->outputs);
    for (int o = 0; o < no; ++o) dstNode[o] = static_cast<float>(out[static_cast<std::size_t>(o)]);
    dstNode[no] = static_cast<float>(gamut);
    // Advances idx like an odometer: a digit that reaches g wraps to 0 and carries into the one
    // before it.
    for (int i = n - 1; i >= 0; --i) {
      if (++idx[static_cast<std::size_t>(i)] < g) break;
      idx[static_cast<std::size_t>(i)] = 0;
    }
  }
  rep->nodes.shrink_to_fit();
  return rep;
}

// A sub-table must match its channel list, carry the destination channels plus the gamut value,
// and index only existing source channels. Its input is always treated as device values.
bool TProcLinkPl::AddSubTable(std::vector<int> channels, std::shared_ptr<const TProcLinkRep> rep) {
  if (!rep || !rep->Valid() || rep->inputs != static_cast<int>(channels.size()) || rep->outputs != dst_->Channels() + 1)
    return false;
  for (int c : channels)
    if (c < 0 || c >= src_->Channels()) return false;
  auto table = std::make_shared<TProcLinkTableWrapper>(rep, rep->outputs - 1, true, dst_->HasDeviceValues());
  subTables_.push_back({std::move(channels), std::move(rep), std::move(table)});
  return true;
}

bool TProcLinkPl::Compute(const std::string& preset) {
  // PresetGridPoints returns 0 for an unknown preset name.
  int g = PresetGridPoints(preset);
  if (g == 0) {
    KM_ERROR("TProcLinkPl::Compute: unknown table resolution %s", preset.c_str());
    return false;
  }
  if (!src_->HasDeviceValues()) return true;  // connection-space sources convert directly
  const int n = src_->Channels(), no = dst_->Channels();
  if (n < 1 || n > 15 || no < 1 || no > 63) {
    KM_ERROR("TProcLinkPl::Compute: unsupported channel counts %d -> %d", n, no);
    return false;
  }
  // Many inputs: fewer grid points, so that the table stays near 2 million nodes.
  while (g > 2 && std::pow(static_cast<double>(g), n) > 2e6) --g;
  std::vector<int> all(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
  auto rep = ComputeRep(all, g);
  if (!rep) return false;
  // The full table is installed before the sub-tables are cleared and rebuilt. A failure below
  // returns false with the full table and any sub-tables added so far still in place.
  SetTable(rep);
  subTables_.clear();
  highResolution_.clear();
  lowResolution_.clear();
  if (n > 4 && Kind() != "udl") {
    // Multi-ink sources: the first four inks at the four-ink resolution, each
    // further ink with the black at a finer one.
    highResolution_ = ChoosePreset(false, 4, true);
    lowResolution_ = ChoosePreset(false, 3, true);
    std::vector<int> first = {0, 1, 2, 3};
    if (!AddSubTable(first, ComputeRep(first, PresetGridPoints(highResolution_)))) return false;
    // Black joins the extra-ink tables only when KInk is one of the first four inks; otherwise
    // those tables have a single input.
    const int k = src_->KInk() >= 0 && src_->KInk() < 4 ? src_->KInk() : -1;
    for (int e = 4; e < n; ++e) {
      std::vector<int> map = {e};
      if (k >= 0) map.push_back(k);
      if (!AddSubTable(map, ComputeRep(map, PresetGridPoints(lowResolution_)))) return false;
    }
  }
  return true;
}

void TProcLinkPl::SetTable(std::shared_ptr<const TProcLinkRep> rep) {
  rep_ = std::move(rep);
  // A null rep removes the table, and the link then converts through TProcLink. The wrapper's
  // channels exclude the gamut output.
  table_ = rep_ ? std::make_unique<TProcLinkTableWrapper>(rep_, rep_->outputs - 1, src_->HasDeviceValues(),
                                                          dst_->HasDeviceValues())
                : nullptr;
}

const km::TGrid16& TProcLinkPl::Fixed16() const {
  // An empty static grid stands in when there is no table, so callers can still test Ok().
  static const km::TGrid16 none;
  return table_ ? table_->Fixed16() : none;
}

namespace {

// The table a sample is read from: the first ink map holding every ink it uses, else the full table.
const TProcLinkTableWrapper* PickTable(const std::vector<TProcLinkPl::SubTable>& subs, const TProcLinkTableWrapper* full,
                                       const double* in, int n, double* gathered) {
  // A sub-table matches when it contains every ink above 1e-6, checked by comparing counts. With
  // black at 3, a sample using only inks 5 and 3 matches {5, 3}, while one using inks 0 and 5
  // falls back to the full table. A sample with no ink matches the first sub-table.
  int used = 0;
  for (int i = 0; i < n; ++i)
    if (in[i] > 1e-6) ++used;
  for (const auto& s : subs) {
    int inside = 0;
    for (int c : s.channels)
      if (in[c] > 1e-6) ++inside;
    if (inside != used) continue;
    for (std::size_t j = 0; j < s.channels.size(); ++j) gathered[j] = in[s.channels[j]];
    return s.table.get();
  }
  return full;
}

}  // namespace

// Eval writes all table outputs into buf, so the gamut distance is read at index no, after the
// destination channels.
bool TProcLinkPl::Convert(const double* in, double* out, double* gamut) const {
  if (!table_) return TProcLink::Convert(in, out, gamut);
  double buf[65], gathered[16];
  const TProcLinkTableWrapper* t = PickTable(subTables_, table_.get(), in, rep_->inputs, gathered);
  t->Eval(t == table_.get() ? in : gathered, buf);
  const int no = rep_->outputs - 1;
  const bool device = dst_->HasDeviceValues();
  for (int o = 0; o < no; ++o) out[o] = device ? std::clamp(buf[o], 0.0, 1.0) : buf[o];
  if (gamut) *gamut = buf[no];
  return true;
}

bool TProcLinkPl::ConvertMany(const double* in, double* out, std::size_t n, double* gamut) const {
  if (!table_) return TProcLink::ConvertMany(in, out, n, gamut);
  // Links with ink maps pick a table per sample.
  if (!gamut && subTables_.empty()) {
    table_->Convert(in, out, n);
    return true;
  }
  const auto ni = static_cast<std::size_t>(rep_->inputs), no = static_cast<std::size_t>(rep_->outputs - 1);
  // The qualified call evaluates this class's Convert directly, without virtual dispatch.
  for (std::size_t i = 0; i < n; ++i) TProcLinkPl::Convert(in + i * ni, out + i * no, gamut ? gamut + i : nullptr);
  return true;
}

bool TProcLinkPl::ConvertMany16(const std::uint16_t* in, std::uint16_t* out, std::size_t n) const {
  const km::TGrid16& fixed = Fixed16();
  // The 16-bit path skips ink maps, so links with sub-tables fall back to TProcLink.
  if (!fixed.Ok() || !subTables_.empty()) return TProcLink::ConvertMany16(in, out, n);
  fixed.EvalMany(in, out, n);
  return true;
}

}  // namespace cms
