// Runs the text converters on requests read from standard input, one a line:
//   8to16 <capacity> <hex bytes>   UTF-8 to UTF-16, answers 4-digit hex units
//   16to8 <capacity> <hex units>   UTF-16 (4 hex digits a unit) to UTF-8 bytes
//   8to32 0 <hex bytes>            every code point up to the NUL, 8 digits each
// and writes one line of hex per request ("-" for an empty result).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/text_encoding.h"

namespace {

std::vector<unsigned> parseHex(const std::string& hex, size_t digits) {
  std::vector<unsigned> values;
  if (hex == "-") return values;
  for (size_t i = 0; i + digits <= hex.size(); i += digits) {
    values.push_back(static_cast<unsigned>(strtoul(hex.substr(i, digits).c_str(), nullptr, 16)));
  }
  return values;
}

template <typename Unit>
std::string toHex(const Unit* units, int digits) {
  std::string out;
  char buffer[16];
  for (const Unit* p = units; *p; ++p) {
    snprintf(buffer, sizeof buffer, "%0*X", digits, static_cast<unsigned>(static_cast<uint32_t>(*p)));
    out += buffer;
  }
  return out.empty() ? "-" : out;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string op, hex;
    size_t capacity;
    words >> op >> capacity >> hex;
    if (op == "8to16") {
      std::string bytes;
      for (unsigned b : parseHex(hex, 2)) bytes.push_back(static_cast<char>(b));
      std::vector<char16_t> out(capacity + 1, u'?');
      vlUTF8ToUTF16Copy(out.data(), capacity, bytes.c_str());
      std::cout << toHex(out.data(), 4) << "\n";
    } else if (op == "16to8") {
      std::vector<char16_t> units;
      for (unsigned u : parseHex(hex, 4)) units.push_back(static_cast<char16_t>(u));
      units.push_back(0);
      std::vector<char> out(capacity + 1, '?');
      vlUTF16ToUTF8Copy(out.data(), capacity, units.data());
      std::cout << toHex(reinterpret_cast<unsigned char*>(out.data()), 2) << "\n";
    } else if (op == "8to32") {
      std::string bytes;
      for (unsigned b : parseHex(hex, 2)) bytes.push_back(static_cast<char>(b));
      std::vector<uint32_t> codePoints;
      uint32_t codePoint;
      for (const char* p = bytes.c_str(); (p = vlUTF8ToUTF32Iterate(p, &codePoint)), codePoint;) {
        codePoints.push_back(codePoint);
      }
      codePoints.push_back(0);
      std::cout << toHex(codePoints.data(), 8) << "\n";
    } else {
      std::cout << "bad request\n";
    }
  }
  return 0;
}
