/*
 * Tests the service request layer against local HTTP servers: the password digest and session
 * fields, one client per usable endpoint, and the path and form body of each request. It also
 * covers which filter fields are sent, failover between endpoints, and file downloads with retry
 * and cancel. Fixtures start their servers in SetUp and record requests under a lock or in
 * atomics, because handlers run on server threads while the test reads the results.
 */
#include "service/rest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "test_servers.h"

namespace {

using namespace service_test;
using namespace Tintora;

// The expected digests are base64 of a 16-byte MD5, hence 24 characters ending in "=="; even the
// empty password has a digest.
TEST(Session, PasswordDigestIsBase64OfMd5) {
  struct Case {
    std::string password, digest;
  } cases[] = {
      {"password", "X04CY1muQyGdumbhnZBRoM=="},
      {"secret13", "/KumiMl+miex4/cwu3ZgUA=="},
      {"", "1B2M2Y8AsgTpgAmY7PhCfg=="},
  };
  std::string d;
  for (const auto& c : cases) {
    ASSERT_TRUE(Session::PasswordDigest(c.password, d));
    EXPECT_EQ(d, c.digest);
  }
  // The password's bytes, not a C string.
  std::string withZero, cut;
  // The 3-byte string with a zero inside differs from "a", so the digest covers the whole
  // std::string and not just the bytes up to the first zero.
  ASSERT_TRUE(Session::PasswordDigest(std::string("a\0b", 3), withZero));
  ASSERT_TRUE(Session::PasswordDigest("a", cut));
  EXPECT_NE(withZero, cut);
  EXPECT_EQ(withZero.size(), 24u);

  Session s("user", "secret13", "APP", 3, {{"https://a.example", 443}});
  EXPECT_EQ(s.Digest(), "/KumiMl+miex4/cwu3ZgUA==");
  EXPECT_TRUE(s.DigestOk());
  // An empty password leaves Digest empty, unlike PasswordDigest, which gives a digest even for no
  // bytes.
  Session empty("user", "", "APP", 3, {});
  EXPECT_EQ(empty.Digest(), "");
  EXPECT_FALSE(empty.ProxySet());
  empty.SetProxy("proxy.example", 3128, "pu", "pp");
  EXPECT_TRUE(empty.ProxySet());
  EXPECT_EQ(empty.ProxyPort(), 3128);
}

// Each RestMethod subclass rejects a null session in its constructor with std::runtime_error.
TEST(RestMethod, NullSessionThrowsItsRuntimeError) {
  try {
    ListPaletteRestMethod m(nullptr);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not create the RestMethod object because the session was NULL");
  }
  EXPECT_THROW(UserDetailsRestMethod(nullptr), std::runtime_error);
  EXPECT_THROW(ListBrandOwnerRestMethod(nullptr), std::runtime_error);
}

TEST(RestMethod, OneClientPerUsableEndpointWithTheSessionProxy) {
  // The second endpoint's host has bytes that are not UTF-8. The third gives port 0, and the
  // client takes port 81 from its URL.
  Session s("u", "p", "A", 3, {{"https://a.example", 443}, {"https://\xff\xfe.example", 443}, {"http://b.example:81", 0}});
  s.SetProxy("proxy.example", 3128, "pu", "pp");
  RestMethod m(&s);
  ASSERT_EQ(m.ClientCount(), 2u);  // the endpoint that is not UTF-8 is skipped
  EXPECT_EQ(m.Client(0).Host(), "a.example");
  EXPECT_EQ(m.Client(1).Port(), 81);
  // The session proxy goes to the clients as host:port, and with proxy port 0 the port is left
  // off, as m2 shows.
  EXPECT_EQ(m.Client(0).Proxy(), "proxy.example:3128");
  EXPECT_EQ(m.CurrentClient(), 0u);

  Session noPort("u", "p", "A", 3, {{"https://a.example", 443}});
  noPort.SetProxy("proxy.example", 0, "", "");
  RestMethod m2(&noPort);
  EXPECT_EQ(m2.Client(0).Proxy(), "proxy.example");
}

// Records every request: path and decoded form.
class ServiceRecorder : public ::testing::Test {
 protected:
  // Accepts any path and answers "reply to <path>", so each call's reply can be matched to its
  // path.
  void SetUp() override {
    server_->Post(".*", [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard<std::mutex> lock(m_);
      paths_.push_back(q.path);
      bodies_.push_back(q.body);
      r.set_content("reply to " + q.path, "application/xml");
    });
    server_.Start();
    session_ = std::make_unique<Session>("designer", "secret13", "RUC-KRBHWQ", 3,
                                         std::vector<Endpoint>{{server_.Url(), 443}});
  }
  std::string LastPath() {
    std::lock_guard<std::mutex> lock(m_);
    return paths_.empty() ? "" : paths_.back();
  }
  std::string LastBody() {
    std::lock_guard<std::mutex> lock(m_);
    return bodies_.empty() ? "" : bodies_.back();
  }
  std::size_t Requests() {
    std::lock_guard<std::mutex> lock(m_);
    return paths_.size();
  }

