#include "TlsProfile.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "ProtocolError.h"

namespace {

constexpr const char* kTlsCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

[[noreturn]] void Fail(const char* what) {
  // The queued library errors belong to this failure; the next call must not see them.
  ERR_clear_error();
  throw EProtocolError(what);
}

}  // namespace

void ApplyTlsProfile(SSL_CTX* context) {
  if (context == nullptr) Fail("The TLS library cannot set up a TLS context.");
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) != 1)
    Fail("The TLS library does not offer TLS 1.2.");
  if (SSL_CTX_set_cipher_list(context, kTlsCipherList) != 1)
    Fail("The TLS library offers none of the ECDHE suites with AES-GCM or CHACHA20.");
  // The server's order decides, so a client that lists a weaker suite first gets ours.
  SSL_CTX_set_options(context,
                      SSL_OP_ALL | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // An idle connection then holds no record buffers.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
}
