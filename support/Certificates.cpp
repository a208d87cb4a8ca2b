/*
 * Builds a self-signed RSA certificate in memory and returns the certificate and key as PEM text.
 * It can also write a development pair to disk, or append a certificate to a trust file.
 * MakeSelfSignedCertificate does all the OpenSSL work and owns each object through a unique_ptr
 * with TDeleter, so a throw from Check frees everything allocated so far.
 * WriteDevelopmentCertificate calls it, then writes the key before the certificate through
 * WriteNewFile. AddTrustedCertificate stands apart: it reads the whole trust file before
 * appending.
 */
#include "Certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace {

// Turns an OpenSSL free function into a deleter type for unique_ptr, so each owned object gets its
// matching free call on every exit path.
template <auto Free>
struct TDeleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

// BIO_get_mem_data points data at the BIO's own buffer and returns its length, so the bytes are
// copied out before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Cannot make a certificate: ") + what);
}

}  // namespace

TCertificatePem MakeSelfSignedCertificate(const std::vector<std::string>& hosts,
                                          const std::string& passPhrase, int validDays) {
  std::unique_ptr<EVP_PKEY, TDeleter<EVP_PKEY_free>> key(EVP_RSA_gen(2048));
  Check(key != nullptr, "key");
  std::unique_ptr<X509, TDeleter<X509_free>> cert(X509_new());
  Check(cert != nullptr, "certificate");
  // Version value 2 means X.509 v3, which is needed for the subjectAltName and basicConstraints
  // extensions added below.
  X509_set_version(cert.get(), 2);
  // A random serial: a browser or client that has seen an older certificate of the
  // same issuer and serial would refuse a new one.
  std::unique_ptr<BIGNUM, TDeleter<BN_free>> serial(BN_new());
  // 63 random bits keep the serial below 2^63, so it stays positive and fits in a signed 64-bit
  // value.
  Check(serial != nullptr && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
        "serial");
  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));
  // notBefore lies one hour back, so a peer whose clock runs slightly behind still accepts the
  // certificate. The multiply is done in long: the default 825 days gives 825 * 86400 = 71,280,000
  // seconds.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validDays) * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Issuer and subject are the same name, which makes the certificate self-issued. With no hosts,
  // the CN falls back to localhost.
  const std::string cn = hosts.empty() ? "localhost" : hosts.front();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);

  std::string san;
  for (const std::string& host : hosts) {
    if (!san.empty()) san += ',';
    bool ip = host.find_first_not_of("0123456789.") == std::string::npos ||
              host.find(':') != std::string::npos;
    san += (ip ? "IP:" : "DNS:") + host;
  }
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, san},
                            std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    // With no hosts the SAN text is empty and that extension is skipped; the CA:TRUE constraint is
    // always added.
    if (value.empty()) continue;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr, "extension");
    // X509_add_ext stores its own copy, so the local extension is freed right away.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes last because the signature covers every field and extension set above.
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  TCertificatePem out;
  std::unique_ptr<BIO, TDeleter<BIO_free>> certBio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(certBio.get(), cert.get());
  out.CertificatePem = BioText(certBio.get());
  std::unique_ptr<BIO, TDeleter<BIO_free>> keyBio(BIO_new(BIO_s_mem()));
  // Without a pass phrase the key is written unencrypted. With one, it is written as PKCS#8
  // encrypted with AES-256-CBC.
  if (passPhrase.empty()) {
    PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PKCS8PrivateKey(keyBio.get(), key.get(), EVP_aes_256_cbc(), passPhrase.data(),
                                  static_cast<int>(passPhrase.size()), nullptr, nullptr);
  }
  out.KeyPem = BioText(keyBio.get());
  return out;
}

namespace {

// Loops because write may store only part of the buffer. A failed write closes and unlinks the
// file, so no partial key remains. fchmod sets the exact mode, which the process umask may have
// narrowed at open.
void WriteNewFile(const std::filesystem::path& file, const std::string& text, mode_t mode) {
  // O_EXCL: never follow a planted link or replace what the operator put there; the
  // mode applies from the first byte on, so the key is never readable by others.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0)
    throw std::runtime_error("Cannot create " + file.string() + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(file.c_str());
      throw std::runtime_error("Cannot write " + file.string() + ": " + std::strerror(error));
    }
    written += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, mode);
  if (::close(fd) != 0)
    throw std::runtime_error("Cannot write " + file.string() + ": " + std::strerror(errno));
}

}  // namespace

void WriteDevelopmentCertificate(const std::filesystem::path& certificateFile,
                                 const std::filesystem::path& keyFile) {
  const TCertificatePem made = MakeSelfSignedCertificate({"localhost", "127.0.0.1", "::1"});
  std::error_code ignored;
  // Folder errors are ignored here; if a folder is missing, WriteNewFile reports it with the file
  // name.
  std::filesystem::create_directories(keyFile.parent_path(), ignored);
  std::filesystem::create_directories(certificateFile.parent_path(), ignored);
  // The key goes first. If the certificate then cannot be created, the key is removed, so no half
  // pair is left. An existing key file throws before the certificate is touched.
  WriteNewFile(keyFile, made.KeyPem, 0600);
  try {
    WriteNewFile(certificateFile, made.CertificatePem, 0644);
  } catch (...) {
    std::filesystem::remove(keyFile, ignored);
    throw;
  }
}

void AddTrustedCertificate(const std::filesystem::path& trustFile,
                           const std::string& certificatePem) {
  std::error_code ignored;
  std::filesystem::create_directories(trustFile.parent_path(), ignored);
  {
    // A missing file reads as empty. A duplicate is detected only by an exact text match of the
    // PEM.
    std::ifstream in(trustFile, std::ios::binary);
    const std::string present((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (present.find(certificatePem) != std::string::npos) return;
  }
  // Append mode creates the file when it is absent.
  std::ofstream out(trustFile, std::ios::binary | std::ios::app);
  out << certificatePem;
  out.flush();
  if (!out) throw std::runtime_error("Cannot write " + trustFile.string());
}
