/*
 * Wraps zlib's deflate in a single call that turns a whole string into one complete gzip member.
 */
#pragma once
// Gzip compression for building test messages.
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace lumora::test {

inline std::string Gzip(const std::string& data) {
  z_stream zs{};
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of a zlib one; 9 is
  // the memory level.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives the worst-case output size, so one deflate call with Z_FINISH can end the
  // stream.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // Shrinks the buffer to the bytes actually produced.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace lumora::test
