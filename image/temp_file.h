// The temporary file through which every file the tool writes (the patched
// image, its staged copy, the checksum file) reaches its place: created
// anew, checked to be still our own, renamed over the file it replaces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "files/file.h"
#include "files/replace.h"
#include "image/replace_files.h"

// The one temporary name, in whichever folder a copy is made.
inline constexpr const char* kTempFileName = "$$temp$$.$$$";

// Created anew, and removed again unless it was moved into place. It
// remembers which file it made, so that neither the move nor the clean-up
// ever acts on a file that someone else has put under its name since.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path, ReplaceFiles& files = ReplaceFiles::system())
      : path_(std::move(path)), files_(files) {}
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The file that create() made.
  const files::FileId& id() const { return id_; }

  // Creates the file for writing. Refuses when the name is `protectedFile`
  // (the image itself), which removing first would destroy.
  files::Status create(files::OutputFile& out, std::optional<files::FileId> protectedFile,
                       std::uint32_t posixMode = 0600);
  // Creates the file for writing under a name of its own: the given name
  // with a random tag appended, which no file has yet. Nothing that is
  // there is ever removed or opened.
  files::Status createUnique(files::OutputFile& out, std::uint32_t posixMode = 0600);
  // Whether the name still refers to the file that create() made: a
  // failure TempReplaced when it refers to another or to none, the
  // system's own failure when it cannot tell.
  files::Status check() const;

  // Moves the finished file over `target`, once it is proved to be the very
  // file this object made: without a folder lock (a network folder) a second
  // Patch may have put its own file under the same name. `mustStage` as for
  // files::replaceFile. While another program holds `target` (Windows) the
  // rename is tried again for a while; `check`, when given, is asked right
  // before every attempt, and its failure ends the attempts and is returned.
  // `afterRefusal` runs after each refused attempt, before the pause.
  files::Status moveOver(const std::filesystem::path& target, bool& mustStage,
                         const std::function<files::Status()>& check = {},
                         const std::function<void()>& afterRefusal = {});
  // The same through a rename by handle that replaces `target` while this
  // process still holds it (files::renameHeld), tried again as moveOver
  // is. The file moved is the one `copy` holds (InputFile::watchSameFile),
  // never one looked up by the name; `renamed` then holds it.
  // NotSupportedHere, at the first attempt, where the system has no such
  // rename.
  files::Status moveOverHeld(const std::filesystem::path& target, const files::InputFile& copy,
                             files::InputFile& renamed,
                             const std::function<files::Status()>& check = {});
  // Swaps the finished file with `target` in one step, once it is proved to
  // be the very file this object made (NotSupportedHere where the system
  // has no such step). Its own name then holds `target`'s file, expected to
  // be `atTarget`; remove() removes that one, if it is still there.
  files::Status exchangeWith(const std::filesystem::path& target, const files::FileId& atTarget);
  // The name holds `id` now, put there by this Patch (an exchange undone).
  void nowHolds(const files::FileId& id) {
    id_ = id;
    created_ = true;
  }
  // Leaves whatever is under the name there, for good.
  void keep() { created_ = false; }
  // Removes the file now, if it is still ours, in one attempt; the failure
  // says why it is left.
  files::Status remove();

 private:
  // Tries `move` of this file over `target` until it goes through, while
  // another program's hold may pass: `check` before every attempt,
  // `afterRefusal` after each refused one.
  files::Status retryMove(const std::filesystem::path& target,
                          const std::function<files::Status()>& move,
                          const std::function<files::Status()>& check,
                          const std::function<void()>& afterRefusal);
  // Remembers `out` as the file made under the name.
  files::Status madeBy(const files::OutputFile& out);

  std::filesystem::path path_;
  ReplaceFiles& files_;
  files::FileId id_;
  bool created_ = false;
};

// Why the system refused to replace, remove or create `path` (`refused`),
// as far as the user can act on it: Windows answers "access denied" alike
// for another program's hold, for a removal still pending and for rights
// the user lacks, and what an open of `path` for deleting answers tells
// them apart: HeldByAnotherProgram, DeletePending or AccessDenied. Other
// failures, and those of a system without such holds, as they came.
files::Status whyRefused(ReplaceFiles& files, const std::filesystem::path& path,
                         const files::Status& refused);

// Gives a written file the attributes of the one it replaces and puts it on
// the disk; the file stays open.
files::Status finishCopy(files::OutputFile& out, const files::FileAttributes& replaced,
                         ReplaceFiles& files = ReplaceFiles::system());

// Whether what lies under a temporary name `path` may be removed for a
// Patch of `image` (`length` bytes when opened, its code at `codeOffset`):
// nothing, a link, or what a Patch of this image killed midway leaves there
// (its copy, whole or begun, or after the exchange the old image), which
// holds the image's bytes, all or a first part of them, but for the code
// and for zeros where a power cut caught blocks not yet written.
// Anything else may be the only copy of another image, and is never
// removed: LeftoverNotACopy. Reads the file and the image as far as they
// agree.
files::Status leftoverMayBeReplaced(const std::filesystem::path& path, files::InputFile& image,
                                    std::uint64_t length, std::uint64_t codeOffset,
                                    ReplaceFiles& files = ReplaceFiles::system());

// What a Patch that finds the folder `folder` claimed by another says.
files::Status folderBusy(const std::filesystem::path& folder);

// `folder` as a message names it: absolute, without "." or "..".
std::string folderForMessage(const std::filesystem::path& folder);
