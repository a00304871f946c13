// What a file carries besides its bytes on Windows: its hidden, system,
// archive and not-indexed flags and its own access rules.
#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include <string>

#include "files/win32_calls.h"

namespace files {

Status InputFile::attributes(FileAttributes& out) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(impl_->handle, &info)) return failed();
  if (!idOfHandle(impl_->handle, out.id)) return failed();
  out.mode = info.dwFileAttributes;
  out.extended.clear();
  // The access rules that the user may have set on the image itself. A file
  // system without them (FAT) has none to keep.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(impl_->handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error == ERROR_SUCCESS && descriptor) {
    const char* bytes = static_cast<const char*>(descriptor);
    out.extended.emplace_back("dacl",
                              std::string(bytes, ::GetSecurityDescriptorLength(descriptor)));
  }
  if (descriptor) ::LocalFree(descriptor);
  if (error != ERROR_SUCCESS && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
    return Status::failure(failureFor(error));
  return Status::success();
}

namespace {

// What the replacement keeps of the image; the read-only flag is not among
// them, since a read-only image cannot be replaced in the first place.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives the file the image's own access rules. Rules that the image only
// inherited from its folder are left to be inherited again: the copy that
// replaces the image always lies in the image's folder.
Status copyAccessRules(HANDLE handle, const std::string& descriptorBytes) {
  auto* descriptor =
      reinterpret_cast<PSECURITY_DESCRIPTOR>(const_cast<char*>(descriptorBytes.data()));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return failed();
  if (!present) return Status::success();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) return failed();
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD error =
      ::SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  if (error != ERROR_SUCCESS) return Status::failure(failureFor(error));
  return Status::success();
}

}  // namespace

Status OutputFile::copyOwner(const FileAttributes&) {
  return Status::success();
}

Status OutputFile::copyAttributes(const FileAttributes& from) {
  for (const auto& [name, value] : from.extended) {
    if (name != "dacl") continue;
    Status status = copyAccessRules(impl_->handle, value);
    if (!status) return status;
  }
  const DWORD kept = from.mode & kKeptAttributes;
  if (kept == 0) return Status::success();
  FILE_BASIC_INFO info{};  // times left at 0 stay as they are
  info.FileAttributes = kept;
  if (!::SetFileInformationByHandle(impl_->handle, FileBasicInfo, &info, sizeof info))
    return failed();
  return Status::success();
}

}  // namespace files
