// Windows only: a path as the wide-character calls take it. Absolute paths
// that reach MAX_PATH get the \\?\ prefix, so that no call cuts them short.
#pragma once

#include <cwctype>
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

// A drive's or a share's literal path (\\?\C:\fw\a.nb0,
// \\?\UNC\server\share\a.nb0) in its plain form (C:\fw\a.nb0,
// \\server\share\a.nb0); any other path as it is. win32Path() gives the
// literal form back where the length needs it.
inline std::filesystem::path win32PlainPath(const std::filesystem::path& path) {
  const std::wstring text = path.wstring();
  if (!text.starts_with(L"\\\\?\\") && !text.starts_with(L"//?/")) return path;
  const std::wstring rest = text.substr(4);
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (rest.size() >= 3 && std::iswalpha(rest[0]) && rest[1] == L':' && separator(rest[2]))
    return std::filesystem::path(rest);
  std::wstring head = rest.substr(0, 3);
  for (wchar_t& c : head) c = static_cast<wchar_t>(std::towupper(c));
  if (rest.size() > 4 && head == L"UNC" && separator(rest[3]))
    return std::filesystem::path(L"\\\\" + rest.substr(4));
  return path;
}

// Whether `path` names a device: a name that Windows takes for one in any
// folder, with or without an extension ("COM1", "nul.nb0"), or a path into
// the device namespace (\\.\COM1). Opening one already acts on the device.
inline bool win32NamesADevice(const std::filesystem::path& path) {
  const std::wstring text = path.wstring();
  if (text.starts_with(L"\\\\.\\") || text.starts_with(L"//./")) return true;
  // The literal forms name a file only as a drive's path or a share's: any
  // other (\\?\PhysicalDrive0, \\?\Volume{…}, \\?\C: itself) is a device.
  for (const wchar_t* literal : {L"\\\\?\\", L"//?/", L"\\??\\"}) {
    if (!text.starts_with(literal)) continue;
    const std::wstring rest = text.substr(4);
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    const bool drive =
        rest.size() >= 3 && std::iswalpha(rest[0]) && rest[1] == L':' && separator(rest[2]);
    std::wstring head = rest.substr(0, 3);
    for (wchar_t& c : head) c = static_cast<wchar_t>(std::towupper(c));
    const bool share = rest.size() >= 4 && head == L"UNC" && separator(rest[3]);
    return !drive && !share;
  }
  std::wstring stem = path.filename().wstring();
  stem = stem.substr(0, stem.find(L'.'));
  while (!stem.empty() && (stem.back() == L' ' || stem.back() == L':')) stem.pop_back();
  for (wchar_t& c : stem) c = static_cast<wchar_t>(std::towupper(c));
  if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" || stem == L"CONIN$" ||
      stem == L"CONOUT$")
    return true;
  // COM0 to COM9 and LPT0 to LPT9, also with the superscript digits.
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
         ((stem[3] >= L'0' && stem[3] <= L'9') || stem[3] == L'\u00B9' || stem[3] == L'\u00B2' ||
          stem[3] == L'\u00B3');
}
