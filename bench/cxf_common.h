// What the CxF benchmarks share: the generated libraries they read, and their
// peer, Xerces alone parsing a document into a DOM, set up as the binding sets
// it up (no validation, no DTDs, no entity nodes).
#pragma once

#include <benchmark/benchmark.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <map>
#include <string>

#include "CxF/LibraryGenerator.h"

namespace bench_cxf {

// n spot inks, 11-step ladders on white, grey and black, n/20 color inks;
// generated once per size.
inline const std::string& Library(int inks) {
  static std::map<int, std::string> cache;
  auto it = cache.find(inks);
  if (it == cache.end()) {
    libgen::LibraryOptions o;
    o.inks = inks;
    o.tints = 11;
    o.colorInks = inks / 20;
    it = cache.emplace(inks, libgen::GenerateLibrary(o)).first;
  }
  return it->second;
}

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

// The peer's benchmark loop over one document.
inline void XercesAloneLoop(benchmark::State& state, const std::string& doc) {
  xercesc::XMLPlatformUtils::Initialize();
  for (auto _ : state) ParseAlone(doc);
  xercesc::XMLPlatformUtils::Terminate();
}

}  // namespace bench_cxf
