// ICC profiles: header, tag directory, reading, writing and evaluation through
// device methods (named chains of steps).
//
// Values at the boundary: device values 0..1 per channel (Lab and XYZ device
// spaces take Lab, and XYZ with Y = 100); Lab as L* a* b*; XYZ with Y = 100
// for the white of the connection space (D50).
//
// A profile reads its tags and builds its methods on first use: share one
// profile between threads only after building the methods they use. A built
// method is immutable and may be evaluated from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ICC/ICCTags.h"

namespace icc {

// Rendering intents as the header and the intent arguments number them.
enum TIntent : int { kPerceptual = 0, kRelative = 1, kSaturation = 2, kAbsolute = 3 };

// Number of channels of a color-space signature; 0 when the engine does not know it.
int ChannelsOf(TSig colorSpace);

class TICCHead {
 public:
  static constexpr std::size_t kSize = 128;
  // Reads and validates the 128 bytes; `name` (file name or empty) goes into the message.
  bool Parse(const std::uint8_t* data, std::size_t size, const std::string& name);
  void Write(std::uint8_t* out) const;  // 128 bytes
  std::string VersionText() const;      // "0%x%x0" of the major and minor version
  int MajorVersion() const { return version >> 24; }

  std::uint32_t size = 0;
  TSig cmm = 0;
  std::uint32_t version = 0x02100000;
  TSig deviceClass = 0;
  TSig colorSpace = 0;
  TSig pcs = 0;
  std::array<std::uint16_t, 6> dateTime{};  // year, month, day, hours, minutes, seconds
  TSig platform = 0;
  std::uint32_t flags = 0;
  TSig manufacturer = 0;
  TSig model = 0;
  std::uint64_t attributes = 0;
  std::uint32_t intent = 0;
  TXYZNumber illuminant{0.9642, 1.0, 0.8249};
  TSig creator = 0;
  std::array<std::uint8_t, 16> profileId{};
  std::array<std::uint8_t, 28> reserved{};
};

struct TICCTagTEntry {
  TSig sig = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  TSig typeSig = 0;  // first four bytes of the data (0 when unreadable)
};

// The tag directory; also the factory of tag objects and internal steps.
class TICCTagTable {
 public:
  std::vector<TICCTagTEntry> entries;
  const TICCTagTEntry* Find(TSig sig) const;
  // A tag object of the class that the tag and type signatures call for
  // (an unknown type gives TICCUnknownType).
  static TICCTagPtr MakeTag(TSig tagSig, TSig typeSig);
  // An internal step ("_DNO", "_MAT", ...) with neutral parameters; null for
  // a signature that is none.
  static TICCTagPtr MakeStep(TSig stepSig);
};

// A list of tags by signature (also the engine's own tag lists).
using TICCTagList = std::map<TSig, TICCTagPtr>;

// A named chain of steps, each a tag object with its role.
class TICCDeviceMethod {
 public:
  static constexpr std::size_t kMaxTags = 1024;
  static constexpr int kMaxChannels = 256;
  struct Step {
    std::shared_ptr<const TICCTag> tag;
    TICCStepRole role;
  };
  // Check Ok() afterwards: too many steps or channels, or steps whose channel
  // counts do not join, leave the method unusable with a message.
  TICCDeviceMethod(std::string name, std::vector<Step> steps);
  bool Ok() const { return ok_; }
  const std::string& Name() const { return name_; }
  int InChannels() const { return in_; }
  int OutChannels() const { return out_; }
  const std::vector<Step>& Steps() const { return steps_; }
  // One set of values; false for an unusable method.
  bool Eval(const double* in, double* out) const;
  // `n` packed sets.
  bool EvalMany(const double* in, double* out, std::size_t n) const;

 private:
  std::string name_;
  std::vector<Step> steps_;
  int in_ = 0, out_ = 0, widest_ = 0;
  bool ok_ = false;
};
using TICCDeviceMethodPtr = std::shared_ptr<const TICCDeviceMethod>;
using TICCDeviceMethodList = std::map<std::string, TICCDeviceMethodPtr>;

// Scratch state of one evaluation of a method over many values.
struct TICCMethodContext {
  std::vector<double> a, b;
};

class TICCProf {
 public:
  TICCProf() = default;
  virtual ~TICCProf() = default;
  TICCProf(const TICCProf&) = delete;
  TICCProf& operator=(const TICCProf&) = delete;

