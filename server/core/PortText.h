#pragma once

#include <string>

// The port number in a port field's text, read by the kit's integer rule
// (IntegerText.h). Throws EProtocolError with the message the operator
// sees for a text that is not an integer or a number that is no TCP port.
int ConvertPortText(const std::string& text);