  TestServer server_;
  std::mutex m_;
  std::vector<std::string> paths_, bodies_;
  std::unique_ptr<Session> session_;
  // The login fields every body holds, in key order and percent-encoded: "+" as %2B and "=" as
  // %3D, while "/" stays plain.
  const std::string base_ = "ApplicationID=RUC-KRBHWQ&Password=/KumiMl%2Bmiex4/cwu3ZgUA%3D%3D&UserID=designer";
};

TEST_F(ServiceRecorder, EveryMethodPostsToItsPath) {
  Session* s = session_.get();
  struct Case {
    std::function<bool(std::string&)> call;
    std::string path;
  } cases[] = {
      {[s](std::string& r) { return UserDetailsRestMethod(s).Details(kXml, r); }, "/3/User/DetailsXML"},
      {[s](std::string& r) { return UserDetailsRestMethod(s).Details(kJson, r); }, "/3/User/DetailsJSON"},
      {[s](std::string& r) { return ListUserRestMethod(s).List(kXml, r); }, "/3/User/DetailsXML/"},
      {[s](std::string& r) { return ListPaletteRestMethod(s).List(kXml, r); }, "/3/Palette/ListXML/"},
      {[s](std::string& r) { return ListPaletteRestMethod(s).List(kJson, r); }, "/3/Palette/ListJSON/"},
      {[s](std::string& r) { return ListPaletteRestMethod(s).ListCxF(kCxfGzip, "abc", r); }, "/3/Palette/ListCXFGZ/abc"},
      {[s](std::string& r) { return ListPaletteRestMethod(s).ListCxF(kCxfGzip, "abc", 7, r); }, "/3/Palette/ListCXFGZ/abc/7"},
      {[s](std::string& r) { return ListPaletteRestMethod(s).ListCxF(kCxfGzip, "abc", kLatestRevision, r); },
       "/3/Palette/ListCXFGZ/abc"},
      {[s](std::string& r) { return ListPaletteRestMethod(s).ListCxF(kCxfZlib, "abc", 0, r); }, "/3/Palette/ListCXFZ/abc/0"},
      {[s](std::string& r) { return ListPaletteRestMethod(s).ListCxF(5, "abc", r); }, "/3/Palette/ListCXF/abc"},
      {[s](std::string& r) { return ListLibraryRestMethod(s).List(kXml, r); }, "/3/Library/ListXML/"},
      {[s](std::string& r) { return ListLibraryRestMethod(s).ListCxF(kCxfGzip, "lib", 12, r); }, "/3/Library/ListCXFGZ/lib/12"},
      {[s](std::string& r) { return ListLibraryRestMethod(s).ListCxF(0, "lib", r); }, "/3/Library/ListCXF/lib"},
      {[s](std::string& r) { return ListBrandOwnerRestMethod(s).List(kXml, "oid1", r); }, "/3/BrandOwner/ListXML/oid1"},
      {[s](std::string& r) { return ListBrandOwnerRestMethod(s).List(kJson, r); }, "/3/BrandOwner/ListJSON/"},
      {[s](std::string& r) { return ListColorSpecificationRestMethod(s).List(kXml, r); }, "/3/ColorSpecification/ListXML/"},
      {[s](std::string& r) { return ListFinishRestMethod(s).List(kXml, "f", r); }, "/3/Finish/ListXML/f"},
      {[s](std::string& r) { return ListPrintingConditionRestMethod(s).List(kJson, "p", r); }, "/3/PrintingCondition/ListJSON/p"},
      {[s](std::string& r) { return ListWorkflowRestMethod(s).List(kXml, r); }, "/3/Workflow/ListXML/"},
      {[s](std::string& r) { return ListSubstrateRestMethod(s).List(kXml, "s", r); }, "/3/Substrate/ListXML/s"},
      {[s](std::string& r) { return ListWorkingStandardRestMethod(s).List(kXml, r); }, "/3/WorkingStandard/ListXML/"},
      {[s](std::string& r) { return ListPaletteConditionRestMethod(s).List(kXml, "c", r); }, "/3/PaletteCondition/ListXML/c"},
      {[s](std::string& r) { return ListDependentStandardConditionRestMethod(s).List(kJson, r); },
       "/3/DependentStandardCondition/ListJSON/"},
      {[s](std::string& r) { return ListDependentStandardRestMethod(s).List(kCxf, r); }, "/3/DependentStandard/ListCXF/"},
      {[s](std::string& r) { return ListDependentStandardRestMethod(s).List(kXml, r); }, "/3/DependentStandard/ListXML/"},
      {[s](std::string& r) { return ListMasterStandardRestMethod(s).List(kCxf, r); }, "/3/MasterStandard/ListCXF/"},
      {[s](std::string& r) { return ListMasterStandardRestMethod(s).List(kJson, r); }, "/3/MasterStandard/ListJSON/"},
  };
  // kLatestRevision leaves the revision off the path, while 0 is written as /0. Format values 5
  // and 0 give the plain ListCXF path, and ListUser adds a trailing slash that UserDetails does
  // not.
  for (const auto& c : cases) {
    // reply starts as "stale" to show that every call overwrites it.
    std::string reply = "stale";
    ASSERT_TRUE(c.call(reply)) << c.path;
    EXPECT_EQ(LastPath(), c.path);
    EXPECT_EQ(reply, "reply to " + c.path);
    EXPECT_EQ(LastBody(), base_) << c.path;  // no filters set: the login fields only
  }
}

// Body fields are sorted by key. A true boolean goes out as 1, and an empty string field or a
// false removeWhiteSpace adds nothing.
TEST_F(ServiceRecorder, FiltersGoOutWhenSetAndSorted) {
  std::string reply;
  ListPaletteRestMethod palette(session_.get());
  palette.drawdown = true;
  palette.brandOwnerOID = "bo";
  palette.workingStandardOID = "";
  palette.removeWhiteSpace = false;
  ASSERT_TRUE(palette.ListCxF(kCxfGzip, "abc", reply));
  EXPECT_EQ(LastBody(), "ApplicationID=RUC-KRBHWQ&BrandOwnerOID=bo&Drawdown=1&Password=/KumiMl%2Bmiex4/cwu3ZgUA%3D%3D&UserID=designer");

  ListLibraryRestMethod library(session_.get());
  // In values, blanks become %20 and "&" becomes %26.
  library.colorSpecification = "M1 & more";
  library.listLibraryRevisions = true;
  library.includePreRelease = true;
  library.finishOID = "fin";
  ASSERT_TRUE(library.List(kXml, reply));
  EXPECT_EQ(LastBody(),
            "ApplicationID=RUC-KRBHWQ&ColorSpecification=M1%20%26%20more&FinishOID=fin&IncludePreRelease=1&"
            "ListLibraryRevisions=1&Password=/KumiMl%2Bmiex4/cwu3ZgUA%3D%3D&UserID=designer");

  // Dependent standard conditions send substrate, workflow, finish and printing condition
  // together.
  ListDependentStandardConditionRestMethod dsc(session_.get());
  dsc.substrateOID = "s";
  dsc.workflowOID = "w";
  dsc.finishOID = "f";
  dsc.printingConditionOID = "p";
  ASSERT_TRUE(dsc.List(kXml, reply));  // no exclusion rule here
  EXPECT_EQ(LastBody(), "ApplicationID=RUC-KRBHWQ&FinishOID=f&Password=/KumiMl%2Bmiex4/cwu3ZgUA%3D%3D&"
                        "PrintingConditionOID=p&SubstrateOID=s&UserID=designer&WorkflowOID=w");

  ListMasterStandardRestMethod master(session_.get());
  master.brandOwnerOID = "b";
  master.includePreRelease = true;
  ASSERT_TRUE(master.List(kXml, reply));
  EXPECT_EQ(LastBody(), "ApplicationID=RUC-KRBHWQ&BrandOwnerOID=b&IncludePreRelease=1&Password=/KumiMl%2Bmiex4/cwu3ZgUA%3D%3D&"
                        "UserID=designer");
}

// A DS condition code is sent alone and the identifiers are dropped, and without a code all
// identifiers go out. A code together with all four identifiers makes every request return false
// without posting, leaving reply as it was.
TEST_F(ServiceRecorder, PrintConditionGoesByCodeOrByIdentifiers) {
  struct Case {
    const char* name;
    PrintCondition condition;
    bool sent;
    std::string fields;  // between ApplicationID and Password
  } cases[] = {
      {"code wins", {"DS1", "sub", "", "", ""}, true, "DSConditionCode=DS1&"},
      {"code and three ids", {"DS1", "sub", "wf", "fin", ""}, true, "DSConditionCode=DS1&"},
      {"ids only", {"", "sub", "wf", "fin", "pc"}, true, "FinishOID=fin&"},
      {"all five", {"DS1", "sub", "wf", "fin", "pc"}, false, ""},
      {"none", {}, true, ""},
  };
  for (const auto& c : cases) {
    std::size_t before = Requests();
    std::string reply = "untouched";
    ListPaletteRestMethod palette(session_.get());
    // Assigning through the PrintCondition base sets only the condition fields of the method.
    static_cast<PrintCondition&>(palette) = c.condition;
    ListPaletteConditionRestMethod condition(session_.get());
    static_cast<PrintCondition&>(condition) = c.condition;
    EXPECT_EQ(palette.List(kXml, reply), c.sent) << c.name;
    EXPECT_EQ(palette.ListCxF(kCxfGzip, "abc", reply), c.sent) << c.name;
    EXPECT_EQ(condition.List(kXml, reply), c.sent) << c.name;
    if (!c.sent) {
      EXPECT_EQ(Requests(), before) << c.name;
      EXPECT_EQ(reply, "untouched");
      continue;
    }
    std::string body = LastBody();
    // Only the start of the body is checked: the first field after ApplicationID shows whether the
    // code or the identifiers went out.
    EXPECT_EQ(body.rfind("ApplicationID=RUC-KRBHWQ&" + c.fields, 0), 0u) << c.name << ": " << body;
  }
  ListPaletteRestMethod ids(session_.get());
  static_cast<PrintCondition&>(ids) = {"", "sub", "wf", "fin", "pc"};
  std::string reply;
  ASSERT_TRUE(ids.List(kXml, reply));
  EXPECT_EQ(LastBody(), "ApplicationID=RUC-KRBHWQ&FinishOID=fin&Password=/KumiMl%2Bmiex4/cwu3ZgUA%3D%3D&"
                        "PrintingConditionOID=pc&SubstrateOID=sub&UserID=designer&WorkflowOID=wf");
}

// Two endpoints that can be switched between answering and failing.
class FailoverTest : public ::testing::Test {
 protected:
  // Each server counts its hits and answers POSTs with 500 while its failing flag is set. GETs
  // always succeed and count too.
  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      servers_[i]->Post(".*", [this, i](const httplib::Request&, httplib::Response& r) {
        ++hits_[i];
        if (failing_[i]) r.status = 500;
        r.set_content("endpoint " + std::to_string(i), "text/plain");
      });
      servers_[i]->Get(".*", [this, i](const httplib::Request&, httplib::Response& r) {
        ++hits_[i];
        r.set_content("file", "text/plain");
      });
      servers_[i].Start();
    }
    session_ = std::make_unique<Session>(
        "u", "p", "A", 3, std::vector<Endpoint>{{servers_[0].Url(), 443}, {servers_[1].Url(), 443}});
  }
  TestServer servers_[2];
  std::atomic<int> hits_[2] = {0, 0};
  std::atomic<bool> failing_[2] = {false, false};
  std::unique_ptr<Session> session_;
};

