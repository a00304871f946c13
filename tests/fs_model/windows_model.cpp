#include "tests/fs_model/windows_model.h"

#include <algorithm>

namespace fsmodel {

namespace {

// NTFS keeps last-write times in 100 ns units, FAT in 2 s steps
// (documented: File Times).
constexpr std::int64_t kFatStep = 20'000'000;

}  // namespace

WindowsModel::WindowsModel(WindowsOptions options) : options_(options) {}

std::int64_t WindowsModel::stamp() const {
  return options_.volume == Volume::Fat ? clock_ / kFatStep * kFatStep : clock_;
}

// FAT derives a file's ID from its directory entry: a freed one is given
// to the next file that needs one (documented: BY_HANDLE_FILE_INFORMATION,
// the index may be reused). NTFS's IDs are the file's own; the model never
// gives one twice.
std::uint64_t WindowsModel::newId() {
  if (options_.volume == Volume::Fat && !freeIds_.empty()) {
    const std::uint64_t id = *freeIds_.begin();
    freeIds_.erase(freeIds_.begin());
    return id;
  }
  return nextId_++;
}

// Documented (CreateFileW, "Creating and Opening Files"): an open is
// refused with 32 where it asks for what another handle does not share,
// or shares less than another handle already does. An open for attributes
// only takes part in neither (documented: CreateFileW, opens without data
// access).
bool WindowsModel::sharingAllows(std::uint64_t file, unsigned access, unsigned share) const {
  if (access == 0) return true;
  for (const auto& [key, h] : handles_) {
    if (h.file != file || h.access == 0) continue;
    if ((access & kMayRead) && !(h.share & kShareRead)) return false;
    if ((access & kMayWrite) && !(h.share & kShareWrite)) return false;
    if ((access & kMayDelete) && !(h.share & kShareDelete)) return false;
    if ((h.access & kMayRead) && !(share & kShareRead)) return false;
    if ((h.access & kMayWrite) && !(share & kShareWrite)) return false;
    if ((h.access & kMayDelete) && !(share & kShareDelete)) return false;
  }
  return true;
}

bool WindowsModel::heldByAnyone(std::uint64_t file) const {
  return std::any_of(handles_.begin(), handles_.end(),
                     [file](const auto& entry) { return entry.second.file == file; });
}

const WindowsModel::Handle* WindowsModel::handle(int actor, std::int64_t number) const {
  const auto found = handles_.find({actor, number});
  return found == handles_.end() ? nullptr : &found->second;
}

WindowsResult WindowsModel::createFile(int actor, std::string_view name, unsigned access,
                                       unsigned share, Disposition disposition) {
  const auto found = names_.find(std::string(name));
  std::uint64_t file = 0;
  if (found != names_.end()) {
    File& existing = files_.at(found->second);
    if (existing.deletePending) {
      // Documented: STATUS_DELETE_PENDING, which Win32 says as 5, for an
      // open; creating the name: 80 seen under Wine, 5 assumed.
      const bool creates =
          disposition != Disposition::OpenExisting && disposition != Disposition::TruncateExisting;
      return {creates ? options_.createPendingAnswer : kErrorAccessDenied};
    }
    // Documented: CreateFileW, CREATE_NEW on an existing file.
    if (disposition == Disposition::CreateNew) return {kErrorFileExists};
    if (!sharingAllows(found->second, access, share)) return {kErrorSharingViolation};
    file = found->second;
    if (disposition == Disposition::CreateAlways || disposition == Disposition::TruncateExisting) {
      existing.data.clear();
      existing.lastWrite = stamp();
    }
  } else {
    // Documented: CreateFileW, OPEN_EXISTING and TRUNCATE_EXISTING on no
    // file.
    if (disposition == Disposition::OpenExisting || disposition == Disposition::TruncateExisting)
      return {kErrorFileNotFound};
    file = nextFile_++;
    File& made = files_[file];
    made.id = newId();
    made.lastWrite = stamp();
    made.name = std::string(name);
    names_[std::string(name)] = file;
  }
  const std::int64_t number = nextHandle_;
  nextHandle_ += 4;
  handles_[{actor, number}] = {file, access, share};
  return {0, number};
}

void WindowsModel::removeName(std::uint64_t file) {
  File& f = files_.at(file);
  if (f.name) {
    names_.erase(*f.name);
    if (options_.volume == Volume::Fat) freeIds_.insert(f.id);
  }
  f.name.reset();
}

// The last close of a file whose removal is pending takes its name, and
// a file without a name goes with its last handle.
void WindowsModel::closeFile(std::uint64_t file) {
  if (heldByAnyone(file)) return;
  File& f = files_.at(file);
  if (f.deletePending) removeName(file);
  if (!f.name) files_.erase(file);
}

WindowsResult WindowsModel::closeHandle(int actor, std::int64_t number) {
  const auto found = handles_.find({actor, number});
  if (found == handles_.end()) return {kErrorInvalidHandle};
  const std::uint64_t file = found->second.file;
  handles_.erase(found);
  closeFile(file);
  return {};
}

WindowsResult WindowsModel::readFile(int actor, std::int64_t number, std::uint64_t offset,
                                     std::size_t size, std::string& out) const {
  out.clear();
  const Handle* h = handle(actor, number);
  if (!h) return {kErrorInvalidHandle};
  if (!(h->access & kMayRead)) return {kErrorAccessDenied};
  const File& f = files_.at(h->file);
  if (offset < f.data.size()) out = f.data.substr(offset, size);
  return {0, static_cast<std::int64_t>(out.size())};
}

WindowsResult WindowsModel::writeFile(int actor, std::int64_t number, std::uint64_t offset,
                                      std::string_view data) {
  const Handle* h = handle(actor, number);
  if (!h) return {kErrorInvalidHandle};
  if (!(h->access & kMayWrite)) return {kErrorAccessDenied};
  File& f = files_.at(h->file);
  if (f.data.size() < offset + data.size()) f.data.resize(offset + data.size(), '\0');
  std::copy(data.begin(), data.end(), f.data.begin() + static_cast<std::ptrdiff_t>(offset));
  f.lastWrite = stamp();
  return {0, static_cast<std::int64_t>(data.size())};
}

WindowsResult WindowsModel::deleteFile(std::string_view name) {
  const auto found = names_.find(std::string(name));
  if (found == names_.end()) return {kErrorFileNotFound};
  const std::uint64_t file = found->second;
  // Documented (DeleteFileW): the file is opened for deleting, so a
  // holder that shares no delete refuses it with 32; a pending one answers
  // 5 like any open of it.
  if (files_.at(file).deletePending) return {kErrorAccessDenied};
  if (!sharingAllows(file, kMayDelete, kShareRead | kShareWrite | kShareDelete))
    return {kErrorSharingViolation};
  // Documented (DeleteFileW): the file is marked for deletion on close,
  // and the name stays until the last handle goes (delete pending).
  // Removing the name at once is assumed for later NTFS (an option).
  if (options_.deleteRemovesNameAtOnce)
    removeName(file);
  else
    files_.at(file).deletePending = true;
  closeFile(file);
  return {};
}

void WindowsModel::renamed(std::uint64_t file, const std::string& to) {
  File& f = files_.at(file);
  names_.erase(*f.name);
  const std::uint64_t old = f.id;
  f.name = to;
  names_[to] = file;
  // FAT gives a renamed file another ID (documented:
  // BY_HANDLE_FILE_INFORMATION, the index may change; that every rename
  // does, and that handles then report the new one, is assumed, as in
  // docs/windows.md).
  if (options_.volume == Volume::Fat) {
    f.id = newId();
    freeIds_.insert(old);
  }
}

WindowsResult WindowsModel::moveFileEx(std::string_view from, std::string_view to,
                                       bool replaceExisting) {
  const auto source = names_.find(std::string(from));
  if (source == names_.end()) return {kErrorFileNotFound};
  const std::uint64_t file = source->second;
  if (files_.at(file).deletePending) return {kErrorAccessDenied};
  // Documented: the source is opened for deleting, so a holder of the
  // source that shares no delete (a scanner) refuses with 32.
  if (!sharingAllows(file, kMayDelete, kShareRead | kShareWrite | kShareDelete))
    return {kErrorSharingViolation};
  const auto target = names_.find(std::string(to));
  if (target != names_.end() && target->second != file) {
    // Documented (MoveFileExW): without MOVEFILE_REPLACE_EXISTING an
    // existing target is refused.
    if (!replaceExisting) return {kErrorAlreadyExists};
    const std::uint64_t replaced = target->second;
    // Over a pending name: 5, assumed. Over a held file, sharing delete
    // or not: 5 seen under Wine, assumed for Windows (an option).
    if (files_.at(replaced).deletePending) return {kErrorAccessDenied};
    if (heldByAnyone(replaced)) return {options_.moveOverHeldAnswer};
    removeName(replaced);
    closeFile(replaced);
  }
  renamed(file, std::string(to));
  return {};
}

WindowsResult WindowsModel::renameByHandle(int actor, std::int64_t number, std::string_view to,
                                           bool replaceIfExists) {
  const Handle* h = handle(actor, number);
  if (!h) return {kErrorInvalidHandle};
  // Documented (FILE_RENAME_INFORMATION): the handle must have been opened
  // with DELETE access.
  if (!(h->access & kMayDelete)) return {kErrorAccessDenied};
  const std::uint64_t file = h->file;
  if (!files_.at(file).name) return {kErrorAccessDenied};
  const auto target = names_.find(std::string(to));
  if (target != names_.end() && target->second != file) {
    if (!replaceIfExists) return {kErrorAlreadyExists};
    const std::uint64_t replaced = target->second;
    // Documented (FILE_RENAME_INFORMATION, POSIX semantics): a target that
    // others hold sharing delete is replaced, its holders keep it without
    // a name. Held without delete sharing: assumed, 32 or 5 (an option).
    if (!sharingAllows(replaced, kMayDelete, kShareRead | kShareWrite | kShareDelete))
      return {options_.byHandleOverHeldAnswer};
    removeName(replaced);
    closeFile(replaced);
  }
  renamed(file, std::string(to));
  return {};
}

WindowsResult WindowsModel::fileId(int actor, std::int64_t number) const {
  const Handle* h = handle(actor, number);
  if (!h) return {kErrorInvalidHandle};
  return {0, static_cast<std::int64_t>(files_.at(h->file).id)};
}

WindowsResult WindowsModel::lastWriteTime(int actor, std::int64_t number) const {
  const Handle* h = handle(actor, number);
  if (!h) return {kErrorInvalidHandle};
  return {0, files_.at(h->file).lastWrite};
}

std::set<std::string> WindowsModel::names() const {
  std::set<std::string> out;
  for (const auto& [name, file] : names_) out.insert(name);
  return out;
}

}  // namespace fsmodel
