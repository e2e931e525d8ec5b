// See utf8_character_type.hpp. Qt reads the locale from the environment again when it starts
// (setlocale(LC_ALL,
// "")), so the choice is made there, in LC_CTYPE, and not only in this process's C library.
#include "platform/utf8_character_type.hpp"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace quillmote {

void useUtf8CharacterType() noexcept {
  const char* all = std::getenv("LC_ALL");
  if (all != nullptr && *all != '\0') return;
  if (std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) return;  // a C library without it: Qt says what it does
  (void)::setenv("LC_CTYPE", "C.UTF-8", 1);
}

}  // namespace quillmote
