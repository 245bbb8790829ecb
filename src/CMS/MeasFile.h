// Measurement files of print processes (folder cmn/meas). Text, one keyword
// per line, numbers separated by blanks:
//
//   TINTORA_PRINT_MEASUREMENT 1
//   INKS n                     number of inks, 1..8
//   INK_NAMES c m y k          n encoded ink names
//   STEPS m                    wedge steps, at least 2
//   PERCENTAGES p1 .. pm       nominal coverages 0..1 (ascending or descending)
//   PRIMARIES                  then 2^n lines "X Y Z"; bit i of the line's
//                              index set = ink i absent (line 0: all inks,
//                              the last line: bare substrate)
//   WEDGES                     then n*m lines "X Y Z", ink by ink, in the
//                              order of PERCENTAGES
//   END
//
// XYZ are D50, 2 degree, with Y = 100 for the perfect diffuser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CMS/InkMix.h"

namespace cms {

struct TPrintMeasurement {
  int inks = 0;
  std::vector<std::string> inkNames;
  std::vector<double> percentages;
  std::vector<XYZ> primaries;
  std::vector<XYZ> wedges;
};

// Reports "Error reading measurement from buffer" when the text is damaged
// or its sizes do not agree.
bool ParseMeasurement(std::string_view buffer, TPrintMeasurement& out);
// Reports "Error reading data file %s" when the file cannot be read or parsed.
bool ReadMeasurementFile(const std::string& path, TPrintMeasurement& out);
std::string FormatMeasurement(const TPrintMeasurement& m);

}  // namespace cms
