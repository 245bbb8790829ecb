// The peer of the CxF benchmarks: Xerces alone parsing a document into a DOM,
// set up as the binding sets it up (no validation, no DTDs, no entity nodes).
#pragma once

#include <benchmark/benchmark.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <string>

namespace bench_xerces {

// Xerces must be initialised by the caller.
inline void ParseAlone(const std::string& doc) {
  xercesc::XercesDOMParser parser;
  parser.setValidationScheme(xercesc::XercesDOMParser::Val_Never);
  parser.setDoNamespaces(true);
  parser.setLoadExternalDTD(false);
  parser.setDisableDefaultEntityResolution(true);
  parser.setCreateEntityReferenceNodes(false);
  parser.setCreateCommentNodes(false);
  xercesc::MemBufInputSource src(reinterpret_cast<const XMLByte*>(doc.data()), doc.size(), "bench", false);
  parser.parse(src);
  benchmark::DoNotOptimize(parser.getDocument()->getDocumentElement());
}

}  // namespace bench_xerces
