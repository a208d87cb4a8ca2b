#pragma once

typedef struct ssl_ctx_st SSL_CTX;

// The TLS both programs speak, set up once for either side: TLS 1.2 only, ECDHE key
// exchange (forward secrecy) with AEAD ciphers only, as in the common "intermediate"
// profile, no compression. Throws EProtocolError when the TLS library cannot give it.
void ApplyTlsProfile(SSL_CTX* context);
