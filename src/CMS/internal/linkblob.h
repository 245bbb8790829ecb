// Link tables as bytes inside the link files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "CMS/ProcLink.h"

namespace cms {
std::string RepToBlob(const TProcLinkRep& rep);
// Null when the bytes are damaged (checksum, sizes, non-finite values).
std::shared_ptr<TProcLinkRep> BlobToRep(std::string_view bytes);
}  // namespace cms
