/*
 * Maps the thirteen geometry names to indices 0 to 12 by their order in one table. The name
 * constructor matches names exactly, while IndexFromName ignores ASCII case.
 */
#include "KernelCMS/MeasGeom.h"

#include "REUSE/message.h"
#include "REUSE/names.h"

namespace kcms {

namespace {

constexpr const char* kGeometryNames[TMeasGeom::kCount] = {
    "Ill 45, Obs 0",
    "Ill 0, Obs 45",
    "Ill Diffuse, Obs 8",
    "Ill Diffuse, Obs 8, Specular included",
    "Ill 8, Obs Diffuse",
    "Ill 8, Obs Diffuse, Specular included",
    "Ill None, Obs 0",
    "Ill 45, Obs 0, Pol Filter",
    "Ill 45, Obs 0, D65 Filter",
    "Ill 45, Obs 0, UV Filter",
    "Ill None, Obs 0, Pol Filter",
    "Ill None, Obs 0, D65 Filter",
    "Ill None, Obs 0, UV Filter",
};

}  // namespace

TMeasGeom::TMeasGeom(int index) {
  // An index out of range leaves the default index 0 in place and marks the status as an invalid
  // argument.
  if (index < 0 || index >= kCount) {
    status_ = kCmsInvalidArgument;
    return;
  }
  index_ = index;
}

TMeasGeom::TMeasGeom(std::string_view name) {
  for (int i = 0; i < kCount; ++i) {
    // The comparison is exact and case-sensitive, so "ill 45, obs 0" is rejected here even though
    // IndexFromName accepts it.
    if (name == kGeometryNames[i]) {
      index_ = i;
      return;
    }
  }
  status_ = kCmsInvalidArgument;
}

const char* TMeasGeom::NameOf(int index) { return index >= 0 && index < kCount ? kGeometryNames[index] : ""; }

int TMeasGeom::IndexFromName(std::string_view name) {
  for (int i = 0; i < kCount; ++i)
    if (km::EqualsNoCase(name, kGeometryNames[i])) return i;
  KM_ERROR("%s", "Unkown Geometry");
  return -1;
}

}  // namespace kcms
