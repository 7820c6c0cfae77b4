/*
 * Checks names byte by byte against plain ASCII ranges, so the locale has no influence and the
 * bytes of accented letters are refused.
 */
#include "core/names.h"

namespace iw {
namespace {

bool alnumLower(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool alnum(char c) { return alnumLower(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool appIDRule(std::string_view id) {
  // The emptiness test must come first, as id[0] needs a character.
  if (id.empty() || id.size() > 64 || !alnumLower(id[0])) return false;
  for (char c : id)
    if (!alnumLower(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

bool folderNameRule(std::string_view name) {
  if (name.empty() || name.size() > 100 || !alnum(name[0])) return false;
  for (char c : name)
    if (!alnum(c) && c != '.' && c != '_' && c != ' ' && c != '-') return false;
  return true;
}

}  // namespace iw
