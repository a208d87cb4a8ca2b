#pragma once

#include <filesystem>
#include <string>

// Throws EProtocolError, worded as the listener's own start would, when port
// cannot be listened on right now (in use, or not a port number). Lets the
// HTTPS start find a busy port before it asks for the key's pass phrase.
void CheckPortFree(int port);

// Throws EProtocolError, worded as the TLS set-up would, when file is not there.
// what names the file for the operator ("certificate", "private key").
void CheckFilePresent(const std::filesystem::path& file, const std::string& what);

// Where the HTTPS listener's certificate and key are.
struct TCertificateFiles {
  std::filesystem::path Certificate;
  std::filesystem::path Key;
};

// Beside the program when a certificate or key lies there (the build folder, a
// portable copy); otherwise in the user's own folder, so an installed server never
// keeps a private key where other users can read it.
TCertificateFiles ServerCertificateFiles(const std::filesystem::path& programFolder);

// The About box's lines on the HTTPS files: where each is looked for and whether it is
// there now; an absent pair is created or asked for at the first HTTPS start.
std::string DescribeCertificateFiles(const TCertificateFiles& files);

// Creates a development certificate and key for 127.0.0.1, ::1 and localhost at files
// (the key readable by its owner only) and adds the certificate to the user's trust
// file, which the client reads, so the two programs speak HTTPS at once.
void CreateDevelopmentCertificate(const TCertificateFiles& files);
