// The service's replies: every input is read as a service error reply, as a
// palette list, as the reply to a library request (its file URL) and as the
// gzip body of a library download.
#include <cstdint>
#include <string>

#include "service/Tintora.h"
#include "service/replies.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    Tintora_Set_LogOutput(nullptr);
    return true;
  }();
  (void)quiet;
  const std::string reply(fuzz::Text(data, size));
  std::string text;
  (void)ParseServiceError(reply, text);
  Tintora::PaletteList list;
  int elements = 0;
  if (Tintora::ParsePaletteList(reply, list, &elements) == 0) {
    const std::size_t n = list.names.size();
    FUZZ_CHECK(list.ids.size() == n && list.created.size() == n && list.modified.size() == n &&
               list.revisions.size() == n && list.statuses.size() == n);
    FUZZ_CHECK(static_cast<std::size_t>(elements) >= n);
  }
  std::string url;
  if (Tintora::ParseFileUrlReply("fuzz", reply, url) == 0) FUZZ_CHECK(!reply.empty());
  std::string inflated;
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  if (Tintora::Gunzip(reply, inflated, kLimit)) FUZZ_CHECK(inflated.size() <= kLimit);
  return 0;
}
