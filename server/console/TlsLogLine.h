#pragma once

#include <string>
#include <string_view>

// The server window's detail line for an HTTPS connection whose handshake failed:
// "127.0.0.1 TLS handshake failed: tlsv1 alert unknown ca (SSL routines)".
// Control bytes of the reason (it may quote what the peer sent) show as '?'.
std::string FormatTlsFailedLogLine(std::string_view peer, std::string_view reason);
