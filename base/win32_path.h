// Windows only: a path as the wide-character calls take it. Absolute paths
// that reach MAX_PATH get the \\?\ prefix, so that no call cuts them short.
#pragma once

#include <filesystem>
#include <string>

inline std::wstring win32Path(const std::filesystem::path& path) {
  constexpr std::size_t kShortEnough = 248;  // CreateDirectory's own limit, the strictest
  std::wstring text = path.wstring();
  if (text.size() < kShortEnough || text.starts_with(L"\\\\?\\")) return text;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return text;
  // A \\?\ path is taken literally: only backslashes, no "." or "..".
  std::wstring full = absolute.lexically_normal().wstring();
  for (wchar_t& c : full)
    if (c == L'/') c = L'\\';
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}
