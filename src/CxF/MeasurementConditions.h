// Measurement conditions (ISO 13655 M0 to M3) of the color specifications of
// a CxF3 document.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CxF/CxF3.h"

namespace cc {

// 0..3 for M0..M3 from a device's illumination, filter and polarization
// texts; -1 when they name none of them. An explicit illumination
// ("M0_Incandescent", "M1_Daylight", "M2_UVExcluded", "M3_Polarized") wins;
// otherwise polarization means M3, the UV-cut filter M2, the D65 UV filter
// M1 and no filter (with no other light source named) M0.
int MeasurementConditionIndex(std::string_view illumination, std::string_view filter,
                              std::string_view polarization);

struct MeasurementConditions {
  std::vector<std::string> ids;  // color specification ids in document order
  std::map<std::string, int> index;  // id -> 0..3, or -1 when undetermined

  bool empty() const { return ids.empty(); }
  // Index of the first specification; -1 when there is none.
  int First() const;
  // Index of a specification; nullopt for an id the collection lacks.
  std::optional<int> Of(std::string_view id) const;
};

// The conditions of a document's color specifications (in document order;
// of a repeated id the first counts).
MeasurementConditions ConditionsOf(const std::vector<ColorSpecification>& specifications);

}  // namespace cc
