// The service's REST methods: the login record every method carries, the
// method base with endpoint failover, and one class per object kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/transport.h"

namespace Tintora {

struct Endpoint {
  std::string url;
  std::uint16_t port = 0;
};

// One login. Keeps the password only as its digest.
class Session {
 public:
  Session(std::string user, const std::string& password, std::string applicationCode, std::uint32_t apiVersion,
          std::vector<Endpoint> endpoints);

  void SetProxy(std::string host, std::uint16_t port, std::string user, std::string password);

  // Base64 (RFC 4648, padded) of the MD5 digest of the password's bytes;
  // false when the digest cannot be computed.
  static bool PasswordDigest(const std::string& password, std::string& digest);

  const std::string& User() const { return user_; }
  const std::string& Digest() const { return digest_; }
  // False when a password was given but could not be digested: no usable login.
  bool DigestOk() const { return digestOk_; }
  const std::string& ApplicationCode() const { return applicationCode_; }
  std::uint32_t ApiVersion() const { return apiVersion_; }
  const std::vector<Endpoint>& Endpoints() const { return endpoints_; }
  bool ProxySet() const { return proxySet_; }
  const std::string& ProxyHost() const { return proxyHost_; }
  std::uint16_t ProxyPort() const { return proxyPort_; }
  const std::string& ProxyUser() const { return proxyUser_; }
  const std::string& ProxyPassword() const { return proxyPassword_; }

 private:
  std::string user_;
  std::string digest_;
  bool digestOk_ = true;
  std::string applicationCode_;
  std::uint32_t apiVersion_;
  std::vector<Endpoint> endpoints_;
  std::string proxyHost_;
  std::string proxyUser_;
  std::string proxyPassword_;
  std::uint16_t proxyPort_ = 0;
  bool proxySet_ = false;
};

inline constexpr std::uint32_t kLatestRevision = 0xFFFFFFFFu;

// Base of every method: one client per session endpoint, the one that
// answered last tried first. The session must outlive the method.
class RestMethod : public noncopyable {
 public:
  // Throws std::runtime_error when `session` is null.
  explicit RestMethod(Session* session);
  ~RestMethod() override;

  // Sends the form to `path`; on success the body replaces `reply`.
  bool Call(const std::string& path, const std::string& verb, const Form& form, std::string& reply);
  // Downloads a full URL into the sink. A StringSink is rewound before each
  // further attempt, so a failed attempt leaves nothing behind.
  bool GetFileData(const std::string& url, Sink* sink);

  // Position of the client tried first (== ClientCount() after all failed).
  std::size_t CurrentClient() const { return current_; }
  std::size_t ClientCount() const { return clients_.size(); }
  HttpClient& Client(std::size_t i) { return *clients_.at(i); }

 protected:
  // "UserID", "Password" and "ApplicationID" from the session.
  Form BaseForm() const;
  std::string VersionPrefix() const;  // "3/"
  Session* session_;

 private:
  template <class Attempt>
  bool Failover(Attempt attempt);

  std::vector<std::unique_ptr<HttpClient>> clients_;
  std::size_t current_ = 0;
};

// Reply formats of the list operations.
enum ListFormat : int { kXml = 0, kJson = 1, kCxf = 2 };
// CxF compression choices.
enum CxfCompression : int { kCxfGzip = 1, kCxfZlib = 2, kCxfPlain = 0 };

// Filter fields shared by the library, palette and dependent-standard lists.
struct CatalogueFilter {
  std::string brandOwnerOID;
  std::string masterStandardOID;
  std::string substrateOID;
  std::string workflowOID;
  std::string finishOID;
  std::string colorSpecification;
  bool listLibraryRevisions = false;
  bool includePreRelease = false;
  bool drawdown = false;
};

class ListLibraryRestMethod : public RestMethod, public CatalogueFilter {
 public:
  using RestMethod::RestMethod;
  bool List(int format, std::string& reply);
  bool ListCxF(int compression, const std::string& libraryOID, std::uint32_t revision, std::string& reply);
  bool ListCxF(int compression, const std::string& libraryOID, std::string& reply) {
    return ListCxF(compression, libraryOID, kLatestRevision, reply);
  }