  // Opens a profile file / a profile in memory; false after a message.
  bool Open(const std::string& path);
  bool OpenMemory(const void* data, std::size_t size, const std::string& name = {});
  // A new empty profile of the given class, space and connection space.
  void Create(TSig deviceClass, TSig colorSpace, TSig pcs, std::uint32_t version = 0x02100000);

  const std::string& Path() const { return path_; }
  const TICCHead& Head() const { return head_; }
  TICCHead& Head() { return head_; }
  const TICCTagTable& Table() const { return table_; }

  bool HasTag(TSig sig) const;
  // The tag object (read on first use); null after a message.
  TICCTagPtr GetTag(TSig sig) const;
  // Puts (or replaces) a tag; null `tag` removes it. False for a tag that
  // cannot be written ("Cannot make tag!!!").
  bool SetTag(TSig sig, TICCTagPtr tag);
  // Signatures in directory order.
  std::vector<TSig> TagSigs() const;

  // The description ("desc" tag); empty when missing.
  std::string Description() const;
  // Copies the description into `buf` (with its terminating zero).
  bool GetProfileName(char* buf, std::size_t size) const;
  // Grid points per input of a table tag; false for other tags.
  bool GridSize(TSig sig, std::vector<int>& grid) const;
  // Media white point ("wtpt"; D50 for version 2 display profiles and when missing).
  TXYZNumber MediaWhite() const;

  // The engine's private data ("tgbd").
  bool SetPrivateData(const std::string& bytes);
  std::string PrivateData() const;

  // Writes the profile; a missing "desc" is made from `description` (else
  // the file name) and a missing "cprt" gets the engine's fixed text.
  bool Save(const std::string& path, const std::string& description = {});
  bool SaveToMemory(std::string& out, const std::string& description = {});

  static const char* const kCopyright;

 protected:
  bool Load(const void* data, std::size_t size, const std::string& name);
  bool Serialize(std::string& out, const std::string& description);
  std::string path_;
  TICCHead head_;
  TICCTagTable table_;
  std::string bytes_;  // the file as read
  // Tags read or set, by signature; shared data share one object.
  mutable TICCTagList tags_;
  mutable std::map<std::pair<std::uint32_t, std::uint32_t>, TICCTagPtr> byOffset_;
};

// Which connection space a caller wants at the boundary.
enum class TPcsKind { Lab, XYZ };

// Interpolation of three-input grids indexed by Lab (B2A and gamt tables).
enum class TLabTableInterp { Trilinear, Tetrahedral };

class TICCDeviceProf : public TICCProf {
 public:
  // Channels of the device side (the header's color space).
  int DeviceChannels() const { return ChannelsOf(head_.colorSpace); }
  // The method by its name ("A2B1LAB", "MatrixXYZ", "InvGrayLAB", ...);
  // `absolute` selects the variants relative to the illuminant. Null after a
  // message when the profile cannot offer it.
  TICCDeviceMethodPtr Method(const std::string& name, bool absolute = false) const;
  // Device -> connection space, and back, by intent (0..3).
  TICCDeviceMethodPtr ToPcs(int intent, TPcsKind pcs) const;
  TICCDeviceMethodPtr FromPcs(int intent, TPcsKind pcs) const;
  // Connection space -> one value, 0 inside the gamut ("gamt").
  TICCDeviceMethodPtr GamutCheck(TPcsKind pcs) const;
  // Names of the methods this profile offers.
  std::vector<std::string> MethodNames() const;
  // The darkest color the device reaches, relative colorimetric, XYZ with
  // Y = 1 for the white: the "bkpt" tag, else Lab 0/0/0 taken to the device
  // and back. False when the profile offers neither.
  bool MediaBlack(TXYZNumber& black) const;

  // Grids indexed by Lab are interpolated trilinearly by default: tetrahedra
  // split each cell along its main diagonal, which in Lab is no neutral
  // axis (Little CMS does the same). Tetrahedral interpolation gives what
  // ArgyllCMS computes. Device-indexed grids are always tetrahedral (three
  // inputs) or tetrahedral with linear steps between slices (four and more).
  void SetLabTableInterpolation(TLabTableInterp interp);
  TLabTableInterp LabTableInterpolation() const { return labInterp_; }

 private:
  TLabTableInterp labInterp_ = TLabTableInterp::Trilinear;
  mutable TICCDeviceMethodList methods_;
};

}  // namespace icc
