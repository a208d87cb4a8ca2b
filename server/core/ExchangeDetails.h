#pragma once

#include <string>
#include <vector>

#include "ServerEvent.h"

// What the bytes of an exchange's request show, as the notes of their dump.
std::vector<std::string> ExchangeNotes(const TServerEvent& event);

// One line on an exchange's bytes: "Details: 42 bytes in, 120 bytes out; note; note".
std::string FormatExchangeDetails(const TServerEvent& event);
