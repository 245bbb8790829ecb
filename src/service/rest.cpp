/*
 * Sends the service's REST requests as form posts over the transport's HTTP clients. A Session
 * holds the login data (user, password digest, application code, API version), the endpoints and
 * an optional proxy. Each RestMethod builds one HttpClient per endpoint and sends every request
 * through Failover, which remembers the client that last answered. The per-kind methods build a
 * path of the form "<version>/<Kind>/<operation>/", sometimes followed by an identifier and a
 * revision. They build a form that starts from BaseForm and adds only set strings and true flags,
 * then pass both to Call. GetFileData downloads full URLs with the same failover.
 */
#include "service/rest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace Tintora {

namespace {

// Strings cross to the transport as UTF-8; text that is not valid UTF-8 is
// refused the way a failed conversion to wide text would be.
bool IsValidUtf8(const std::string& s) {
  // Walks the string one sequence at a time. ASCII advances one byte. A lead byte of 110xxxxx,
  // 1110xxxx or 11110xxx starts a 2-, 3- or 4-byte sequence whose payload bits seed cp. Any other
  // lead byte fails, including a stray continuation byte or 0xF8 and above.
  std::size_t i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string fails instead of reading past it.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      // Every continuation byte must be 10xxxxxx and adds its low six bits to cp.
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // kMin is indexed by sequence length and rejects overlong forms. For example, C0 80 decodes to
    // cp 0, which is below kMin[2] = 0x80, so it fails. Code points above 0x10FFFF and the UTF-16
    // surrogates D800–DFFF fail too.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// An empty value leaves the key out of the form, so the service never receives an empty field.
void AddIfSet(Form& form, const char* key, const std::string& value) {
  if (!value.empty()) form[key] = value;
}

// A false flag leaves the key out of the form instead of sending "0".
void AddFlag(Form& form, const char* key, bool flag) {
  if (flag) form[key] = "1";
}

// Used by both the library requests and the dependent-standard list, so they filter on the same
// keys.
void AddCatalogueFilter(Form& form, const CatalogueFilter& f) {
  AddIfSet(form, "BrandOwnerOID", f.brandOwnerOID);
  AddIfSet(form, "MasterStandardOID", f.masterStandardOID);
  AddIfSet(form, "SubstrateOID", f.substrateOID);
  AddIfSet(form, "WorkflowOID", f.workflowOID);
  AddIfSet(form, "FinishOID", f.finishOID);
  AddIfSet(form, "ColorSpecification", f.colorSpecification);
  AddFlag(form, "ListLibraryRevisions", f.listLibraryRevisions);
  AddFlag(form, "IncludePreRelease", f.includePreRelease);
  AddFlag(form, "Drawdown", f.drawdown);
}

// Any format other than kJson, kCxf included, selects "ListXML". ListOperationWithCxf below maps
// kCxf for the kinds that accept it.
const char* ListOperation(int format) { return format == kJson ? "ListJSON" : "ListXML"; }

// kCxfPlain and any unknown value select the uncompressed "ListCXF".
const char* CxfOperation(int compression) {
  return compression == kCxfGzip ? "ListCXFGZ" : compression == kCxfZlib ? "ListCXFZ" : "ListCXF";
}

// kLatestRevision adds nothing to the path; revision 7 adds "/7".
std::string RevisionSuffix(std::uint32_t revision) {
  return revision == kLatestRevision ? std::string() : "/" + std::to_string(revision);
}

}  // namespace

// ---------------------------------------------------------------- session

Session::Session(std::string user, const std::string& password, std::string applicationCode,
                 std::uint32_t apiVersion, std::vector<Endpoint> endpoints)
    : user_(std::move(user)),
      applicationCode_(std::move(applicationCode)),
      apiVersion_(apiVersion),
      endpoints_(std::move(endpoints)) {
  // An empty password leaves digest_ empty and digestOk_ true. A digest that fails sets digestOk_
  // false and leaves digest_ cleared.
  if (!password.empty()) digestOk_ = PasswordDigest(password, digest_);
}

void Session::SetProxy(std::string host, std::uint16_t port, std::string user, std::string password) {
  proxyHost_ = std::move(host);
  proxyPort_ = port;
  proxyUser_ = std::move(user);
  proxyPassword_ = std::move(password);
  // proxySet_ alone decides whether clients get a proxy, even with an empty host.
  proxySet_ = true;
}

bool Session::PasswordDigest(const std::string& password, std::string& digest) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  // Anything but a 16-byte MD5 result counts as failure, and the output is cleared.
  if (EVP_Digest(password.data(), password.size(), md, &mdLength, EVP_md5(), nullptr) != 1 || mdLength != 16) {
    digest.clear();
    return false;
  }
  // 16 bytes form ceil(16/3) = 6 groups of 4 characters, which is 24 characters plus the
  // terminator EVP_EncodeBlock writes, so 25 bytes. Any other encoded length is treated as
  // failure.
  unsigned char text[4 * ((16 + 2) / 3) + 1];
  int n = EVP_EncodeBlock(text, md, static_cast<int>(mdLength));
  if (n != 24) {
    digest.clear();
    return false;
  }
  digest.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
  return true;
}

