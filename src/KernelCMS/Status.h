// Status codes shared by the colorimetry's objects and operations: a
// constructor leaves one in its object, an operation returns one.
#pragma once

#include <cstdint>

namespace kcms {

enum : int32_t {
  kCmsOk = 0,
  kCmsNoMemory = 1,
  kCmsInvalidArgument = 2,  // also a mismatched band count
  kCmsMissingArgument = 3,  // for TSpectrum: an invalid kind
  kCmsResampleFailed = 4,
  kCmsBadFile = 5,
  kCmsMismatch = -1,  // illuminant or observer other than the measured one
};

}  // namespace kcms
