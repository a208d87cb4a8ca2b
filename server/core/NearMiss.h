#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The words the rules log uses when a rule came near a request but did not decide it;
// verification explains a journal entry that did not match in the same words.

// "when /package/header/name = 'Bill' is false"
std::string DescribeWhenFalse(std::string_view when);
// "listener tcp, the request came over http"
std::string DescribeOtherListener(std::string_view wanted, std::string_view came);
// "first=\"2\" and this is match 3"
std::string DescribeCountMiss(std::string_view attribute, std::uint64_t bound, std::uint64_t match);
// "nearest \"declined card\": why"
std::string DescribeNearest(std::string_view name, std::string_view why);
