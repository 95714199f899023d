#pragma once
// Windows-1252, the 8-bit code page of the TEF component, its files and the
// logs, converted to and from the UTF-8 used everywhere else. Thread-safe.
#include <cstdint>
#include <string>

namespace lumora {

// Appends one Unicode code point (below 0x110000) as UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

// Characters without a Windows-1252 byte become '?'; invalid UTF-8 bytes too.
std::string Utf8ToAnsi(const std::string& utf8);
// Every byte maps; the five undefined bytes (0x81 0x8D 0x8F 0x90 0x9D) map to
// the C1 control of the same number, as Windows does.
std::string AnsiToUtf8(const std::string& ansi);
// True when the text is well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(const std::string& text);

}  // namespace lumora