// ---------------------------------------------------------------- base

RestMethod::RestMethod(Session* session) : session_(session) {
  if (!session) throw std::runtime_error("Could not create the RestMethod object because the session was NULL");
  for (const Endpoint& e : session->Endpoints()) {
    // An endpoint whose URL is not valid UTF-8 gets no client. Client indexes can therefore differ
    // from endpoint indexes, and ClientCount can be smaller than the endpoint count.
    if (!IsValidUtf8(e.url)) continue;
    auto client = std::make_unique<HttpClient>(e.url, e.port);
    if (session->ProxySet()) {
      std::string proxy = session->ProxyHost();
      // Host "h" with port 8080 becomes "h:8080". Port 0 leaves the bare host.
      if (session->ProxyPort() != 0) proxy += ":" + std::to_string(session->ProxyPort());
      client->SetProxy(proxy, session->ProxyUser(), session->ProxyPassword());
    }
    clients_.push_back(std::move(client));
  }
}

RestMethod::~RestMethod() = default;

template <class Attempt>
bool RestMethod::Failover(Attempt attempt) {
  // Tries the client that answered last first. With three clients and current_ == 1, a failure
  // there leads to clients 0, 1 and 2 in order. A cancelling sink stops at once.
  if (current_ < clients_.size()) {
    if (attempt(*clients_[current_])) return true;
    // A sink that stopped the transfer (a cancel) is the caller's decision, not an endpoint failure.
    if (clients_[current_]->SinkStopped()) return false;
  }
  // The loop also retries the client that just failed. When every client fails, current_ ends
  // equal to the client count, so the next call skips the first block and starts again from client
  // 0.
  for (current_ = 0; current_ < clients_.size(); ++current_) {
    if (attempt(*clients_[current_])) return true;
    if (clients_[current_]->SinkStopped()) return false;
  }
  return false;
}

bool RestMethod::Call(const std::string& path, const std::string& verb, const Form& form, std::string& reply) {
  return Failover([&](HttpClient& client) {
    // Each attempt gets a fresh sink, so the body of a failed attempt never reaches `reply`.
    StringSink sink;
    if (!client.SendRequest(path, verb, form, &sink)) return false;
    reply = std::move(sink.Body());
    return true;
  });
}

bool RestMethod::GetFileData(const std::string& url, Sink* sink) {
  // A null sink or a URL that is not valid UTF-8 fails before any request is sent.
  if (!sink || !IsValidUtf8(url)) return false;
  auto* text = dynamic_cast<StringSink*>(sink);
  // Records how much the StringSink already held, so each retry can truncate back to that point
  // while keeping earlier content.
  std::size_t mark = text ? text->Body().size() : 0;
  return Failover([&](HttpClient& client) {
    // Only a StringSink is rewound. Any other sink keeps whatever a failed attempt wrote into it.
    if (text && text->Body().size() > mark) text->Body().resize(mark);
    return client.Download(url, sink);
  });
}

Form RestMethod::BaseForm() const {
  Form form;
  form["UserID"] = session_->User();
  // Sends the base64 digest, never the password itself. The digest is empty when no password was
  // given.
  form["Password"] = session_->Digest();
  form["ApplicationID"] = session_->ApplicationCode();
  return form;
}

std::string RestMethod::VersionPrefix() const { return std::to_string(session_->ApiVersion()) + "/"; }

// ---------------------------------------------------------------- methods

bool PrintCondition::AddTo(Form& form) const {
  // Refuses only when all five fields are set. When a code is set together with some identifiers,
  // the code is sent and the identifiers are dropped.
  if (!dsConditionCode.empty() && !substrateOID.empty() && !workflowOID.empty() && !finishOID.empty() &&
      !printingConditionOID.empty())
    return false;
  if (!dsConditionCode.empty()) {
    form["DSConditionCode"] = dsConditionCode;
    return true;
  }
  AddIfSet(form, "SubstrateOID", substrateOID);
  AddIfSet(form, "WorkflowOID", workflowOID);
  AddIfSet(form, "FinishOID", finishOID);
  AddIfSet(form, "PrintingConditionOID", printingConditionOID);
  return true;
}

Form ListLibraryRestMethod::MakeForm() const {
  Form form = BaseForm();
  AddCatalogueFilter(form, *this);
  return form;
}

bool ListLibraryRestMethod::List(int format, std::string& reply) {
  return Call(VersionPrefix() + "Library/" + ListOperation(format) + "/", "POST", MakeForm(), reply);
}

