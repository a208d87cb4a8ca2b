#pragma once

#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct x509_st X509;
typedef struct x509_store_ctx_st X509_STORE_CTX;

// What an operator needs to know of one certificate, in words.
struct TCertificateFacts {
  std::string Subject;    // "CN=127.0.0.1"
  std::string Issuer;     // the same as Subject when it signs itself
  std::string NotBefore;  // "2026-12-15 10:00:00 UTC"
  std::string NotAfter;
  std::vector<std::string> Names;  // subjectAltName DNS names and IP addresses, in order
  std::string Key;                 // "RSA 2048 bits"
  std::string Sha256;              // fingerprint, "AB:CD:..."
};

// The facts of certificate; all empty for none.
TCertificateFacts ReadCertificateFacts(X509* certificate);

// The first fault one verification of a peer's chain found, with the certificate at
// fault; taken in the verify callback while that certificate is at hand.
struct TTlsVerifyFault {
  int Error = 0;  // OpenSSL's X509_V_ERR_*; 0 (X509_V_OK): none found
  int Depth = 0;  // 0: the peer's own certificate
  TCertificateFacts Certificate;
};

// For a verify callback: keeps the first fault of the verification in fault and
// returns preverified, so the verification ends as it would without it.
bool NoteTlsVerifyStep(TTlsVerifyFault& fault, bool preverified, X509_STORE_CTX* store);

// Which certificate failed, why, and what to do, for an operator who asked for host:
// `The server's certificate "CN=a" (issued by "CN=b") is signed by CN=b, which is not
// trusted: add its CA certificate to FILE.` trustTarget names FILE, the trust file the
// caller reads (or how to hand one over).
std::string ExplainTlsVerifyFault(const TTlsVerifyFault& fault, const std::string& host,
                                  const std::string& trustTarget);

// The negotiated version and suite: "TLS 1.2, ECDHE-RSA-AES128-GCM-SHA256"; empty
// before a handshake.
std::string DescribeTlsSession(const SSL* ssl);

// One certificate as lines "  subject: ...", indented under a heading of the caller's.
std::string DescribeCertificate(const TCertificateFacts& facts);

// The chain the peer presented, its own certificate first, each under "certificate N:".
std::string DescribePeerChain(const SSL* ssl);