 private:
  Form MakeForm() const;
};

// The print condition goes either by code or by object identifiers; with
// all five set a request is refused without sending anything.
struct PrintCondition {
  std::string dsConditionCode;
  std::string substrateOID;
  std::string workflowOID;
  std::string finishOID;
  std::string printingConditionOID;
  bool AddTo(Form& form) const;  // false: refused
};

class ListPaletteRestMethod : public RestMethod, public PrintCondition {
 public:
  using RestMethod::RestMethod;
  std::string brandOwnerOID;
  std::string masterStandardOID;
  std::string colorSpecification;
  std::string workingStandardOID;
  bool listLibraryRevisions = false;
  bool includePreRelease = false;
  bool drawdown = false;
  bool removeWhiteSpace = false;

  bool List(int format, std::string& reply);
  bool ListCxF(int compression, const std::string& paletteOID, std::uint32_t revision, std::string& reply);
  bool ListCxF(int compression, const std::string& paletteOID, std::string& reply) {
    return ListCxF(compression, paletteOID, kLatestRevision, reply);
  }

 private:
  bool MakeForm(Form& form) const;
};

// Lists of one object kind by identifier ("%d/Kind/%s/%S"), without filters.
class SingleObjectRestMethod : public RestMethod {
 public:
  bool List(int format, const std::string& oid, std::string& reply);
  bool List(int format, std::string& reply) { return List(format, std::string(), reply); }

 protected:
  SingleObjectRestMethod(Session* session, const char* kind) : RestMethod(session), kind_(kind) {}

 private:
  const char* kind_;
};

class ListBrandOwnerRestMethod : public SingleObjectRestMethod {
 public:
  explicit ListBrandOwnerRestMethod(Session* s) : SingleObjectRestMethod(s, "BrandOwner") {}
};
class ListColorSpecificationRestMethod : public SingleObjectRestMethod {
 public:
  explicit ListColorSpecificationRestMethod(Session* s) : SingleObjectRestMethod(s, "ColorSpecification") {}
};
class ListFinishRestMethod : public SingleObjectRestMethod {
 public:
  explicit ListFinishRestMethod(Session* s) : SingleObjectRestMethod(s, "Finish") {}
};
class ListPrintingConditionRestMethod : public SingleObjectRestMethod {
 public:
  explicit ListPrintingConditionRestMethod(Session* s) : SingleObjectRestMethod(s, "PrintingCondition") {}
};
class ListWorkflowRestMethod : public SingleObjectRestMethod {
 public:
  explicit ListWorkflowRestMethod(Session* s) : SingleObjectRestMethod(s, "Workflow") {}
};
class ListSubstrateRestMethod : public SingleObjectRestMethod {
 public:
  explicit ListSubstrateRestMethod(Session* s) : SingleObjectRestMethod(s, "Substrate") {}
};
class ListWorkingStandardRestMethod : public SingleObjectRestMethod {
 public:
  explicit ListWorkingStandardRestMethod(Session* s) : SingleObjectRestMethod(s, "WorkingStandard") {}
};

class ListPaletteConditionRestMethod : public RestMethod, public PrintCondition {
 public:
  using RestMethod::RestMethod;
  std::string brandOwnerOID;
  bool includePreRelease = false;
  bool List(int format, const std::string& oid, std::string& reply);
  bool List(int format, std::string& reply) { return List(format, std::string(), reply); }
};

class ListDependentStandardConditionRestMethod : public RestMethod {
 public:
  using RestMethod::RestMethod;
  std::string substrateOID;
  std::string workflowOID;
  std::string finishOID;
  std::string printingConditionOID;
  bool List(int format, const std::string& oid, std::string& reply);
  bool List(int format, std::string& reply) { return List(format, std::string(), reply); }
};

class ListDependentStandardRestMethod : public RestMethod, public CatalogueFilter {
 public:
  using RestMethod::RestMethod;
  bool List(int format, std::string& reply);  // 0 XML, 1 JSON, 2 CxF
};

class ListMasterStandardRestMethod : public RestMethod {
 public:
  using RestMethod::RestMethod;
  std::string brandOwnerOID;
  bool listLibraryRevisions = false;
  bool includePreRelease = false;
  bool List(int format, std::string& reply);  // 0 XML, 1 JSON, 2 CxF
};

class ListUserRestMethod : public RestMethod {
 public:
  using RestMethod::RestMethod;
  bool List(int format, std::string& reply);
};

class UserDetailsRestMethod : public RestMethod {
 public:
  using RestMethod::RestMethod;
  bool Details(int format, std::string& reply);
};

}  // namespace Tintora
