// One run of a Patch: the image opened and checked, its patched copy made,
// the image replaced by it and the checksum file written, from the first
// claim on a folder to the last flush, owned by one object so that every
// way of copying and both systems meet the same checks in the same order.
#pragma once

#include <filesystem>
#include <optional>

#include "files/file.h"
#include "files/folder_lock.h"
#include "files/lease.h"
#include "image/patch.h"
#include "image/temp_file.h"

class PatchRun {
 public:
  explicit PatchRun(const PatchJob& job);
  PatchRun(const PatchRun&) = delete;
  PatchRun& operator=(const PatchRun&) = delete;

  // Runs the whole Patch once (patchImage's contract).
  PatchResult run();
  // Makes the checks that run() makes before it writes anything (checkPatch's
  // contract).
  std::optional<PatchFailure> check();

 private:
  // Each step's failure, where it stopped; nothing when it went through.
  std::optional<PatchFailure> open();
  std::optional<PatchFailure> copy(PatchResult& result);
  // The temporary file could not be made: its name and its folder.
  PatchFailure createTempFailed(const files::Status& status) const;
  std::optional<PatchFailure> stage(PatchResult& result);
  std::optional<PatchFailure> renameOverImage(TempFile& file, files::OutputFile& handle,
                                              bool& mustStage);
  // The replacement's own failure, naming the image's folder where that is
  // what refused.
  PatchFailure replaceFailed(const files::Status& status) const;
  // After the exchange: the image's name holds the copy, the temporary name
  // the image as it was opened, unchanged; otherwise the exchange is undone.
  std::optional<PatchFailure> checkExchange(TempFile& file, files::OutputFile& handle);
  // The same, under the lease's lock.
  std::optional<PatchFailure> settleExchange(TempFile& file, files::OutputFile& handle);
  // Run by the lease's watcher, under its lock, when another program opens
  // the image for writing: an exchange not yet settled is undone before
  // that program is let go on.
  void answerBreak();
  // Exchanges back, only where the temporary name still holds the image as
  // it was opened and the image's name the copy.
  files::Status undoExchange();
  // What a Patch whose exchange a break undid says; the copy is removed
  // as ours.
  PatchFailure undoneByBreak();
  // A file under the temporary name that is not a copy of this image
  // (the only copy of another, say) is never removed.
  std::optional<PatchFailure> leftoverMayGo(const std::filesystem::path& temp);
  // Creates the temporary file `file`: under the one temporary name where
  // its folder is claimed, else under a name of its own, which no other
  // Patch can share.
  files::Status createTemp(TempFile& file, files::OutputFile& out);
  // Takes hold of the new image under the image's name.
  // `renamedHeld`: the rename by handle left the moved file open in
  // reopened_.
  void holdNewImage(files::OutputFile& handle, bool renamedHeld);
  // The image's name still holds the file that was opened, as long and as
  // last changed as it was then.
  std::optional<PatchFailure> checkImageUnchanged() const;
  // The image's name still holds the new image, nothing written into it.
  files::Status newImageStillThere() const;
  void finishAfterReplacement(PatchResult& result);
  void closeNewImage();

  const PatchJob& job_;
  ReplaceFiles& files_;
  const std::filesystem::path tempPath_;
  std::filesystem::path target_;
  std::filesystem::path imageFolder_;

  // Declared before every temporary file, so that each is cleaned up while
  // its folder is still ours.
  files::FolderClaims claims_;
  files::InputFile image_;
  files::FileAttributes attributes_;
  // The image as Patch opened it; right before each rename its name must
  // still hold this very file, unchanged.
  files::FileStamp opened_;
  CopyPlan plan_;

  TempFile temp_;
  files::OutputFile copy_;
  // The copy made again beside the image, where the first one cannot be
  // renamed from the current folder.
  std::optional<TempFile> stagedTemp_;
  files::OutputFile stagedCopy_;
  // Where the checksum file goes, found before anything was touched, and
  // its folder as it was then.
  std::filesystem::path checksumFile_;
  std::optional<files::FileId> checksumFolder_;
  // The new image, held from its rename until the checksum file is in
  // place: the copy this Patch wrote (POSIX), or (Windows, where the copy
  // is closed for the rename) the file under the image's name opened right
  // after it, denying others writes. Its stamp as it was put there.
  const files::OutputFile* newImage_ = nullptr;
  files::InputFile reopened_;
  // Windows: a hold on the closed copy that shares everything, through
  // which it is renamed and known again.
  files::InputFile copyHeld_;
  files::Status held_ = files::Status::success();
  files::FileStamp newStamp_;
  // The copy's stamp as this Patch last wrote it, taken before the
  // exchange or (Windows) before it was closed for the rename.
  files::FileStamp copyStamp_;
  // The old image, left under the temporary name by the exchange, and
  // whether it could be removed.
  TempFile* oldUnderTemp_ = nullptr;
  files::Status oldRemoved_ = files::Status::success();

  // Where the image stands for a break of the lease; under its lock.
  enum class Phase { BeforeExchange, Exchanged, Undone, Settled };
  Phase phase_ = Phase::BeforeExchange;
  TempFile* exchangedWith_ = nullptr;
  files::FileId copyId_;
  files::Status undone_ = files::Status::success();
  // Declared last, so that it is given up, and its watcher stopped, before
  // anything it reaches goes.
  files::ReadLease lease_;
};
