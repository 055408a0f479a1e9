#pragma once
// What the console shows of text that the programs build in code page 437
// (the banner, the table's rules), for expected output in end-to-end tests.
// The stand-ins are written out here byte by byte, apart from the programs'
// own mapping, so that a test catches a wrong one.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "front/cp437.hpp"

namespace tarnel::test {

// A console whose locale is not UTF-8: every box-drawing byte the programs
// use as its ASCII stand-in. Any other byte above 0x7F fails the test.
inline std::string plain_console(std::string_view cp437) {
  std::string shown;
  for (char c : cp437) {
    switch (static_cast<unsigned char>(c)) {
      case 0xB3:  // │
      case 0xBA:  // ║
        shown += '|';
        break;
      case 0xC4:  // ─
        shown += '-';
        break;
      case 0xCD:  // ═
        shown += '=';
        break;
      case 0xDA:  // ┌
      case 0xC2:  // ┬
      case 0xBF:  // ┐
      case 0xC0:  // └
      case 0xC1:  // ┴
      case 0xD9:  // ┘
      case 0xC6:  // ╞
      case 0xD8:  // ╪
      case 0xCF:  // ╧
      case 0xB5:  // ╡
      case 0xC9:  // ╔
      case 0xBB:  // ╗
      case 0xC8:  // ╚
      case 0xBC:  // ╝
        shown += '+';
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x80) ADD_FAILURE() << "unexpected byte in the text";
        shown += c;
    }
  }
  return shown;
}

// A console whose locale is UTF-8: each byte as its Unicode character.
inline std::string utf8_console(std::string_view cp437) {
  std::string shown;
  for (char c : cp437) append_cp437_as_utf8(shown, static_cast<uint8_t>(c));
  return shown;
}

}  // namespace tarnel::test
