/*
 * Checks two certificate helpers against real files in a temporary folder: writing a development
 * certificate with its key, and adding certificates to a trust file. ReadAll reads a whole file
 * back and ModeOf reads its permission bits, so each result is judged by what lands on disk rather
 * than by return values.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Certificates.h"
#include "ErrorMessage.h"
#include "TempDir.h"

namespace {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

unsigned ModeOf(const std::filesystem::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  // Masks to the nine permission bits so 0600 compares equal whatever file-type bits st_mode
  // carries; if stat fails, the zeroed struct gives 0.
  return status.st_mode & 0777u;
}

TEST(Certificates, DevelopmentKeyIsTheOwnersAloneAndNothingIsReplaced) {
  TTempDir folder;
  const auto cer = folder.Path() / "user" / "server.cer";
  const auto key = folder.Path() / "user" / "server.key";
  WriteDevelopmentCertificate(cer, key);
  EXPECT_EQ(ModeOf(key), 0600u);
  EXPECT_EQ(ModeOf(cer), 0644u);
  EXPECT_NE(ReadAll(cer).find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_NE(ReadAll(key).find("PRIVATE KEY"), std::string::npos);

  const std::string before = ReadAll(key);
  // A second write to the same paths must fail with a message naming the key file, and the
  // existing key must stay byte-for-byte as it was.
  EXPECT_NE(ErrorMessageOf([&] { WriteDevelopmentCertificate(cer, key); }).find("server.key"),
            std::string::npos);
  EXPECT_EQ(ReadAll(key), before);
}

TEST(Certificates, TrustFileTakesEachCertificateOnce) {
  TTempDir folder;
  const auto trust = folder.Path() / "config" / "trusted.pem";
  const TCertificatePem first = MakeSelfSignedCertificate({"localhost"});
  const TCertificatePem second = MakeSelfSignedCertificate({"127.0.0.1"});
  AddTrustedCertificate(trust, first.CertificatePem);
  AddTrustedCertificate(trust, second.CertificatePem);
  // Adding the first certificate again must not append it, so the file holds the two certificates
  // in the order they were first added.
  AddTrustedCertificate(trust, first.CertificatePem);
  EXPECT_EQ(ReadAll(trust), first.CertificatePem + second.CertificatePem);
}

}  // namespace
