/*
 * Issues a certificate for the given hosts that is signed by a test authority rather than by
 * itself. The authority's PEM certificate and key are parsed, and a fresh P-256 key is made. The
 * new certificate gets a random serial, a validity window counted from now, a CN and
 * subjectAltName from the hosts, and a SHA-256 signature from the authority's key, and the result
 * goes back to PEM through memory BIOs. Each OpenSSL object sits in a unique_ptr with its free
 * function, so a throw from Check part way through frees what was made.
 */
#include "TestCertificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// Adapts a C free function to a unique_ptr deleter, so each alias below frees with the matching
// OpenSSL call.
template <auto Free>
struct TFree {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using TBio = std::unique_ptr<BIO, TFree<BIO_free>>;
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY_free>>;
using TCert = std::unique_ptr<X509, TFree<X509_free>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Cannot make a test certificate: ") + what);
}

TBio ReadBio(const std::string& pem) {
  return TBio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// Runs write against an in-memory BIO and copies out what it holds before the BIO is freed.
std::string Pem(const std::function<void(BIO*)>& write) {
  TBio bio(BIO_new(BIO_s_mem()));
  write(bio.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TSignedTestCertificate MakeSignedTestCertificate(const TTestCertificate& authority,
                                                 const std::vector<std::string>& hosts,
                                                 int validFromDays, int validToDays) {
  TCert caCert(
      PEM_read_bio_X509(ReadBio(authority.CertificatePem).get(), nullptr, nullptr, nullptr));
  TKey caKey(PEM_read_bio_PrivateKey(ReadBio(authority.KeyPem).get(), nullptr, nullptr, nullptr));
  Check(caCert && caKey, "authority");
  TKey key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  TCert cert(X509_new());
  X509_set_version(cert.get(), 2);
  std::unique_ptr<BIGNUM, TFree<BN_free>> serial(BN_new());
  // 63 random bits keep the serial positive and below 2^63.
  Check(BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));
  // Days are widened to long before scaling to seconds so large counts don't overflow int; the
  // default -1 puts notBefore one day in the past.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(validFromDays) * 24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validToDays) * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn = hosts.empty() ? "localhost" : hosts.front();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
  std::string san;
  for (const std::string& host : hosts) {
    const bool ip = host.find_first_not_of("0123456789.") == std::string::npos ||
                    host.find(':') != std::string::npos;
    san += (san.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + host;
  }
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, caCert.get(), cert.get(), nullptr, nullptr, 0);
  if (!san.empty()) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
    Check(ext != nullptr, "subjectAltName");
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  Check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "sign");

  TSignedTestCertificate out;
  out.LeafPem = Pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert.get()); });
  out.CertificatePem = out.LeafPem + authority.CertificatePem;
  out.KeyPem = Pem([&](BIO* bio) {
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}