TEST_F(FailoverTest, FailedEndpointIsRetriedOnceThenTheNextOneStaysPreferred) {
  UserDetailsRestMethod method(session_.get());
  std::string reply;
  failing_[0] = true;
  ASSERT_TRUE(method.Details(kXml, reply));
  EXPECT_EQ(reply, "endpoint 1");
  // The current client fails, and the sweep then starts again at the first endpoint, which fails a
  // second time, before moving to the one that answers.
  EXPECT_EQ(hits_[0], 2);  // as current, then again in the sweep
  EXPECT_EQ(hits_[1], 1);
  EXPECT_EQ(method.CurrentClient(), 1u);

  failing_[0] = false;
  ASSERT_TRUE(method.Details(kXml, reply));  // straight to the one that answered
  EXPECT_EQ(reply, "endpoint 1");
  EXPECT_EQ(hits_[0], 2);
  EXPECT_EQ(hits_[1], 2);

  failing_[0] = failing_[1] = true;
  reply = "kept";
  EXPECT_FALSE(method.Details(kXml, reply));
  EXPECT_EQ(reply, "kept");
  EXPECT_EQ(method.CurrentClient(), 2u);  // past the end
  // With both failing, the current endpoint 1 fails, then the sweep tries 0 and 1 once each: 0
  // ends at 3 hits and 1 at 4.
  EXPECT_EQ(hits_[0], 3);
  EXPECT_EQ(hits_[1], 4);

  failing_[1] = false;
  ASSERT_TRUE(method.Details(kXml, reply));  // the sweep starts at the first again
  // Starting from past the end, only the sweep runs: endpoint 0, still failing, then endpoint 1,
  // which answers.
  EXPECT_EQ(hits_[0], 4);
  EXPECT_EQ(hits_[1], 5);
}

