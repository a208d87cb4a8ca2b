#pragma once

#include <string>

// The port number in a port field's text: an optional sign and decimal digits,
// blanks allowed in front. Throws EProtocolError with the message the operator
// sees for a text that is not an integer or a number that is no TCP port.
int ConvertPortText(const std::string& text);
