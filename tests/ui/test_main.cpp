// Tests of windows run real Qt widgets on the offscreen platform unless told
// otherwise (gtest_discover_tests runs this binary without the test
// environment, so the default is set here).

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <string>

#include "tests/ui/reader_fixture.h"

std::string Cp1251(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char b = utf8[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    const char32_t c = ((b & 0x1F) << 6) | (utf8[++i] & 0x3F);
    if (c == 0x401) {
      out += '\xA8';
    } else if (c == 0x451) {
      out += '\xB8';
    } else {
      out += static_cast<char>(c - 0x410 + 0xC0);  // А..я
    }
  }
  return out;
}

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
