#pragma once

#include <string>
#include <vector>

// A self-signed certificate and its key, made fresh for a test, in PEM.
struct TTestCertificate {
  std::string CertificatePem;
  std::string KeyPem;  // unencrypted unless a pass phrase was given
};

// hosts: DNS names and IP addresses for the subjectAltName (the first is also the CN).
TTestCertificate MakeTestCertificate(const std::vector<std::string>& hosts,
                                     const std::string& passPhrase = "");
