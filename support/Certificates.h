#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A self-signed certificate and its key in PEM.
struct TCertificatePem {
  std::string CertificatePem;
  std::string KeyPem;  // unencrypted unless a pass phrase was given
};

// hosts: DNS names and IP addresses for the subjectAltName (the first is also the CN).
// The certificate may sign itself (CA:TRUE), so a peer can trust it as a root.
TCertificatePem MakeSelfSignedCertificate(const std::vector<std::string>& hosts,
                                          const std::string& passPhrase = "", int validDays = 825);

// Writes a development certificate for 127.0.0.1, ::1 and localhost: the key readable by
// its owner only, created without ever being readable by others. Refuses to replace an
// existing file. Throws std::runtime_error naming the file.
void WriteDevelopmentCertificate(const std::filesystem::path& certificateFile,
                                 const std::filesystem::path& keyFile);

// Appends a certificate (PEM) to a trust file, creating it and its folder when needed;
// a certificate already in the file is not added again.
void AddTrustedCertificate(const std::filesystem::path& trustFile,
                           const std::string& certificatePem);
