#pragma once
// Small text helpers shared by every subsystem (ASCII case rules, blanks and
// control characters as the trimming set). Pure functions; thread-safe.
#include <string>
#include <vector>

namespace lumora {

std::string Trim(const std::string& s);       // drops bytes <= ' ' at both ends
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
std::string UpperCase(const std::string& s);  // ASCII letters only
std::string LowerCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);  // ASCII case-insensitive
bool StartsText(const std::string& prefix, const std::string& s);
std::string StringReplaceAll(const std::string& s, const std::string& from, const std::string& to);
std::vector<std::string> Split(const std::string& s, char sep);
// Text from a client or the sales API made safe for one log line: control
// bytes (below 0x20 and 0x7F) become \xNN and a backslash becomes \\, so
// it can neither end the line nor pass for the service's own text.
std::string EscapeLogText(const std::string& s);

}  // namespace lumora
