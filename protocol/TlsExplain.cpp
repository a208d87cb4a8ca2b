/*
 * Turns OpenSSL certificates, verification results and sessions into text for an operator.
 * ReadCertificateFacts fills a TCertificateFacts through the helpers here, and every name taken
 * from the peer passes through Printable. NoteTlsVerifyStep runs inside a verify callback and
 * records only the first failing certificate in a TTlsVerifyFault. Later, ExplainTlsVerifyFault
 * turns that record into one sentence giving the cause and the remedy. DescribeTlsSession,
 * DescribeCertificate and DescribePeerChain describe a session and the chain the peer sent.
 */
#include "TlsExplain.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "Utf8Text.h"

namespace {

// Names and dates come from the peer: no control byte of theirs reaches a terminal or a log.
std::string Printable(std::string_view bytes) {
  // DecodeUtf8 first replaces ill-formed bytes with U+FFFD, so the loop below only sees UTF-8.
  // Bytes of multi-byte characters are 0x80 or above and stay as they are; only C0 controls and
  // DEL become '?'.
  std::string text = DecodeUtf8(bytes);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

std::string NameText(const X509_NAME* name) {
  if (name == nullptr) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // RFC 2253 order and escapes, but UTF-8 left as it is.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  // BIO_get_mem_data points into the BIO's own buffer, which has no terminator, so the returned
  // size bounds the view. The text is copied into a std::string before the BIO is freed on return.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return Printable(std::string_view(data, static_cast<std::size_t>(size)));
}

std::string TimeText(const ASN1_TIME* time) {
  std::tm parts{};
  // A missing or undecodable time gives "(unreadable)" and not an empty string, so the operator
  // sees that the field existed.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "(unreadable)";
  char text[40];
  // std::tm counts years from 1900 and months from 0, so 2026-12-15 arrives as tm_year 126 and
  // tm_mon 11. The 23-character result fits the 40-byte buffer.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d UTC", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

std::vector<std::string> AltNames(X509* certificate) {
  std::vector<std::string> names;
  // The decoded extension is a new object owned here, hence GENERAL_NAMES_free below. A
  // certificate without subjectAltName gives nullptr and an empty list.
  auto* general = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (general == nullptr) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
    // Only DNS names and IP addresses are kept; other name types such as e-mail or URI are
    // skipped.
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = name->d.dNSName;
      names.push_back(Printable(std::string_view(reinterpret_cast<const char*>(dns->data),
                                                 static_cast<std::size_t>(dns->length))));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = "";
      // An iPAddress holds raw bytes, 4 for IPv4 and 16 for IPv6. Any other length is left out
      // rather than printed.
      const int family = ip->length == 4 ? AF_INET : ip->length == 16 ? AF_INET6 : 0;
      if (family != 0 && inet_ntop(family, ip->data, text, sizeof text) != nullptr)
        names.push_back(text);
    }
  }
  GENERAL_NAMES_free(general);
  return names;
}

std::string KeyText(X509* certificate) {
  // A get0 accessor: the key still belongs to the certificate and is not freed.
  const EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (key == nullptr) return "(unreadable)";
  std::string type;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      type = "RSA";
      break;
    case EVP_PKEY_EC: {
      char group[64] = "";
      std::size_t length = 0;
      type = "EC";
      // The curve name is appended only when OpenSSL can report it; otherwise the type is just
      // "EC".
      if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1)
        type += std::string(" ") + group;
      break;
    }
    case EVP_PKEY_ED25519:
      type = "Ed25519";
      break;
    case EVP_PKEY_ED448:
      type = "Ed448";
      break;
    default:
      type = OBJ_nid2sn(EVP_PKEY_get_base_id(key));
  }
  // The bit count follows the type, giving for example "RSA 2048 bits".
  return type + " " + std::to_string(EVP_PKEY_get_bits(key)) + " bits";
}

std::string Sha256Text(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 fills 32 bytes, so the result is 32 two-digit hex pairs joined by colons, 95
  // characters. hex[4] holds ":AB" plus its terminator.
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return "(unreadable)";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
    text += hex;
  }
  return text;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  // The separator goes only between names, so {"a", "b"} gives "a, b".
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

TCertificateFacts ReadCertificateFacts(X509* certificate) {
  TCertificateFacts facts;
  // With no certificate every field stays empty, not "(unreadable)".
  if (certificate == nullptr) return facts;
  facts.Subject = NameText(X509_get_subject_name(certificate));
  facts.Issuer = NameText(X509_get_issuer_name(certificate));
  facts.NotBefore = TimeText(X509_get0_notBefore(certificate));
  facts.NotAfter = TimeText(X509_get0_notAfter(certificate));
  facts.Names = AltNames(certificate);
  facts.Key = KeyText(certificate);
  facts.Sha256 = Sha256Text(certificate);
  return facts;
}