// A refused connection counts as a failure just like a 500, so the request moves on to the second
// endpoint.
TEST_F(FailoverTest, UnreachableFirstEndpointFallsOverToTheSecond) {
  Session s("u", "p", "A", 3,
            {{"http://127.0.0.1:" + std::to_string(ClosedPort()), 0}, {servers_[1].Url(), 0}});
  ListPaletteRestMethod method(&s);
  std::string reply;
  ASSERT_TRUE(method.List(kXml, reply));
  EXPECT_EQ(reply, "endpoint 1");
  EXPECT_EQ(method.CurrentClient(), 1u);
}

// A progress callback that asks to cancel at its first call.
int CancelAtOnce(int, const char*) { return 1; }

TEST(GetFileData, RetriedDownloadLeavesOneCopyAndCancelIsNotRetried) {
  // The first attempt breaks off mid-body, the second is whole.
  std::atomic<int> attempts{0};
  std::string file(20000, 'x');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>('A' + i % 23);
  TestServer server;
  server->Get("/lib.gz", [&](const httplib::Request&, httplib::Response& r) {
    // Only the first request is broken: it writes 6000 bytes, then fails on the next chunk of the
    // body.
    bool broken = attempts++ == 0;
    r.set_content_provider(file.size(), "application/gzip",
                           [&, broken](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (broken && offset > 0) return false;
                             std::size_t n = broken ? 6000 : file.size() - offset;
                             return sink.write(file.data() + offset, n);
                           });
  });
  server.Start();
  // Both endpoints are the same server, so the retry after the broken body reaches the handler
  // again.
  Session s("u", "p", "A", 3, {{server.Url(), 0}, {server.Url(), 0}});
  ListPaletteRestMethod method(&s);
  StringSink sink;
  ASSERT_TRUE(method.GetFileData(server.Url() + "/lib.gz", &sink));
  EXPECT_EQ(attempts, 2);
  // The sink holds exactly one whole copy, so the bytes of the broken attempt were dropped before
  // the retry.
  EXPECT_EQ(sink.Body(), file);

  // Setting attempts to 1 makes the next request whole, so a false result can only come from the
  // cancel.
  attempts = 1;
  StringSinkWithProgress cancelled(CancelAtOnce, 60);
  EXPECT_FALSE(method.GetFileData(server.Url() + "/lib.gz", &cancelled));
  EXPECT_EQ(attempts, 2);  // one attempt: a cancel is not an endpoint failure

  // A URL with a byte that is not UTF-8, and a null sink, both make the call return false.
  EXPECT_FALSE(method.GetFileData("http://127.0.0.1:1/\xff", &sink));
  EXPECT_FALSE(method.GetFileData(server.Url() + "/lib.gz", nullptr));
}

}  // namespace
