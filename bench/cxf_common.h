// What the CxF benchmarks share: the generated libraries they read, and
// their peers, Xerces alone parsing the same document: into a DOM as DOMCount
// -n does (namespaces on, no validation; only the parse is timed, as DOMCount
// times it), and through its SAX2 reader on its fastest scanner with handlers
// that do nothing.
#pragma once

#include <benchmark/benchmark.h>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <map>
#include <memory>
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

inline std::unique_ptr<xercesc::MemBufInputSource> Source(const std::string& doc) {
  auto src = std::make_unique<xercesc::MemBufInputSource>(reinterpret_cast<const XMLByte*>(doc.data()), doc.size(),
                                                          "bench", false);
  src->setCopyBufToStream(false);
  return src;
}

// The DOM peer's loop over one document.
inline void DomAloneLoop(benchmark::State& state, const std::string& doc) {
  xercesc::XMLPlatformUtils::Initialize();
  for (auto _ : state) {
    state.PauseTiming();
    auto parser = std::make_unique<xercesc::XercesDOMParser>();
    parser->setValidationScheme(xercesc::XercesDOMParser::Val_Never);
    parser->setDoNamespaces(true);
    parser->setDoSchema(false);
    parser->setLoadExternalDTD(false);
    parser->setCreateEntityReferenceNodes(false);
    auto src = Source(doc);
    state.ResumeTiming();
    parser->parse(*src);
    benchmark::DoNotOptimize(parser->getDocument()->getDocumentElement());
    state.PauseTiming();
    parser.reset();
    state.ResumeTiming();
  }
  xercesc::XMLPlatformUtils::Terminate();
}

// The SAX2 peer's loop over one document.
inline void Sax2AloneLoop(benchmark::State& state, const std::string& doc) {
  xercesc::XMLPlatformUtils::Initialize();
  {
    xercesc::DefaultHandler nothing;
    for (auto _ : state) {
      state.PauseTiming();
      std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
      // Its fastest scanner, the one the import reads with.
      reader->setProperty(xercesc::XMLUni::fgXercesScannerName,
                          const_cast<XMLCh*>(xercesc::XMLUni::fgWFXMLScanner));
      reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, true);
      reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
      reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
      reader->setContentHandler(&nothing);
      reader->setErrorHandler(&nothing);
      auto src = Source(doc);
      state.ResumeTiming();
      reader->parse(*src);
      state.PauseTiming();
      reader.reset();
      state.ResumeTiming();
    }
  }
  xercesc::XMLPlatformUtils::Terminate();
}

// The peers as benchmarks of state.range(0) inks; `counters` adds the
// program's own counters.
template <class Counters>
void DomAlone(benchmark::State& state, Counters counters) {
  const int inks = static_cast<int>(state.range(0));
  const std::string& doc = Library(inks);
  DomAloneLoop(state, doc);
  counters(state, doc, inks);
}

template <class Counters>
void Sax2Alone(benchmark::State& state, Counters counters) {
  const int inks = static_cast<int>(state.range(0));
  const std::string& doc = Library(inks);
  Sax2AloneLoop(state, doc);
  counters(state, doc, inks);
}

}  // namespace bench_cxf
