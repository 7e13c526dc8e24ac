/*
 * Cuts text into pieces by repeatedly taking the first one off the front, and compares two string
 * lists position by position.
 */
#include "engine/lib/text_split.h"

#include "engine/lib/locale_compare.h"

namespace kormel {

std::string SplitFirstPiece(std::string& text, std::string_view delimiter) {
  const size_t pos = delimiter.empty() ? std::string::npos : text.find(delimiter);
  std::string piece;
  if (pos == std::string::npos) {
    piece.swap(text);
  } else {
    piece = text.substr(0, pos);
    text.erase(0, pos + delimiter.size());
  }
  return piece;
}

void SplitString(std::string text, std::string_view delimiter, classlib::TStringList& list) {
  // Text is the function's own copy, so clearing the list cannot harm it even if it came from that
  // list.
  list.Clear();
  while (!text.empty()) list.Add(SplitFirstPiece(text, delimiter));
}

bool SameLocaleStringLists(uint32_t localeID, const classlib::TStringList* first,
                           const classlib::TStringList* second) {
  // With a null involved, the pointers are equal only when both are null.
  if (first == nullptr || second == nullptr) return first == second;
  if (first->Count() != second->Count()) return false;
  for (int i = 0; i < first->Count(); ++i)
    if (CompareLocaleText(localeID, first->Strings(i), second->Strings(i), 0, true) != 0)
      return false;
  return true;
}

}  // namespace kormel
