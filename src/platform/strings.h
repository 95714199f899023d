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
// it can neither end the line nor pass for the service's own text. Past
// kLogTextMaxChars characters it is cut, and the line says how long it was,
// so what a client sends does not set the size of the log.
inline constexpr size_t kLogTextMaxChars = 200;
std::string EscapeLogText(const std::string& s);

// A service-log line caused by a connection that holds no session (refused
// upgrades, connection events, refused session starts). The service log
// rate-limits and caps these lines and never the others; the mark is a
// leading byte that escaped text cannot hold, so a layer below the log tags
// its lines without knowing the log.
std::string SessionlessLogLine(const std::string& text);
// True, and text without its mark, for a line SessionlessLogLine made.
bool TakeSessionlessMark(std::string& text);

}  // namespace lumora
