#include <windows.h>

#include "base/display_text.h"

// The system's ANSI code page: what the system's own controls show for the
// same bytes, so a label reads the same in every control of the window.
std::string fromLegacyCodePage(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
  std::u16string_view units(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
  return toUtf8(fromUtf16(units));
}
