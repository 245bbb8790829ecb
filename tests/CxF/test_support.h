// Helpers shared by the CxF tests: message capture and small documents.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/Messages.h"
#include "CMS/InkColor.h"
#include "REUSE/message.h"

namespace cxf_test {

// Third-party CxF3 documents kept with the tests (licence beside them).
inline std::string SamplePath(const std::string& name) {
  // Joins TINTORA_SOURCE_DIR, which the build must define, with the fixed samples folder; name is
  // appended unchecked, so it may also contain a subfolder.
  return std::string(TINTORA_SOURCE_DIR) + "/tests/CxF/data/cxf3-samples/" + name;
}

using MessageCapture = test_support::Messages;

// A CxF3 document with the given objects (and optional extra resources).
inline std::string Doc(const std::string& objects, const std::string& specs = "",
                       const std::string& custom = "") {
  // The object collection is always written, even when objects is empty, so Doc("") still yields a
  // Resources element holding an empty ObjectCollection.
  std::string d =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<cc:CxF xmlns:cc=\"http://colorexchangeformat.com/CxF3-core\"><cc:Resources><cc:ObjectCollection>" +
      objects + "</cc:ObjectCollection>";
  // The specification collection is written only for non-empty specs and stays inside Resources;
  // custom resources go after Resources closes, as a sibling of it.
  if (!specs.empty()) d += "<cc:ColorSpecificationCollection>" + specs + "</cc:ColorSpecificationCollection>";
  d += "</cc:Resources>";
  if (!custom.empty()) d += "<cc:CustomResources>" + custom + "</cc:CustomResources>";
  return d + "</cc:CxF>";
}

// The id appears twice, as Id and inside Name as "N " plus the id, so Obj("a", v) yields Name="N
// a" Id="a"; every object carries the same fixed creation date.
inline std::string Obj(const std::string& id, const std::string& values, const std::string& device = "") {
  std::string o = "<cc:Object ObjectType=\"Standard\" Name=\"N " + id + "\" Id=\"" + id +
                  "\"><cc:CreationDate>2025-01-01T00:00:00Z</cc:CreationDate>";
  // Each value section is omitted when its string is empty, so Obj(id, "") gives an object with
  // neither ColorValues nor DeviceColorValues.
  if (!values.empty()) o += "<cc:ColorValues>" + values + "</cc:ColorValues>";
  if (!device.empty()) o += "<cc:DeviceColorValues>" + device + "</cc:DeviceColorValues>";
  return o + "</cc:Object>";
}

// A caller's attrs replace the default StartWL="380" entirely rather than adding to it, while
// ColorSpecification is always "s1".
inline std::string Spectrum(const std::string& values, const std::string& attrs = "StartWL=\"380\"") {
  return "<cc:ReflectanceSpectrum " + attrs + " ColorSpecification=\"s1\">" + values + "</cc:ReflectanceSpectrum>";
}

// The basic color services plus a CMYK process of the library's profile name.
class WithCmykProfile : public IInkColorServices {
 public:
  // Conversions to spectrum, XYZ and Lab always go to base_, whatever process name is involved.
  bool ToSpectrum(const TColorRecord& r, std::vector<double>& s) const override { return base_->ToSpectrum(r, s); }
  bool ToXYZ(const TColorRecord& r, std::string_view i, std::string_view o, double xyz[3]) const override {
    return base_->ToXYZ(r, i, o, xyz);
  }
  bool ToLab(const TColorRecord& r, std::string_view i, std::string_view o, double lab[3]) const override {
    return base_->ToLab(r, i, o, lab);
  }
  // The CMYK name counts as a known process with four channels; any other name is answered by
  // base_.
  bool HasProcess(std::string_view p) const override { return IsCmyk(p) || base_->HasProcess(p); }
  int ChannelCount(std::string_view p) const override { return IsCmyk(p) ? 4 : base_->ChannelCount(p); }
  // For the CMYK name this is false without asking base_; other names defer to base_.
  bool SeparatesFromLab(std::string_view p, int intent) const override {
    return !IsCmyk(p) && base_->SeparatesFromLab(p, intent);
  }
  // FromXYZ and FromLabMWP forward even for the CMYK name, so base_ decides those results in every
  // case.
  bool FromXYZ(std::string_view p, const double xyz[3], std::string_view i, std::string_view o, int intent, bool g,
               std::vector<double>& v, double& d) const override {
    return base_->FromXYZ(p, xyz, i, o, intent, g, v, d);
  }
  bool FromLabMWP(std::string_view p, const double lab[3], std::string_view i, std::string_view o, int intent,
                  bool g, std::vector<double>& v, double& d) const override {
    return base_->FromLabMWP(p, lab, i, o, intent, g, v, d);
  }

 private:
  // The comparison is exact and case-sensitive; no other spelling of the file name matches.
  static bool IsCmyk(std::string_view p) { return p == "ISOCoated_v2_eci.icc"; }
  // Each instance takes the pointer returned by InkBasicColorServices when it is constructed.
  std::shared_ptr<IInkColorServices> base_ = InkBasicColorServices();
};

}  // namespace cxf_test
