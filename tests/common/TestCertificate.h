#pragma once

#include <string>
#include <vector>

#include "Certificates.h"

// A self-signed certificate and its key, made fresh for a test, in PEM.
using TTestCertificate = TCertificatePem;

// hosts: DNS names and IP addresses for the subjectAltName (the first is also the CN).
inline TTestCertificate MakeTestCertificate(const std::vector<std::string>& hosts,
                                            const std::string& passPhrase = "") {
  return MakeSelfSignedCertificate(hosts, passPhrase, 7);
}

// A certificate for hosts (an EC P-256 key) signed by authority, a certificate that may
// sign (MakeTestCertificate's), valid from validFromDays to validToDays from now (negative:
// in the past). Its CertificatePem holds it and then the authority's, as a server presents
// its chain; LeafPem holds it alone.
struct TSignedTestCertificate : TTestCertificate {
  std::string LeafPem;
};
TSignedTestCertificate MakeSignedTestCertificate(const TTestCertificate& authority,
                                                 const std::vector<std::string>& hosts,
                                                 int validFromDays = -1, int validToDays = 7);
