// The service's replies as the client reads them.
#include "service/replies.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "service/internal/state.h"
#include "service/internal/xml.h"

using namespace Tintora::detail;

namespace Tintora {

namespace {

// Reads with sscanf %d, which skips leading whitespace and ignores trailing text, so "12abc" reads
// as 12. It is false only when no number starts the text.
bool ReadInt(const std::string& text, int& value) {
  return std::sscanf(text.c_str(), "%d", &value) == 1;
}

}  // namespace

// Resets out first. An empty reply or code 11 is an empty list. Another code or XML that cannot be
// parsed gives -2. A Palette missing a field gives -1 and leaves the entries read so far in out.
int ParsePaletteList(const std::string& reply, PaletteList& out, int* paletteElements) {
  out = PaletteList{};
  if (reply.empty()) {
    Log(2, " ...%d libraries", 0);
    return 0;
  }
  std::string errorText;
  if (int code = ParseServiceError(reply, errorText); code == 11) {
    Log(2, " ...%d libraries (%s)", 0, errorText.c_str());
    return 0;
  } else if (code != 0) {
    Error("Error in communication with Tintora server: error %d: %s", code, errorText.c_str());
    return -2;
  }
  XmlReply doc;
  if (!doc.Parse(reply) || !doc.Root()) {
    Error("Error in communication with Tintora server");
    return -2;
  }
  int elements = 0;
  static const XMLCh kPalette[] = {u'P', u'a', u'l', u'e', u't', u't', u'e', 0};
  // Finds Palette elements at any depth under the root, in document order.
  xercesc::DOMNodeList* palettes = doc.Root()->getElementsByTagName(kPalette);
  const XMLSize_t count = palettes ? palettes->getLength() : 0;
  for (XMLSize_t p = 0; p < count; ++p) {
    ++elements;
    auto* palette = static_cast<xercesc::DOMElement*>(palettes->item(p));
    std::string text;
    int status = 0;
    if (!FirstText(FindChild(palette, "Status"), text) || !ReadInt(text, status)) {
      Error("Error retrieving statusNumberElement for palette");
      return -1;
    }
    // Status-0 palettes are counted but not listed. On success, each other palette adds one entry
    // to all six vectors.
    if (status == 0) continue;
    out.statuses.push_back(status);
    if (!FirstText(FindChild(palette, "Name"), text)) {
      Error("Error retrieving name for palette");
      return -1;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.names.push_back(text);
    if (!FirstText(FindChild(palette, "PaletteOID"), text)) {
      Error("Error retrieving ID for palette");
      return -1;
    }
    out.ids.push_back(text);
    if (!FirstText(FindChild(palette, "CreationDate"), text)) {
      Error("Error retrieving CreationDate for palette");
      return -1;
    }
    out.created.push_back(text);
    if (!FirstText(FindChild(palette, "ModificationDate"), text)) {
      Error("Error retrieving ModificationDate for palette");
      return -1;
    }
    out.modified.push_back(text);
    int revision = 0;
    if (!FirstText(FindChild(palette, "LibraryRevisionNumber"), text) || !ReadInt(text, revision)) {
      Error("Error retrieving LibraryRevisionNumber for palette");
      return -1;
    }
    out.revisions.push_back(revision);
  }
  // paletteElements counts every Palette seen, including status 0, and is written only on this
  // path.
  if (paletteElements) *paletteElements = elements;
  Log(2, " ...%d libraries", static_cast<int>(out.names.size()));
  return 0;
}


// -3 for an empty reply, -2 for code 11, and -1 for another code or when the root has no direct
// FileURL child with text. On 0, url holds that text.
int ParseFileUrlReply(const std::string& id, const std::string& reply, std::string& url) {
  if (reply.empty()) {
    Error("GetFileURL(%s) returned empty URL", id.c_str());
    return -3;
  }
  std::string errorText;
  if (int code = ParseServiceError(reply, errorText); code != 0) {
    Error("Could not download library %s: error %d: %s", id.c_str(), code, errorText.c_str());
    return code == 11 ? -2 : -1;
  }
  XmlReply doc;
  xercesc::DOMElement* root = doc.Parse(reply) ? doc.Root() : nullptr;
  if (!root) {
    Error("Received invalid URL: %s", reply.c_str());
    return -1;
  }
  xercesc::DOMElement* fileUrl = FindChild(root, "FileURL");
  if (!fileUrl) {
    Error("Error retrieving File URL");
    return -1;
  }
  if (!FirstText(fileUrl, url)) {
    Error("Received invalid URL: %s", reply.c_str());
    return -1;
  }
  return 0;
}

// windowBits 31 makes zlib expect a gzip stream. Output starts at max(input size, 64) bytes and
// grows by max(input size / 2, 64), but never past limit+1.
bool Gunzip(const std::string& in, std::string& out, std::size_t limit) {
  // zlib's avail_in is a uInt, so larger input cannot be passed in one go and is refused.
  if (in.size() > std::numeric_limits<uInt>::max()) return false;
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) return false;
  out.assign(std::max<std::size_t>(in.size(), 64), '\0');
  const std::size_t grow = std::max<std::size_t>(in.size() / 2, 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::size_t produced = 0;
  int rc = Z_OK;
  while (true) {
    // Growth stops once a full buffer is already past limit, so a single extra byte is enough to
    // detect an oversized stream.
    if (produced == out.size()) {
      if (produced > limit) break;
      out.resize(std::min(out.size() + grow, limit + 1));
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(out.size() - produced);
    rc = inflate(&z, Z_SYNC_FLUSH);
    produced = out.size() - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    // Z_BUF_ERROR with a full output buffer only means there is no room to continue. Any other
    // Z_BUF_ERROR means the input ended first.
    if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;  // output full: grow and go on
    break;  // data error, or the input ended before the stream did
  }
  bool closed = inflateEnd(&z) == Z_OK;
  out.resize(produced);
  // Success needs the stream end, a clean inflateEnd and output within limit. Example: limit 100
  // and 150 bytes of data: the buffer stops at 101 bytes and false is returned.
  return closed && rc == Z_STREAM_END && produced <= limit;
}

}  // namespace Tintora
