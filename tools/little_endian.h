// Little-endian numbers, as BMP and WAV headers store them.
#pragma once

#include <cstdint>
#include <string>

inline void put16(std::string& out, unsigned v) {
  out += char(v & 255);
  out += char((v >> 8) & 255);
}

inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
