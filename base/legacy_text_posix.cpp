/*
 * Legacy bytes are read as Windows-1251, without asking the system.
 */
#include "base/display_text.h"

std::string fromLegacyCodePage(std::string_view bytes) {
  return fromWindows1251(bytes);
}