bool ListLibraryRestMethod::ListCxF(int compression, const std::string& libraryOID, std::uint32_t revision,
                                    std::string& reply) {
  // With API version 3, gzip and revision 7 the path is "3/Library/ListCXFGZ/<oid>/7".
  std::string path = VersionPrefix() + "Library/" + CxfOperation(compression) + "/" + libraryOID + RevisionSuffix(revision);
  return Call(path, "POST", MakeForm(), reply);
}

bool ListPaletteRestMethod::MakeForm(Form& form) const {
  // Overwrites `form`. Returns false when the print condition is refused, and List and ListCxF
  // then send nothing.
  form = BaseForm();
  AddIfSet(form, "BrandOwnerOID", brandOwnerOID);
  AddIfSet(form, "MasterStandardOID", masterStandardOID);
  AddIfSet(form, "ColorSpecification", colorSpecification);
  AddIfSet(form, "WorkingStandardOID", workingStandardOID);
  AddFlag(form, "ListLibraryRevisions", listLibraryRevisions);
  AddFlag(form, "IncludePreRelease", includePreRelease);
  AddFlag(form, "Drawdown", drawdown);
  AddFlag(form, "RemoveWhiteSpace", removeWhiteSpace);
  return PrintCondition::AddTo(form);
}

bool ListPaletteRestMethod::List(int format, std::string& reply) {
  Form form;
  if (!MakeForm(form)) return false;
  return Call(VersionPrefix() + "Palette/" + ListOperation(format) + "/", "POST", form, reply);
}

bool ListPaletteRestMethod::ListCxF(int compression, const std::string& paletteOID, std::uint32_t revision,
                                    std::string& reply) {
  Form form;
  if (!MakeForm(form)) return false;
  std::string path = VersionPrefix() + "Palette/" + CxfOperation(compression) + "/" + paletteOID + RevisionSuffix(revision);
  return Call(path, "POST", form, reply);
}

bool SingleObjectRestMethod::List(int format, const std::string& oid, std::string& reply) {
  // With an empty oid the path ends in a slash, for example "3/BrandOwner/ListXML/".
  return Call(VersionPrefix() + kind_ + "/" + ListOperation(format) + "/" + oid, "POST", BaseForm(), reply);
}

bool ListPaletteConditionRestMethod::List(int format, const std::string& oid, std::string& reply) {
  Form form = BaseForm();
  AddIfSet(form, "BrandOwnerOID", brandOwnerOID);
  AddFlag(form, "IncludePreRelease", includePreRelease);
  if (!PrintCondition::AddTo(form)) return false;
  return Call(VersionPrefix() + "PaletteCondition/" + ListOperation(format) + "/" + oid, "POST", form, reply);
}

bool ListDependentStandardConditionRestMethod::List(int format, const std::string& oid, std::string& reply) {
  Form form = BaseForm();
  AddIfSet(form, "SubstrateOID", substrateOID);
  AddIfSet(form, "WorkflowOID", workflowOID);
  AddIfSet(form, "FinishOID", finishOID);
  AddIfSet(form, "PrintingConditionOID", printingConditionOID);
  return Call(VersionPrefix() + "DependentStandardCondition/" + ListOperation(format) + "/" + oid, "POST", form,
              reply);
}

namespace {
// Maps kCxf to "ListCXF" and leaves XML and JSON to ListOperation.
const char* ListOperationWithCxf(int format) { return format == kCxf ? "ListCXF" : ListOperation(format); }
}  // namespace

bool ListDependentStandardRestMethod::List(int format, std::string& reply) {
  Form form = BaseForm();
  AddCatalogueFilter(form, *this);
  return Call(VersionPrefix() + "DependentStandard/" + ListOperationWithCxf(format) + "/", "POST", form, reply);
}

bool ListMasterStandardRestMethod::List(int format, std::string& reply) {
  Form form = BaseForm();
  AddIfSet(form, "BrandOwnerOID", brandOwnerOID);
  AddFlag(form, "ListLibraryRevisions", listLibraryRevisions);
  AddFlag(form, "IncludePreRelease", includePreRelease);
  return Call(VersionPrefix() + "MasterStandard/" + ListOperationWithCxf(format) + "/", "POST", form, reply);
}

bool ListUserRestMethod::List(int format, std::string& reply) {
  // Uses the same operation names as Details below, but with a trailing slash on the path.
  return Call(VersionPrefix() + "User/" + (format == kJson ? "DetailsJSON" : "DetailsXML") + "/", "POST", BaseForm(),
              reply);
}

bool UserDetailsRestMethod::Details(int format, std::string& reply) {
  return Call(VersionPrefix() + "User/" + (format == kJson ? "DetailsJSON" : "DetailsXML"), "POST", BaseForm(), reply);
}

}  // namespace Tintora
