// Replacing whole files: the rename that replaces an image, flushing its
// folder, removing files (replace_posix.cpp, replace_win32.cpp).
#pragma once

#include <filesystem>

#include "files/file.h"
#include "files/status.h"

namespace files {

// Whether a file may be renamed over while it is still open. Where it may
// (POSIX), a Patch keeps the old image open until its replacement is on the
// disk, so that freeing the old image's blocks happens after the user's wait.
bool openFilesMayBeReplaced();

// Atomically puts `from` in the place of `to`, in one attempt. `mustStage`
// is set when `from` cannot be moved there from where it lies and has to be
// copied into `to`'s folder first: it is on another file system, or (on
// Windows, where a moved file keeps the access rights of the folder it was
// made in) in another folder. Windows answers "access denied" alike where
// another program holds `to` open, where its removal is pending and where
// the user's rights forbid it: openForDelete() tells them apart.
Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   bool& mustStage);
// Windows: puts the file `copy` holds (watchSameFile) in the place of `to`
// by a rename through a handle opened from that hold, never by its name,
// with POSIX semantics, so that `to` may still be open in this process
// (shared for delete) and is replaced all the same; written through. On
// success `renamed` holds the moved file, denying other programs writes.
// NotSupportedHere where the system or the file system has no such rename
// (Windows before 10 1709, FAT, exFAT, ReFS, SMB, Wine), and on POSIX
// systems, whose rename needs no such care.
Status renameHeld(const InputFile& copy, const std::filesystem::path& to, InputFile& renamed);
// Windows: what an open of `path` for deleting, sharing everything,
// answers: success where no other program keeps it from being removed (one
// that holds it sharing delete included), HeldByAnotherProgram where one
// holds it without sharing delete, AccessDenied where the user's rights or
// a pending removal refuse it, NotFound. NotSupportedHere on POSIX
// systems, where no open keeps a file from being replaced.
Status openForDelete(const std::filesystem::path& path);
// Windows: whether `path` may be replaced by a rename now: an open of it
// for deleting that shares nothing, which any other program's open of it
// refuses (HeldByAnotherProgram), whatever it shares; a rename by name over
// a file open elsewhere fails even where that program shares delete.
// Success where nothing is there, and on POSIX systems.
Status openToReplace(const std::filesystem::path& path);
// Whether the user's rights allow removing `path`: its own delete right, or
// its folder's right to remove what it holds. True where the system cannot
// tell, and on POSIX systems.
bool rightsAllowRemoving(const std::filesystem::path& path);
// Swaps the files that `a` and `b` name, in one step (Linux:
// renameat2 with RENAME_EXCHANGE); both must exist. NotSupportedHere where
// the system or the file system has no such step (Windows, exFAT, NFS,
// FUSE), DifferentDisks across file systems.
Status exchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b);
// Makes a completed rename in `folder` durable.
Status syncFolder(const std::filesystem::path& folder);
// Removes a file if it is there; a missing one is no failure.
Status removeFile(const std::filesystem::path& path);
// Whether a file made in `from` can be renamed into `to` as it is: the same
// file system on POSIX systems; on Windows, where a moved file keeps the
// access rights of the folder it was made in, the same folder. True where
// the system cannot tell, so that the rename itself decides.
bool mayRenameBetween(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace files
