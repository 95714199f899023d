#pragma once
// Small helpers shared by the fuzz targets: the input as text, cut into parts
// at a separator byte, and a scripted byte stream that delivers the input in
// chunks of varying size (so the decoders' reassembly across reads runs).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/scripted_stream.h"

namespace lumora::fuzz {

inline std::string AsText(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// At most max_parts parts; the last one keeps every remaining separator.
inline std::vector<std::string> SplitInput(const std::string& text, char sep, size_t max_parts) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < max_parts) {
    size_t at = text.find(sep, start);
    if (at == std::string::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The first byte picks the chunk size (1 .. 256); the rest is the stream.
// The peer closes after the last chunk.
inline void ScriptChunks(test::TScriptedStream& stream, const std::string& input) {
  if (input.empty()) return;
  const size_t chunk = static_cast<unsigned char>(input[0]) + 1;
  for (size_t at = 1; at < input.size(); at += chunk) stream.Bytes(input.substr(at, chunk));
}

}  // namespace lumora::fuzz
