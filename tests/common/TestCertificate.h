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
