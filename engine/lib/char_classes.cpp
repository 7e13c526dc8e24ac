#include "engine/lib/char_classes.h"

namespace kormel {

std::string CharSetToString(const TCharSet& set) {
  std::string out;
  for (int c = 1; c < 256; ++c)
    if (InCharSet(set, static_cast<unsigned char>(c))) out.push_back(static_cast<char>(c));
  return out;
}

TCharSet StringToCharSet(std::string_view text) {
  TCharSet set{};
  for (char c : text) IncludeChar(set, static_cast<unsigned char>(c));
  return set;
}

}  // namespace kormel
