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
