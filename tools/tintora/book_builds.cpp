/*
 * Builds every ink of a named book through a color transform toward a destination process. It
 * checks the book, illuminant and observer, then sets up a process-link factory over the data
 * tree's w and r cmn and coltrfrm folders. Next it loads the named strategy or a plain transform,
 * applies the request's overrides, initialises the transform with all inks, and builds each input
 * in turn. Engine error counts are taken before the risky steps so FailWithEngineMessage reports
 * only messages raised since then.
 */
#include "book_builds.h"

#include "CMS/ProcLinkFac.h"
#include "KernelCMS/Observer.h"
#include "REUSE/message.h"
#include "platform/platform.h"

namespace cli {

namespace {

// Anything outside 0..3, including the request's default -1, gives -1.
int ToCMatch(int intent) {
  switch (intent) {
    case 0: return cms::kCMatchPerceptual;
    case 1: return cms::kCMatchRelative;
    case 2: return cms::kCMatchSaturation;
    case 3: return cms::kCMatchAbsolute;
    default: return -1;
  }
}

}  // namespace

BookBuilds BuildBook(const Context& c, InkLibrary& lib, const BookBuildRequest& req) {
  if (!TIDB_BookExists(lib.ctx, req.book.c_str())) throw Failure("no ink book named \"" + req.book + "\"");
  // Called only as a check; its result is not kept.
  if (req.illuminant) FindIlluminant(lib.engine->Colorimetry(), *req.illuminant);
  if (req.observer && kcms::TObserver{std::string_view(*req.observer)}.Status() != kcms::kCmsOk)
    throw Failure("unknown observer \"" + *req.observer + "\" (known: \"2 degree\", \"10 degree\")");
  const std::string root = c.DataTreeRoot();
  cms::TProcLinkFac links(lib.engine->Processes(),
                          {platform::JoinPath(root, "w/cmn"), platform::JoinPath(root, "r/cmn")},
                          {platform::JoinPath(root, "w/coltrfrm"), platform::JoinPath(root, "r/coltrfrm")});
  links.Register(std::make_shared<cms::TProcLinkRegAndBuildTCMS>(links.CmnFolders(), links.ColtrfrmFolders()));
  // Only engine errors raised after this point count toward the message of a failure.
  int before = km::ErrorCount();
  std::shared_ptr<cms::TColTransf> ct =
      req.strategy ? cms::TColTransf::Load(links.ColtrfrmFolders(), *req.strategy) : cms::TColTransf::Plain();
  if (!ct) FailWithEngineMessage(before, "color strategy " + req.strategy.value_or("") + " cannot be opened");
  // A destination must come from --to or from the strategy, and the message differs with whether a
  // strategy was named.
  if (!req.to && ct->dstProcess.empty())
    throw UsageError(req.strategy ? "strategy " + *req.strategy + " names no destination process; give --to PROC"
                                  : "book convert needs --to PROC or --strategy NAME");

  auto book = lib.ctx->Database().GetBook(req.book, true);
  if (!book) FailWithEngineMessage(before, "ink book " + req.book + " cannot be loaded");
  BookBuilds out;
  std::vector<cms::TStrategyInk> inks;
  // The book's positions are dropped, and sources is kept in step with inks.
  for (const auto& [pos, ink] : book->ListInks()) {
    inks.push_back({ink, req.book});
    out.sources.push_back(ink);
  }
  if (inks.empty()) throw Failure("ink book " + req.book + " holds no inks");
  cms::TStrategyOverrides o;
  if (req.to) o.dstProcess = *req.to;
  o.cmatch = ToCMatch(req.intent);
  if (req.illuminant) o.illuminant = *req.illuminant;
  if (req.observer) o.observer = *req.observer;
  o.params = req.params;
  auto& db = lib.ctx->Database();
  // Captures the database by reference, so lib must outlive every use of the resolver.
  cms::TInkResolver resolve = [&db](const std::string& b, const std::string& i) {
    return db.GetInkByName(b, i);
  };
  // Reset so errors left from loading the book are not reported for a failed conversion.
  before = km::ErrorCount();
  if (ct->InitInks(links, inks, o, resolve) != 0)
    FailWithEngineMessage(before, "the inks of " + req.book + " cannot be converted to " +
                                      (req.to ? *req.to : ct->dstProcess));
  out.outputs = ct->OutputNames();
  out.destination = ct->Destination()->Name();
  // Builds go by input index, and the first ink that cannot be built ends the call.
  for (int i = 0; i < ct->NrInputs(); ++i) {
    cms::TInkBuild b;
    if (!ct->BuildInk(i, b)) FailWithEngineMessage(before, "ink " + std::to_string(i + 1) + " cannot be built");
    out.inks.push_back(std::move(b));
  }
  return out;
}

}  // namespace cli
