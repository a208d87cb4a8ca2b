/*
 * Builds the HTTPS listener's TLS server context from PEM certificate and key files, checking each
 * step so that every failure reaches the operator as one EProtocolError sentence naming the file
 * at fault.
 */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>

#include <boost/asio/ssl/error.hpp>

#include "ListenerRun.h"
#include "ProtocolError.h"
#include "TlsProfile.h"

namespace kitnet {

namespace {

void RequireFile(const std::filesystem::path& file, const std::string& what) {
  std::error_code ec;
  // An empty path and an absent file are told apart, so the message says whether a file was set at
  // all; a folder counts as absent.
  if (file.empty()) throw EProtocolError("No " + what + " file is set.");
  if (!std::filesystem::is_regular_file(file, ec))
    throw EProtocolError("The " + what + " file \"" + file.string() + "\" was not found.");
}

}  // namespace

std::shared_ptr<asio::ssl::context> MakeServerTlsContext(const TTlsFiles& tls) {
  RequireFile(tls.CertificateFile, "certificate");
  RequireFile(tls.KeyFile, "private key");
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  ApplyTlsProfile(native);
  // Peers are not asked for certificates: any client may post a request.
  SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  // OpenSSL asks only for an encrypted key; without a callback of our own it would
  // prompt on the terminal.
  context->set_password_callback(
      [phrase = tls.PassPhrase](std::size_t, asio::ssl::context::password_purpose) {
        // With no supplier the phrase is empty, so an encrypted key fails to load and is reported
        // below.
        return phrase ? phrase() : std::string();
      });

  boost::system::error_code ec;
  context->use_certificate_chain_file(tls.CertificateFile.string(), ec);
  if (ec) {
    // Empties OpenSSL's error queue so this failure does not linger into a later TLS call on the
    // thread.
    ERR_clear_error();
    throw EProtocolError("The certificate file \"" + tls.CertificateFile.string() +
                         "\" cannot be read: " + ec.message());
  }
  context->use_private_key_file(tls.KeyFile.string(), asio::ssl::context::pem, ec);
  // A key that loads but does not match the certificate is told apart from an unreadable one by
  // OpenSSL's reason code.
  if (ec && ec.category() == asio::error::get_ssl_category() &&
      ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == X509_R_KEY_VALUES_MISMATCH) {
    ERR_clear_error();
    throw EProtocolError("The private key in \"" + tls.KeyFile.string() +
                         "\" does not belong to the certificate.");
  }
  if (ec) {
    ERR_clear_error();
    throw EProtocolError("The private key file \"" + tls.KeyFile.string() +
                         "\" cannot be read (wrong pass phrase or not a PEM key): " + ec.message());
  }
  // Catches a mismatch that loading the key did not report with that reason code.
  if (SSL_CTX_check_private_key(native) != 1) {
    ERR_clear_error();
    throw EProtocolError("The private key in \"" + tls.KeyFile.string() +
                         "\" does not belong to the certificate.");
  }
  return context;
}

}  // namespace kitnet
