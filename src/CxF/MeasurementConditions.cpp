/*
 * Turns each color specification's device illumination, filter and polarization texts into an
 * M-condition index, kept by id in document order.
 */
#include "CxF/MeasurementConditions.h"

namespace cc {

int MeasurementConditionIndex(std::string_view illumination, std::string_view filter,
                              std::string_view polarization) {
  if (illumination == "M0_Incandescent") return 0;
  if (illumination == "M1_Daylight") return 1;
  if (illumination == "M2_UVExcluded") return 2;
  if (illumination == "M3_Polarized") return 3;
  // Reached only when the illumination names no condition; polarization then outranks any filter.
  if (polarization == "true" || polarization == "1") return 3;
  if (filter == "Filter_UVExcluded") return 2;
  if (filter == "Filter_UVD65") return 1;
  if (filter == "Filter_None" && illumination.empty()) return 0;
  return -1;
}

int MeasurementConditions::First() const {
  // at() holds for collections built by ConditionsOf, which puts every listed id into index.
  return ids.empty() ? -1 : index.at(ids.front());
}

std::optional<int> MeasurementConditions::Of(std::string_view id) const {
  auto it = index.find(std::string(id));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

MeasurementConditions ConditionsOf(const std::vector<ColorSpecification>& specifications) {
  MeasurementConditions mc;
  for (const auto& s : specifications) {
    int index = MeasurementConditionIndex(s.DeviceIllumination, s.DeviceFilter, s.DevicePolarization);
    // try_emplace leaves an existing entry alone and returns false, so a repeated id keeps its
    // first index and is listed once.
    if (mc.index.try_emplace(s.Id, index).second) mc.ids.push_back(s.Id);
  }
  return mc;
}

}  // namespace cc