bool NoteTlsVerifyStep(TTlsVerifyFault& fault, bool preverified, X509_STORE_CTX* store) {
  // Every path returns preverified unchanged, so OpenSSL's verdict never changes. A record is made
  // only for a failing step while none is held yet, so later failures never overwrite the first.
  if (preverified || fault.Error != X509_V_OK || store == nullptr) return preverified;
  fault.Error = X509_STORE_CTX_get_error(store);
  fault.Depth = X509_STORE_CTX_get_error_depth(store);
  // The current certificate can only be reached during the callback, so its facts are copied now.
  fault.Certificate = ReadCertificateFacts(X509_STORE_CTX_get_current_cert(store));
  return preverified;
}

std::string ExplainTlsVerifyFault(const TTlsVerifyFault& fault, const std::string& host,
                                  const std::string& trustTarget) {
  // An empty result tells the caller there is nothing to explain.
  if (fault.Error == X509_V_OK) return {};
  const TCertificateFacts& facts = fault.Certificate;
  // Depth 0 is the peer's own certificate; any greater depth is a CA in its chain.
  std::string text =
      fault.Depth == 0 ? "The server's certificate" : "A CA certificate of the server's chain";
  text += " \"" + facts.Subject + "\" (issued by \"" + facts.Issuer + "\")";
  switch (fault.Error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return text + " expired on " + facts.NotAfter +
             ": the server needs a new certificate (or this machine's clock is wrong).";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return text + " is not valid before " + facts.NotBefore +
             ": check the clocks of this machine and of the server.";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: {
      // Without a subjectAltName, the subject's name is all it was issued for.
      const std::string names =
          facts.Names.empty() ? "\"" + facts.Subject + "\"" : JoinNames(facts.Names);
      return text + " is issued for " + names + ", not " + host +
             ": use a URL with one of those names, or give the server a certificate for " + host +
             ".";
    }
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return text + " is self-signed and not trusted: add the certificate itself to " +
             trustTarget + ".";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return text + " is a self-signed root that is not trusted: add it to " + trustTarget + ".";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      // In these cases the issuer's name is the CA the operator must add to the trust file.
      return text + " is signed by " + facts.Issuer +
             ", which is not trusted: add its CA certificate to " + trustTarget + ".";
    default:
      // Any other error falls back to OpenSSL's own text for the code.
      return text + " failed the check: " + X509_verify_cert_error_string(fault.Error) + ".";
  }
}

std::string DescribeTlsSession(const SSL* ssl) {
  if (ssl == nullptr) return {};
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  if (cipher == nullptr) return {};
  std::string version;
  // Versions not listed here use OpenSSL's own name for them.
  switch (SSL_version(ssl)) {
    case TLS1_VERSION:
      version = "TLS 1.0";
      break;
    case TLS1_1_VERSION:
      version = "TLS 1.1";
      break;
    case TLS1_2_VERSION:
      version = "TLS 1.2";
      break;
    case TLS1_3_VERSION:
      version = "TLS 1.3";
      break;
    default:
      version = SSL_get_version(ssl);
  }
  return version + ", " + SSL_CIPHER_get_name(cipher);
}

std::string DescribeCertificate(const TCertificateFacts& facts) {
  // Each line ends in "\n", so the block can be placed straight under the caller's heading.
  return "  subject: " + facts.Subject + "\n" +                            //
         "  issuer: " + facts.Issuer + "\n" +                              //
         "  valid: " + facts.NotBefore + " to " + facts.NotAfter + "\n" +  //
         "  names: " + (facts.Names.empty() ? "(none)" : JoinNames(facts.Names)) + "\n" +
         "  key: " + facts.Key + "\n" +  //
         "  SHA-256: " + facts.Sha256 + "\n";
}

std::string DescribePeerChain(const SSL* ssl) {
  if (ssl == nullptr) return {};
  // The client's view of the chain: the server's own certificate first, as it was sent.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  std::string text;
  // The stack still belongs to the SSL object and is not freed. With no chain, the result is empty
  // text. Numbering starts at 0, which matches Depth 0 in TTlsVerifyFault.
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    text += "certificate " + std::to_string(i) + ":\n";
    text += DescribeCertificate(ReadCertificateFacts(sk_X509_value(chain, i)));
  }
  return text;
}
