/*
 * Holds the host suites as name and version rows, in the order they are acquired. Some rows use a
 * header constant for the version and others use a fixed number. HostSuiteTable exposes the
 * constant array as a span without copying it.
 */
#include "host/internal/SuiteTable.h"

#include <iterator>

#include "host/PluginAPI.h"

namespace host {

namespace {

// Rows in acquisition order; only rows marked wanted are ever acquired.
constexpr HostSuiteDef kTable[] = {
    {kPIBasicSuite, kPIBasicSuiteVersion},
    {kPIAccessSuite, kPIAccessSuiteVersion},
    {kPIBlocksSuite, kPIBlocksSuiteVersion},
    {kPISuitesSuite, kPISuitesSuiteVersion},
    {kPIPluginsSuite, kPIPluginsSuiteVersion},
    {kPINotifierSuite, kPINotifierSuiteVersion},
    {kPITimerSuite, kPITimerSuiteVersion},
    {kPIFoldersSuite, kPIFoldersSuiteVersion},
    {kPIFilePathSuite, kPIFilePathSuiteVersion},
    {kPIUnicodeStringSuite, kPIUnicodeStringSuiteVersion},
    {kPIRuntimeSuite, kPIRuntimeSuiteVersion},
    {kPIUserSuite, kPIUserSuiteVersion},
    {kPIPanelSuite, 4},
    {kPIPanelFlyoutMenuSuite, 2},
    {kPIContextSuite, 10},
    {kPIMenuSuite, 11},
    {kPIArtboardSuite, 4},
    {kPIDocumentSuite, kPIDocumentSuiteVersion},
    {kPIURLSuite, 3},
    {kPIActionManagerSuite, kPIActionManagerSuiteVersion},
    {kPIOverrideColorConversionSuite, kPIOverrideColorConversionSuiteVersion},
    {kPIShapeConstructionSuite, 8},
    {kPIColorConversionSuite, kPIColorConversionSuiteVersion},
    {kPICustomColorSuite, kPICustomColorSuiteVersion},
    {kPISwatchListSuite, kPISwatchListSuiteVersion},
    {kPIDictionarySuite, kPIDictionarySuiteVersion},
    {kPIArraySuite, kPIArraySuiteVersion},
    {kPIEntrySuite, kPIEntrySuiteVersion},
    {kPIUndoSuite, kPIUndoSuiteVersion},
    {kPILayerSuite, kPILayerSuiteVersion},
    {kPIPreferencesSuite, kPIPreferencesSuiteVersion},
};

}  // namespace

// The span points at a static constant array, so it stays valid for the whole program.
std::span<const HostSuiteDef> HostSuiteTable() { return {kTable, std::size(kTable)}; }

}  // namespace host
