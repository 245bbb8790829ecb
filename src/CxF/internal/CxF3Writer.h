// Writing CxF3 documents as the service delivers them: objects "R<n>" with
// their color values, a color specification, the spot-ink characterisation
// of measured tint ladders and the service extension. The library generator
// and the export of ink books both write through it, so both speak the
// dialect that the import reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cc::detail {

void AppendInt(std::string& out, long long v);
// `decimals` fixed decimals; -1: the shortest fixed form that reads back to the same double.
void AppendFixed(std::string& out, double v, int decimals);
// ` key="value"` with the value escaped.
void AppendAttribute(std::string& out, std::string_view key, std::string_view value);

// The name of a ladder's object: the ink's name for the solid, else followed by
// the tint ("TN 1000 C 50%"), then the background's suffix (" on grey").
std::string TintObjectName(std::string_view ink, double level, std::string_view levelText, std::string_view suffix);

// The pieces of one document, appended to `out` in document order: Begin,
// objects, Resources (color specification), custom resources, End. The
// characterisation and extension texts are gathered apart (in strings the
// caller keeps) while the objects are written.
class CxF3Writer {
 public:
  // Reals of color values with `decimals` as AppendFixed takes them.
  CxF3Writer(std::string& out, int decimals) : out_(out), decimals_(decimals) {}

  // XML declaration, root, file information, through the opening of the object collection.
  void Begin(std::string_view creator, std::string_view creationDate, std::string_view description);

  // Object "R<id>": OpenObject, then its color values, then CloseObject.
  void OpenObject(long long id, std::string_view name, std::string_view creationDate);
  // Samples from 380 nm in 10 nm steps.
  void Spectrum(std::string_view colorSpecification, const double* values, std::size_t count, bool clamp01 = false);
  void Lab(std::string_view colorSpecification, const double lab[3]);
  void Rgb(const double rgb255[3]);
  void Cmyk(const double percent[4]);
  void CloseObject();

  // Closes the object collection, writes one color specification (spectra
  // from 380 nm in 10 nm steps, D50, 2 degrees; `device` is the content of
  // its cc:Device, none when empty; no specification when `specificationId`
  // is empty), closes the resources and opens the custom resources.
  void Resources(std::string_view specificationId, std::string_view device);

  // Spot-ink characterisation, gathered in `sic`: per ink OpenSpotInk, per
  // background OpenSet, Measurement..., CloseSet; then CloseSpotInk.
  static void OpenSpotInk(std::string& sic, std::string_view inkName);
  static void OpenSet(std::string& sic, std::string_view background);
  static void Measurement(std::string& sic, std::string_view tintLevel, long long objectId);
  static void CloseSet(std::string& sic);
  static void CloseSpotInk(std::string& sic);
  void SpotInks(const std::string& sic);

  // Service extension, its TNColor lines gathered in `colors`.
  // `libraryAttributes`: the TNLibrary's attributes, each ` Key="value"`.
  static void Color(std::string& colors, long long ref, const long long* stdref, std::string_view tint,
                    std::string_view attributes, std::string_view children);
  void ServiceExtension(std::string_view description, std::string_view libraryAttributes, const std::string& colors);

  void End();  // closes the custom resources and the root

 private:
  void CloseGroups();
  void OpenGroup(bool device);  // cc:ColorValues, or cc:DeviceColorValues
  void Children(const char* const* tags, const double* values, int n);
  std::string& out_;
  int decimals_;
  bool inColorValues_ = false;
  bool inDeviceValues_ = false;
};

}  // namespace cc::detail
