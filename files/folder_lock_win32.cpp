// Folder claims on Windows: a named mutex per folder.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "files/folder_lock.h"
#include "files/win32_calls.h"

namespace files {

// A named mutex per folder, named after the folder's volume and file index,
// so that every name of one folder meets the same mutex. The system releases
// it (as abandoned) when its holder dies, so no claim outlives a Patch.
struct FolderClaims::Impl {
  std::vector<std::pair<FileId, HANDLE>> held;
};

FolderClaims::FolderClaims() : impl_(std::make_unique<Impl>()) {}
FolderClaims::~FolderClaims() {
  for (const auto& claim : impl_->held) {
    ::ReleaseMutex(claim.second);
    ::CloseHandle(claim.second);
  }
}

bool FolderClaims::claim(const std::filesystem::path& folder) {
  const std::optional<FileId> id = entryId(folder.empty() ? "." : folder);
  if (!id) return true;
  for (const auto& claim : impl_->held)
    if (claim.first == *id) return true;
  wchar_t name[112];
  std::swprintf(name, std::size(name), L"Velmora.patch.%016llx.%016llx%016llx",
                static_cast<unsigned long long>(id->device),
                static_cast<unsigned long long>(id->inodeHigh),
                static_cast<unsigned long long>(id->inode));
  // Global, so that users of other sessions on the machine meet the same
  // mutex, and open to every signed-in user: a mutex with its creator's
  // default rights would refuse the next user, who would then take one of
  // his own and not be kept out. Where the global namespace is closed, the
  // session's own.
  SECURITY_ATTRIBUTES shared{sizeof shared, nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x001F0001;;;AU)",
                                                             SDDL_REVISION_1, &descriptor, nullptr))
    shared.lpSecurityDescriptor = descriptor;
  HANDLE mutex = ::CreateMutexW(descriptor ? &shared : nullptr, FALSE,
                                (std::wstring(L"Global\\") + name).c_str());
  const DWORD created = ::GetLastError();
  if (descriptor) ::LocalFree(descriptor);
  // Made by another user before this rule, or without it: it is held.
  if (!mutex && created == ERROR_ACCESS_DENIED) return false;
  if (!mutex) mutex = ::CreateMutexW(nullptr, FALSE, (std::wstring(L"Local\\") + name).c_str());
  if (!mutex) return true;
  const DWORD waited = ::WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    impl_->held.emplace_back(*id, mutex);
    return true;
  }
  ::CloseHandle(mutex);
  return waited != WAIT_TIMEOUT;
}

bool FolderClaims::holds(const std::filesystem::path& folder) const {
  const std::optional<FileId> id = entryId(folder.empty() ? "." : folder);
  if (!id) return false;
  for (const auto& claim : impl_->held)
    if (claim.first == *id) return true;
  return false;
}

}  // namespace files
