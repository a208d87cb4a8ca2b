#pragma once

#include <optional>
#include <string>
#include <vector>

// One --expect: the text of the element at an absolute element path. The paths
// are a small subset of XPath: "/" then element names joined by "/", the first
// naming the root; each step takes the first child element of that name.
struct TExpectation {
  std::string Path;  // "/package/parameters/result"
  std::string Text;
};

// "PATH=TEXT"; throws std::invalid_argument for anything else.
TExpectation ParseExpectation(const std::string& argument);

// The text of the element at path in a reply, or nullopt when there is none or it
// holds elements. Throws EXmlParseError when the reply is not well-formed.
std::optional<std::string> ReadElementPath(const std::string& reply, const std::string& path);

// What a reply fails of the checks: one line per failed check, empty when all
// pass. expectResult compares /package/parameters/result. Throws EXmlParseError
// when the reply is not well-formed.
std::vector<std::string> CheckReply(const std::string& reply,
                                    const std::optional<std::string>& expectResult,
                                    const std::vector<TExpectation>& expectations);

// What interface-send says of a reply of which replaced byte sequences were not UTF-8:
// "the reply is not UTF-8: 2 byte sequences read as U+FFFD".
std::string DescribeNotUtf8Reply(std::size_t replaced);

// The value of a whole-number option by the kit's integer rule, from min to
// 2147483647. Throws std::invalid_argument saying what the option takes: "--repeat
// takes a whole number from 1 to 2147483647, not \"0\"". takes names the unit.
int ParseWholeNumberOption(const std::string& option, const std::string& text, int min,
                           const std::string& takes = "a whole number");

// tcp://host:port, IPv6 hosts in brackets, an optional closing "/".
struct TTcpTarget {
  std::string Host;
  int Port = 0;
};
// Throws std::invalid_argument naming what is wrong.
TTcpTarget ParseTcpUrl(const std::string& url);
