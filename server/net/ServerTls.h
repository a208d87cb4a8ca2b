#pragma once

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "Listeners.h"

namespace kitnet {

// The HTTPS listener's TLS 1.2 context from PEM files; throws EProtocolError.
std::shared_ptr<boost::asio::ssl::context> MakeServerTlsContext(const TTlsFiles& tls);

}  // namespace kitnet
