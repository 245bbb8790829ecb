// The service's replies as the client reads them: the palette list, the reply
// to a library request and the gzip-compressed library it points to. Each
// reports what it cannot use through the service log ("Tintora - ERROR - ").
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Tintora {

// The palettes of a status other than 0, in reply order; names without
// trailing blanks.
struct PaletteList {
  std::vector<std::string> names, ids, created, modified;
  std::vector<int> revisions, statuses;
};

// 0 for a list (an empty reply and the service's error 11, "no palettes", are
// empty lists); -1 when a palette lacks a field; -2 when the reply is another
// service error or no XML document. `paletteElements`
// receives the number of <Palette> elements, those of status 0 included.
int ParsePaletteList(const std::string& reply, PaletteList& out, int* paletteElements = nullptr);

// The <FileURL> of the reply to the request for library `id`: 0; -3 for an
// empty reply; -2 for the service's error 11 (no such library); -1 otherwise.
int ParseFileUrlReply(const std::string& id, const std::string& reply, std::string& url);

// Inflates a whole gzip stream; false when it is damaged or ends early, so
// that a cut-off library is never imported, and when it inflates past
// `limit`: a small download must not fill the memory.
bool Gunzip(const std::string& in, std::string& out, std::size_t limit);

}  // namespace Tintora
