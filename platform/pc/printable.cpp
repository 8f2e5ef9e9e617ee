// Text from outside the program (an argument, a path, a key token) made safe for a
// terminal: nothing in it can move the cursor, retitle the window or start a sequence.
#include <cstdio>

#include "platform.h"
#include "text.h"

namespace platform {

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t n = text::decode_utf8(text, i, cp);
    // U+0080..U+009F are the C1 controls: U+009B is CSI to a terminal that honours them.
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (n != 0 && !control) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += escaped;
      ++i;
    }
  }
  return out;
}

}  // namespace platform
