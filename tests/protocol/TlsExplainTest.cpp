/*
 * Tests that a failed TLS handshake is explained to an operator in words. For each certificate
 * fault, a local HTTPS peer serves a freshly made certificate, and a client set up with the kit's
 * TLS profile connects to it. The fault its verify callback records is then explained, and the
 * test looks for the expected parts of that explanation in order. Two more tests check the session
 * and chain descriptions after a good handshake, and that all three describers give empty text
 * when there was no handshake.
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <ctime>
#include <string>
#include <vector>

#include "ParamName.h"
#include "ServerPeers.h"
#include "TextPattern.h"
#include "TlsExplain.h"
#include "TlsProfile.h"

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;

// The quotes are part of the value, so each expected explanation that names the trust file carries
// them too.
constexpr const char* kTrustFile = "\"/home/op/interface/trusted.pem\"";

// What a client of the kit's TLS set-up saw of one handshake.
struct THandshake {
  bool Succeeded = false;
  // Filled in by NoteTlsVerifyStep from the verify callback while the handshake runs.
  TTlsVerifyFault Fault;
  // Described even after a failed handshake.
  std::string Session;
  std::string Chain;
};

// A client handshake with 127.0.0.1:port that trusts trustPem only and checks the
// certificate for the address 127.0.0.1.
THandshake Handshake(unsigned short port, const std::string& trustPem) {
  asio::io_context io;
  ssl::context context(ssl::context::tls_client);
  ApplyTlsProfile(context.native_handle());
  // An empty trustPem adds no authority, so no server certificate can be verified.
  if (!trustPem.empty()) context.add_certificate_authority(asio::buffer(trustPem));
  context.set_verify_mode(ssl::verify_peer);
  ssl::stream<tcp::socket> stream(io, context);
  // Makes OpenSSL check the certificate's names against this IP address, which is how the
  // wrong-host case yields X509_V_ERR_IP_ADDRESS_MISMATCH.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), "127.0.0.1");
  THandshake seen;
  // Captures seen by reference; seen outlives the handshake, since both live in this function.
  stream.set_verify_callback([&seen](bool preverified, ssl::verify_context& verify) {
    return NoteTlsVerifyStep(seen.Fault, preverified, verify.native_handle());
  });
  stream.next_layer().connect({asio::ip::address_v4::loopback(), port});
  // Every wait of the test is bounded, the handshake's reads too.
  const timeval limit{.tv_sec = 10, .tv_usec = 0};
  // SO_RCVTIMEO makes a blocking read give up after 10 seconds, so a server that never answers
  // fails the handshake instead of hanging the test.
  setsockopt(stream.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  boost::system::error_code ec;
  // The error_code overload reports failure in ec instead of throwing, so a refused certificate
  // still reaches the checks below.
  stream.handshake(ssl::stream_base::client, ec);
  seen.Succeeded = !ec;
  seen.Session = DescribeTlsSession(stream.native_handle());
  seen.Chain = DescribePeerChain(stream.native_handle());
  return seen;
}

// "2026-12-15" for now + days, as the certificates' dates are written.
std::string DayFromNow(int days) {
  // Days are taken as whole 86400-second steps from now, and the date is then read in UTC: -2
  // gives the UTC date of 48 hours ago.
  const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(days) * 24 * 3600;
  std::tm parts{};
  gmtime_r(&when, &parts);
  // "YYYY-MM-DD" is 10 characters plus the terminator, which fits in 16.
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// Handshake always trusts the suite's TrustedCa, so UnknownCa and Itself are expected to fail
// verification.
enum class TSigner { TrustedCa, UnknownCa, Itself };

struct TFaultCase {
  const char* Name;
  TSigner Signer;
  std::vector<std::string> Hosts = {"127.0.0.1"};
  // By default the certificate is valid from one day ago until seven days ahead, so the only fault
  // is the one a case sets.
  int ValidFrom = -1;  // days from now
  int ValidTo = 7;
  bool SendsRoot = true;  // the server presents its CA's certificate after its own
  // X509_V_OK means the handshake must succeed and the explanation must be empty.
  int Error = X509_V_OK;
  // The chain depth of the refused certificate: 0 is the server's own, 1 is the CA certificate it
  // sent along.
  int Depth = 0;
  std::vector<std::string> Says = {};  // parts of the explanation, in order
  const char* DateWord = nullptr;      // the explanation names this day: DateWord + day
  int DateDays = 0;
};

class TlsExplainFaults : public ::testing::TestWithParam<TFaultCase> {
 protected:
  // The two authorities are made once for the whole suite and kept behind static pointers, which
  // TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    fTrusted = new TTestCertificate(MakeTestCertificate({"kit-test-ca"}));
    fUnknown = new TTestCertificate(MakeTestCertificate({"unknown-ca"}));
  }
  static void TearDownTestSuite() {
    delete fTrusted;
    delete fUnknown;
  }
  static inline TTestCertificate* fTrusted = nullptr;
  static inline TTestCertificate* fUnknown = nullptr;
};

TEST_P(TlsExplainFaults, NameTheCertificateTheReasonAndTheFix) {
  const TFaultCase& c = GetParam();
  TTestCertificate served;
  if (c.Signer == TSigner::Itself) {
    served = MakeTestCertificate(c.Hosts);
  } else {
    const TSignedTestCertificate signed_ = MakeSignedTestCertificate(
        c.Signer == TSigner::TrustedCa ? *fTrusted : *fUnknown, c.Hosts, c.ValidFrom, c.ValidTo);
    served = signed_;
    // Sending only the leaf leaves the client no issuer to find, so an unknown CA fails with
    // UNABLE_TO_GET_ISSUER_CERT_LOCALLY at depth 0. When the CA is sent along, it fails with
    // SELF_SIGNED_CERT_IN_CHAIN at depth 1.
    if (!c.SendsRoot) served.CertificatePem = signed_.LeafPem;
  }
  // The peer answers every request with 200 and an empty body; only its TLS set-up matters here.
  THttpServerPeer peer(
      [](const THttpRequest& request) { return MakeReply(request, http::status::ok, ""); },
      TTlsSetup{.Certificate = served});
  const THandshake seen = Handshake(peer.Port(), fTrusted->CertificatePem);

  EXPECT_EQ(seen.Succeeded, c.Error == X509_V_OK);
  // On a mismatch, OpenSSL's own text for the error actually seen is printed.
  EXPECT_EQ(seen.Fault.Error, c.Error) << X509_verify_cert_error_string(seen.Fault.Error);
  EXPECT_EQ(seen.Fault.Depth, c.Depth);
  const std::string explained = ExplainTlsVerifyFault(seen.Fault, "127.0.0.1", kTrustFile);
  if (c.Error == X509_V_OK) {
    EXPECT_EQ(explained, "");
    return;
  }
  std::size_t at = 0;
  // Each part is searched for from the end of the previous match, so the parts must appear in this
  // order. After a miss, `at` stays where it was, so the later parts are still checked.
  for (const std::string& part : c.Says) {
    const std::size_t found = explained.find(part, at);
    EXPECT_NE(found, std::string::npos) << "\"" << part << "\" in order in: " << explained;
    if (found != std::string::npos) at = found + part.size();
  }
  if (c.DateWord != nullptr) {
    // For the expired case this is "expired on " followed by the UTC date two days ago.
    EXPECT_NE(explained.find(c.DateWord + DayFromNow(c.DateDays)), std::string::npos) << explained;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, TlsExplainFaults,
    ::testing::Values(
        TFaultCase{.Name = "verified", .Signer = TSigner::TrustedCa},
        TFaultCase{.Name = "expired",
                   .Signer = TSigner::TrustedCa,
                   .ValidFrom = -30,
                   .ValidTo = -2,
                   .Error = X509_V_ERR_CERT_HAS_EXPIRED,
                   .Says = {"The server's certificate \"CN=127.0.0.1\"",
                            "(issued by \"CN=kit-test-ca\")", " expired on "},
                   .DateWord = "expired on ",
                   .DateDays = -2},
        TFaultCase{.Name = "not yet valid",
                   .Signer = TSigner::TrustedCa,
                   .ValidFrom = 3,
                   .ValidTo = 30,
                   .Error = X509_V_ERR_CERT_NOT_YET_VALID,
                   .Says = {"\"CN=127.0.0.1\"", " is not valid before ", "clocks"},
                   .DateWord = "not valid before ",
                   .DateDays = 3},
        TFaultCase{.Name = "wrong host",
                   .Signer = TSigner::TrustedCa,
                   .Hosts = {"interface.example", "10.1.2.3"},
                   .Error = X509_V_ERR_IP_ADDRESS_MISMATCH,
                   .Says = {"\"CN=interface.example\"",
                            " is issued for interface.example, 10.1.2.3, not 127.0.0.1",
                            "a certificate for 127.0.0.1"}},
        TFaultCase{
            .Name = "unknown CA",
            .Signer = TSigner::UnknownCa,
            .SendsRoot = false,
            .Error = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
            .Says = {"The server's certificate \"CN=127.0.0.1\" (issued by \"CN=unknown-ca\")",
                     " is signed by CN=unknown-ca, which is not trusted",
                     std::string(": add its CA certificate to ") + kTrustFile + "."}},
        TFaultCase{.Name = "unknown CA sent along",
                   .Signer = TSigner::UnknownCa,
                   .Error = X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,
                   .Depth = 1,
                   .Says = {"A CA certificate of the server's chain \"CN=unknown-ca\"",
                            "self-signed", std::string("add it to ") + kTrustFile}},
        TFaultCase{.Name = "self-signed",
                   .Signer = TSigner::Itself,
                   .Error = X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
                   .Says = {"\"CN=127.0.0.1\" (issued by \"CN=127.0.0.1\")", " is self-signed",
                            std::string("add the certificate itself to ") + kTrustFile}}),
    [](const ::testing::TestParamInfo<TFaultCase>& info) { return ParamName(info.param.Name); });

TEST(TlsExplain, ASessionAndItsChainAreDescribedForAnOperator) {
  const TTestCertificate authority = MakeTestCertificate({"kit-test-ca"});
  const TSignedTestCertificate served =
      MakeSignedTestCertificate(authority, {"127.0.0.1", "localhost"});
  THttpServerPeer peer(
      [](const THttpRequest& request) { return MakeReply(request, http::status::ok, ""); },
      TTlsSetup{.Certificate = served});
  const THandshake seen = Handshake(peer.Port(), authority.CertificatePem);
  ASSERT_TRUE(seen.Succeeded);
  // The profile's suites for an EC key: the server's order decides.
  EXPECT_EQ(seen.Session, "TLS 1.2, ECDHE-ECDSA-AES128-GCM-SHA256");

  // Thirty-one hex pairs that each end in a colon, then a last pair: 32 bytes in all.
  const std::string fingerprint = "  SHA-256: ([0-9A-F]{2}:){31}[0-9A-F]{2}\n";
  const std::string validity =
      "  valid: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC to \\d{4}-\\d\\d-\\d\\d "
      "\\d\\d:\\d\\d:\\d\\d UTC\n";
  // The expected chain is written as a pattern, with dots escaped and times matched by \d, since
  // validity dates and fingerprints change with every run. It lists the served EC certificate as 0
  // and its RSA authority as 1.
  const std::string expected(
      "certificate 0:\n"
      "  subject: CN=127\\.0\\.0\\.1\n"
      "  issuer: CN=kit-test-ca\n" +
      validity +
      "  names: 127\\.0\\.0\\.1, localhost\n"
      "  key: EC prime256v1 256 bits\n" +
      fingerprint +
      "certificate 1:\n"
      "  subject: CN=kit-test-ca\n"
      "  issuer: CN=kit-test-ca\n" +
      validity +
      "  names: kit-test-ca\n"
      "  key: RSA 2048 bits\n" +
      fingerprint);
  EXPECT_TRUE(MatchesWhole(seen.Chain, expected)) << seen.Chain;
}

TEST(TlsExplain, NoSessionNoChainBeforeAHandshake) {
  // A null SSL pointer stands for a connection that never shook hands; both describers return
  // empty text for it.
  EXPECT_EQ(DescribeTlsSession(nullptr), "");
  EXPECT_EQ(DescribePeerChain(nullptr), "");
  // A default TTlsVerifyFault records no fault, so nothing is explained.
  EXPECT_EQ(ExplainTlsVerifyFault(TTlsVerifyFault{}, "127.0.0.1", kTrustFile), "");
}

}  // namespace
