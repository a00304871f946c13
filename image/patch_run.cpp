#include "image/patch_run.h"

#include "base/number_text.h"
#include "base/path_text.h"
#include "image/checksum.h"
#include "image/stored_code.h"

namespace fs = std::filesystem;

namespace {

PatchFailure at(PatchStep step, std::string detail = {}) {
  return {step, std::nullopt, std::move(detail), {}, {}};
}

PatchFailure at(PatchStep step, const files::Status& status, std::string detail = {}) {
  return {step, status.failure(), std::move(detail), {}, {}};
}

}  // namespace

PatchRun::PatchRun(const PatchJob& job)
    : job_(job),
      files_(job.files ? *job.files : ReplaceFiles::system()),
      tempPath_(pathFromText(job.tempName)),
      plan_(job.copy),
      temp_(tempPath_, files_) {}

PatchResult PatchRun::run() {
  PatchResult result;
  // The real run makes the dry run's checks first: a folder it could not
  // replace the image in is found before the whole image is copied.
  std::optional<PatchFailure> failed = check();
  if (!failed) failed = copy(result);
  if (failed) {
    // Another program's file could not be put back: the image's name holds
    // the new image, and nothing more is done.
    result.replaced = failed->step == PatchStep::ExchangeBack;
    result.failure = std::move(failed);
    return result;
  }
  result.replaced = true;
  finishAfterReplacement(result);
  return result;
}

std::optional<PatchFailure> PatchRun::open() {
  if (job_.atMoment) job_.atMoment(PatchMoment::BeforeOpen);
  // A device is refused by its name, before resolving the path opens it.
  if (files::namesADevice(pathFromText(job_.imagePath)))
    return at(PatchStep::OpenImage, files::Status::failure(FileError::NotARegularFile));
  // A link to the image stays a link: the file it points to is replaced.
  std::error_code ec;
  target_ = files_.resolve(files::plainPath(pathFromText(job_.imagePath)), ec);
  if (ec == std::errc::filename_too_long) return at(PatchStep::ImagePathTooLong);
  if (ec) return at(PatchStep::FindImage);
  imageFolder_ = target_.parent_path();
  // A rename needs only the folder's write right, so an image that the user
  // made read-only after loading it would be replaced all the same.
  if (files_.isReadOnlyForUser(target_)) return at(PatchStep::CheckImage);

  // Both folders up front and without waiting: two Patches of one image
  // started from two current folders would otherwise both replace it, and
  // one update would be lost.
  for (const fs::path& folder : {files::folderOf(tempPath_), imageFolder_})
    if (!files_.claim(claims_, folder)) return at(PatchStep::ClaimFolder, folderForMessage(folder));

  files::Status status = files_.open(image_, target_);
  if (!status) return at(PatchStep::OpenImage, status);
  // From here until the old image is removed, a program that opens the
  // image for writing, through any name and at any moment, is known within
  // milliseconds: a look at the image's stamp says nothing of a descriptor
  // opened before the exchange that writes after it. A program that has it
  // open for writing already is waited for by no one: Patch refuses.
  // Where no lease is to be had, the stamps below are all there is.
  if (files_.lease(lease_, image_, [this] { answerBreak(); }) == files::LeaseTaken::OpenForWriting)
    return at(PatchStep::ImageOpenForWriting);
  status = files_.stampOf(image_, opened_);
  if (status) status = files_.attributes(image_, attributes_);
  if (!status) return at(PatchStep::ReadImageAttributes, status);
  // Nothing of the code would reach such an image, and a Patch that changes
  // nothing must not say that the size was changed.
  if (job_.copy.offset >= opened_.size) return at(PatchStep::OffsetPastEnd);
  // The code is looked for in the file that is copied, through the handle
  // just stamped, not as a front end found it by name when it showed a
  // size: another program may have written a code that names none since,
  // and it would be overwritten unread. A change after this read moves the
  // stamp, which is compared again before the rename.
  if (job_.overwritableCodes) {
    std::uint8_t bytes[2] = {};
    std::size_t got = 0;
    status = files_.readAt(image_, job_.copy.offset, bytes, sizeof bytes, got);
    if (!status) return at(PatchStep::ReadImage, status);
    // Only the low byte lies inside the image: there is no code to know,
    // as the window's reader finds too, and the image is too short for it.
    if (got != sizeof bytes) return at(PatchStep::OffsetPastEnd);
    const auto code = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    if (sizeWithCode(code, *job_.overwritableCodes).kind != StoredSize::Kind::Found)
      return at(PatchStep::StoredCodeNamesNoSize, "0x" + hexDigits(code, 4));
  }

  // Whatever would keep the checksum file from being written is found now,
  // while the image is still as it was: afterwards the old checksum file
  // would be left beside the new image.
  if (job_.copy.checksum) {
    status = checkChecksumFile(job_.imagePath, opened_.id, checksumFile_, files_);
    const std::string name = checksumNameOf(job_.imagePath).value_or(std::string());
    if (status && !files_.claim(claims_, files::folderOf(checksumFile_)))
      status = folderBusy(files::folderOf(checksumFile_));
    // An earlier checksum file that another program has open (Windows)
    // would refuse its rename only after the image is replaced.
    if (status) status = whyRefused(files_, checksumFile_, files_.openToReplace(checksumFile_));
    if (!status) return at(PatchStep::CheckChecksumFile, status, name);
    // Which folder it is, links followed, to tell later whether it was
    // moved meanwhile; looked up without opening it, which a folder the
    // user may not read would refuse.
    std::error_code ec;
    const fs::path folder = files_.resolve(files::folderOf(checksumFile_), ec);
    if (!ec) checksumFolder_ = files_.entryId(folder);
  }
  return std::nullopt;
}

std::optional<PatchFailure> PatchRun::check() {
  std::optional<PatchFailure> failed = open();
  if (failed) return failed;
  // What the copy's own steps would refuse before they write a byte.
  files::Status status = files::Status::success();
  // In another folder the temporary name can only be a second name of the
  // image: what a power cut in the middle of a rename between two folders
  // may leave on a file system that does not journal it.
  if (files_.entryId(tempPath_) == attributes_.id)
    status = files::Status::failure(files_.entryId(files::folderOf(tempPath_)) ==
                                            files_.entryId(imageFolder_)
                                        ? FileError::TempIsTheImage
                                        : FileError::TempIsASecondNameOfTheImage);
  else if (files_.isFolder(tempPath_))
    status = files::Status::failure(FileError::IsAFolder);
  else
    status = files_.creatableIn(files::folderOf(tempPath_));
  if (!status) return createTempFailed(status);
  failed = leftoverMayGo(tempPath_);
  if (failed) return failed;
  if (!files_.mayRenameBetween(files::folderOf(tempPath_), imageFolder_)) {
    const fs::path staged = imageFolder_ / tempPath_.filename();
    status = files_.isFolder(staged) ? files::Status::failure(FileError::IsAFolder)
                                     : files_.creatableIn(imageFolder_);
    if (!status) return at(PatchStep::StageCopy, status);
    failed = leftoverMayGo(staged);
    if (failed) return failed;
  } else {
    status = files_.creatableIn(imageFolder_);
    if (!status) return at(PatchStep::ReplaceImage, status, folderForMessage(imageFolder_));
  }
  return std::nullopt;
}

PatchFailure PatchRun::createTempFailed(const files::Status& status) const {
  // The image's folder may be writable while the current one is not: the
  // message says which folder the copy is made in.
  PatchFailure failure = at(PatchStep::CreateTemp, status, textFromPath(tempPath_.filename()));
  failure.folder = folderForMessage(files::folderOf(tempPath_));
  return failure;
}

std::optional<PatchFailure> PatchRun::leftoverMayGo(const fs::path& temp) {
  // Without the folder's claim the copy gets a name of its own, and the one
  // temporary name is not touched.
  if (!files_.holds(claims_, files::folderOf(temp))) return std::nullopt;
  // One that another program holds, or has had removed while it holds
  // it, cannot be read: said as that program's (Windows).
  const files::Status status = whyRefused(
      files_, temp, leftoverMayBeReplaced(temp, image_, opened_.size, job_.copy.offset, files_));
  if (status) return std::nullopt;
  PatchFailure failure = at(PatchStep::CreateTemp, status, textFromPath(temp.filename()));
  failure.folder = folderForMessage(files::folderOf(temp));
  return failure;
}

files::Status PatchRun::createTemp(TempFile& file, files::OutputFile& out) {
  if (files_.holds(claims_, files::folderOf(file.path()))) return file.create(out, attributes_.id);
  // No lock to be had (a network folder, one the user may not read):
  // another Patch may work in this folder at the same time, and a shared
  // name would let it remove the old image that an exchange left there.
  return file.createUnique(out);
}

std::optional<PatchFailure> PatchRun::copy(PatchResult& result) {
  files::Status status = createTemp(temp_, copy_);
  if (!status) return createTempFailed(status);
  const CopyOutcome copied = makePatchedCopy(*files_.copyFiles(image_, copy_), plan_);
  result.way = copied.way;
  result.copied = true;
  if (!copied.ok()) {
    // A proof that disagrees because the image was rewritten meanwhile says
    // so, rather than blame the copy.
    if (*copied.failedStep == PatchStep::CheckCopy) {
      std::optional<PatchFailure> changed = checkImageUnchanged();
      if (changed) return changed;
    }
    return at(*copied.failedStep, copied.status, textFromPath(temp_.path().filename()));
  }
  result.checksum = copied.checksum;

  // A copy that cannot be renamed into the image's folder is made once more
  // there; only the copy that is renamed is given the image's attributes
  // and flushed.
  if (!files_.mayRenameBetween(files::folderOf(tempPath_), imageFolder_)) return stage(result);
  status = finishCopy(copy_, attributes_, files_);
  if (!status) return at(PatchStep::SaveTemp, status, textFromPath(temp_.path().filename()));
  bool mustStage = false;
  std::optional<PatchFailure> failed = renameOverImage(temp_, copy_, mustStage);
  // rename() cannot cross file systems, which two folders of one device
  // (bind mounts) may still be.
  if (failed && mustStage) return stage(result);
  return failed;
}

std::optional<PatchFailure> PatchRun::stage(PatchResult& result) {
  // rename() cannot cross file systems (nor, on Windows, should a copy move
  // between folders), and copying over the image would leave it
  // half-written if we died midway. So the copy is staged once more beside
  // the image, where a rename can replace it atomically.
  stagedTemp_.emplace(imageFolder_ / tempPath_.filename(), files_);
  files::InputFile source;
  // From the copy this Patch holds open, never by its name: without a
  // folder lock another Patch may have made a file of that name since.
  files::Status status = files_.openSameFile(source, copy_);
  if (status) status = createTemp(*stagedTemp_, stagedCopy_);
  if (!status) return at(PatchStep::StageCopy, status);
  // The same engine, from the finished copy: the kernel copies between two
  // file systems where it can. The code is in the copy already, so putting
  // it in again changes nothing, and the staged copy's checksum must be the
  // first one's.
  CopyPlan restage = plan_;
  restage.progress = nullptr;
  const CopyOutcome restaged = makePatchedCopy(*files_.copyFiles(source, stagedCopy_), restage);
  if (!restaged.ok()) return at(PatchStep::StageCopy, restaged.status);
  if (job_.copy.checksum && restaged.checksum != result.checksum)
    return at(PatchStep::StageCopy, files::Status::failure(FileError::CopyDiffers));
  result.way = restaged.way;
  files_.close(source);
  status = finishCopy(stagedCopy_, attributes_, files_);
  if (!status) return at(PatchStep::StageCopy, status);
  bool mustStage = false;
  return renameOverImage(*stagedTemp_, stagedCopy_, mustStage);
}

std::optional<PatchFailure> PatchRun::renameOverImage(TempFile& file, files::OutputFile& handle,
                                                      bool& mustStage) {
  mustStage = false;
  // Where an open file cannot be renamed as it is (Windows), the copy is
  // closed first and its stamp kept, to know it again under the image's
  // name; the image stays held, denying other programs writes.
  // It is never opened again by its name: a hold that shares everything
  // stays on it, through which it is renamed by handle, and by which it is
  // known under the image's name after a rename by name.
  // The copy as this Patch last wrote it: a program that writes into it
  // once it is under the image's name must not have its bytes vouched for
  // by a checksum of what Patch wrote.
  const bool exchangeable = files_.openFilesMayBeReplaced();
  files::Status stamped = files_.stampOf(handle, copyStamp_);
  if (!stamped) return at(PatchStep::SaveTemp, stamped, textFromPath(file.path().filename()));
  if (!exchangeable) {
    files::Status status = files_.watchSameFile(copyHeld_, handle);
    if (status) status = files_.close(handle);
    if (!status) return at(PatchStep::SaveTemp, status, textFromPath(file.path().filename()));
  }
  // The one check before every rename, whichever way the copy was made:
  // the image's name still holds the file that was opened, as long and as
  // last changed as it was then. An image still being downloaded or
  // rewritten in place is never cut short or undone.
  std::optional<PatchFailure> changed = checkImageUnchanged();
  if (changed) return changed;
  if (job_.atMoment) job_.atMoment(PatchMoment::BeforeReplace);

  files::Status status = files::Status::failure(FileError::NotSupportedHere);
  if (exchangeable) {
    // Between that check and a rename another program may still move a
    // file over the image or finish writing into it, and the rename would
    // drop its work. An exchange instead keeps the image under the
    // temporary name, where it is checked once more through the handle held
    // on it. It is made only while the lease is whole: from then on a
    // program that opens the old image for writing finds it put back under
    // its name first.
    const files::FileId copyId = file.id();
    const bool whole = lease_.whileWhole([&] {
      status = file.exchangeWith(target_, opened_.id);
      if (!status) return;
      exchangedWith_ = &file;
      copyId_ = copyId;
      phase_ = Phase::Exchanged;
    });
    if (!whole)
      return at(PatchStep::ReplaceImage, files::Status::failure(FileError::ImageChangedMeanwhile));
    if (status) return checkExchange(file, handle);
    mustStage = status.failure().kind == FileError::DifferentDisks;
  } else {
    // Windows 10 and 11 on NTFS rename by handle over a file still held, so
    // no other program can write the image between the check and the
    // rename. A program that holds the image for a moment is waited for
    // here as on the rename by name.
    status = file.moveOverHeld(target_, copyHeld_, reopened_, [this] {
      std::optional<PatchFailure> now = checkImageUnchanged();
      return now ? files::Status::failure(*now->cause) : files::Status::success();
    });
    if (status) {
      files_.close(image_);
      holdNewImage(handle, true);
      return std::nullopt;
    }
  }
  if (status.failure().kind != FileError::NotSupportedHere) return replaceFailed(status);

  // The plain rename. Windows' cannot replace a file held open, so the hold
  // ends right before each attempt, once the image is checked, and is taken
  // again after a refused one, for the pause: a program that retries its
  // write on a sharing violation is kept out then, as its write could go
  // unseen where the file system keeps times in 2-second steps (FAT). Where
  // it cannot be taken again (a holder that shares no reading), the check
  // by the name before the next attempt is what remains.
  const auto unchanged = [this] {
    std::optional<PatchFailure> now = checkImageUnchanged();
    files_.close(image_);
    return now ? files::Status::failure(*now->cause) : files::Status::success();
  };
  const auto holdAgain = [this] { static_cast<void>(files_.open(image_, target_)); };
  status = file.moveOver(target_, mustStage, unchanged, holdAgain);
  files_.close(image_);
  // A change seen before a later attempt is said as the exchange says it.
  if (!status) return replaceFailed(status);
  holdNewImage(handle, false);
  return std::nullopt;
}

PatchFailure PatchRun::replaceFailed(const files::Status& status) const {
  // Where rights or the disk refuse, the message says which folder.
  const FileError kind = status.failure().kind;
  const bool where = kind == FileError::AccessDenied || kind == FileError::ReadOnlyDisk ||
                     kind == FileError::WriteProtected;
  return at(PatchStep::ReplaceImage, status, where ? folderForMessage(imageFolder_) : "");
}

std::optional<PatchFailure> PatchRun::checkExchange(TempFile& file, files::OutputFile& handle) {
  std::optional<PatchFailure> failed;
  if (lease_.whileWhole([&] { failed = settleExchange(file, handle); })) return failed;
  return undoneByBreak();
}

std::optional<PatchFailure> PatchRun::settleExchange(TempFile& file, files::OutputFile& handle) {
  files::FileStamp copyNow;
  files::FileStamp oldNow;
  std::optional<files::FileId> atImage;
  std::optional<files::FileId> atTemp;
  files::Status status = files_.stampOf(handle, copyNow);
  if (status) status = files_.stampOf(image_, oldNow);
  if (status) status = files_.lookUp(target_, atImage);
  if (status) status = files_.lookUp(file.path(), atTemp);
  std::error_code ec;
  const fs::path tempShown = fs::absolute(file.path(), ec);
  const std::string tempText = textFromPath(ec ? file.path() : tempShown);
  // The change time is not compared: the exchange itself moves it.
  const bool copyInPlace = status && atImage == copyId_;
  const bool imageThere = status && atTemp == opened_.id;
  if (copyInPlace && imageThere && files::sameContent(opened_, oldNow)) {
    // The old image, now under the temporary name, stays there until the
    // image's folder is flushed.
    oldUnderTemp_ = &file;
    holdNewImage(handle, false);
    return std::nullopt;
  }
  if (!copyInPlace) {
    // A file moved over the image's name after the exchange is left there,
    // and so is the old image under the temporary name, which may now be
    // the user's only copy of it: the message says where it lies.
    phase_ = Phase::Settled;
    file.keep();
    PatchFailure failure =
        at(PatchStep::ReplaceImage, files::Status::failure(FileError::ImageReplacedMeanwhile));
    if (imageThere) failure.oldImageKeptAt = tempText;
    return failure;
  }
  // Another program wrote into the image, or moved a file over its name,
  // in the moment before the exchange: that goes back where it was; the
  // copy is removed as ours. No other Patch makes a file under this
  // temporary name meanwhile: its folder is claimed, or the name is this
  // Patch's own.
  phase_ = Phase::Undone;
  files::Status back = files_.exchange(file.path(), target_);
  undone_ = back;
  if (!back) return undoneByBreak();
  file.nowHolds(copyId_);
  return at(PatchStep::ReplaceImage,
            files::Status::failure(imageThere ? FileError::ImageChangedMeanwhile
                                              : FileError::ImageReplacedMeanwhile));
}

void PatchRun::answerBreak() {
  if (phase_ != Phase::Exchanged) return;
  phase_ = Phase::Undone;
  undone_ = undoExchange();
}

files::Status PatchRun::undoExchange() {
  std::optional<files::FileId> atImage;
  std::optional<files::FileId> atTemp;
  files::Status status = files_.lookUp(target_, atImage);
  if (status) status = files_.lookUp(exchangedWith_->path(), atTemp);
  if (status && (atTemp != opened_.id || atImage != copyId_))
    status = files::Status::failure(FileError::ImageReplacedMeanwhile);
  if (status) status = files_.exchange(exchangedWith_->path(), target_);
  return status;
}

PatchFailure PatchRun::undoneByBreak() {
  TempFile& file = *exchangedWith_;
  if (undone_) {
    file.nowHolds(copyId_);
    oldUnderTemp_ = nullptr;
    return at(PatchStep::ReplaceImage, files::Status::failure(FileError::ImageChangedMeanwhile));
  }
  file.keep();
  std::error_code ec;
  const fs::path left = fs::absolute(file.path(), ec);
  return at(PatchStep::ExchangeBack, undone_, textFromPath(ec ? file.path() : left));
}

void PatchRun::holdNewImage(files::OutputFile& handle, bool renamedHeld) {
  if (files_.openFilesMayBeReplaced()) {
    newImage_ = &handle;
    held_ = files_.stampOf(handle, newStamp_);
    // Written into through the image's name since the exchange.
    if (held_ && !files::sameContent(copyStamp_, newStamp_))
      held_ = files::Status::failure(FileError::NewImageWrittenMeanwhile);
    return;
  }
  // The rename by handle left the very file moved in `reopened_`.
  // Otherwise it is opened right after the rename and known again by its
  // length and last-write time, not by its file ID, which FAT may change
  // on a rename to a longer name; from here on no other program may write
  // it.
  if (!renamedHeld) held_ = files_.open(reopened_, target_);
  if (held_) held_ = files_.stampOf(reopened_, newStamp_);
  // The file under the image's name is the copy as the hold on it knows it
  // now, file ID included: a file put under the temporary name just before
  // the rename would have been moved instead.
  files::FileStamp copyNow;
  if (held_ && !renamedHeld) held_ = files_.stampOf(copyHeld_, copyNow);
  // A hold whose file was renamed reports no volume under Wine; the
  // volume is the one it had at its close (a rename never leaves it).
  if (copyNow.id.device == 0) copyNow.id.device = copyStamp_.id.device;
  if (held_ && !renamedHeld &&
      (newStamp_.id != copyNow.id || newStamp_.size != copyStamp_.size ||
       newStamp_.modified != copyStamp_.modified))
    held_ = files::Status::failure(FileError::ImageReplacedMeanwhile);
  files_.close(copyHeld_);
}

files::Status PatchRun::newImageStillThere() const {
  if (!held_) return held_;
  files::FileStamp now;
  files::Status status =
      newImage_ ? files_.stampOf(*newImage_, now) : files_.stampOf(reopened_, now);
  std::optional<files::FileId> named;
  if (status) status = files_.lookUp(target_, named);
  if (!status) return status;
  // The held file cannot have handed its identity on while it is open.
  if (named != newStamp_.id) return files::Status::failure(FileError::ImageReplacedMeanwhile);
  if (!files::sameContent(newStamp_, now))
    return files::Status::failure(FileError::NewImageWrittenMeanwhile);
  return files::Status::success();
}

std::optional<PatchFailure> PatchRun::checkImageUnchanged() const {
  files::FileStamp now;
  files::Status status = files_.stampOf(target_, now);
  if (status && !(now == opened_))
    status = files::Status::failure(FileError::ImageChangedMeanwhile);
  // Through the handle too, while it is held.
  files::FileStamp held;
  if (status && image_.isOpen() && files_.stampOf(image_, held) && !(held == opened_))
    status = files::Status::failure(FileError::ImageChangedMeanwhile);
  if (!status) return at(PatchStep::CheckCopy, status);
  return std::nullopt;
}

void PatchRun::finishAfterReplacement(PatchResult& result) {
  if (job_.atMoment && oldUnderTemp_) job_.atMoment(PatchMoment::AfterExchange);
  files::Status synced = files_.syncFolder(imageFolder_);
  // A rename between two folders is on the disk only once both are: the
  // copy left the current folder.
  if (synced && !stagedTemp_ &&
      files::entryId(files::folderOf(tempPath_)) != files::entryId(imageFolder_))
    synced = files_.syncFolder(files::folderOf(tempPath_));
  // Removed before the image's folder is on the disk, the old image's last
  // name could go first, and after a power cut the image's name, still
  // its, would lead to blocks already freed (the temporary name in another
  // folder, on a file system that orders nothing between two folders).
  // Where the folder could not be flushed, the old image is kept, and said
  // to be.
  // Removed only while the lease is whole: a program that opened the old
  // image for writing during the flush has had it put back under the
  // image's name, and the Patch is undone.
  const bool whole = lease_.whileWhole([&] {
    if (oldUnderTemp_ && synced) {
      if (job_.atMoment) job_.atMoment(PatchMoment::BeforeOldImageRemoved);
      oldRemoved_ = oldUnderTemp_->remove();
    }
    phase_ = Phase::Settled;
  });
  if (!whole && phase_ == Phase::Undone) {
    result.replaced = false;
    result.failure = undoneByBreak();
    // The image back under its name, on the disk as far as it goes.
    (void)files_.syncFolder(imageFolder_);
    return;
  }
  // Asked once more, still holding the lease: a program that opened the
  // old image for writing between the last look and its removal writes
  // into a file that no name leads to any more, and is told of.
  (void)lease_.whole();
  const bool openedAsRemoved = whole && lease_.broken() && oldUnderTemp_ && synced && oldRemoved_;
  lease_.release();
  std::string oldKeptAt;
  if (oldUnderTemp_ && !synced) {
    oldUnderTemp_->keep();
    std::error_code ec;
    const fs::path kept = fs::absolute(oldUnderTemp_->path(), ec);
    oldKeptAt = textFromPath(ec ? oldUnderTemp_->path() : kept);
  }
  // The old image's blocks are freed as it is closed, beside the rest: not
  // in the user's wait. So are those of the first copy, used to make the
  // staged one (which is the new image).
  files_.closeLater(image_);
  if (stagedTemp_) files_.closeLater(copy_);
  files::Status removed = stagedTemp_ ? temp_.remove() : files::Status::success();
  fs::path leftOver = temp_.path();
  if (removed && !oldRemoved_) {
    removed = oldRemoved_;
    leftOver = stagedTemp_ ? stagedTemp_->path() : temp_.path();
  }

  // Written also after a failed flush of the folder: the new image is in
  // place, and an earlier checksum file beside it would vouch for the old.
  std::optional<PatchFailure> checksumFailure;
  if (job_.copy.checksum) {
    ChecksumWrite how;
    how.claims = &claims_;
    how.files = &files_;
    how.file = checksumFile_;
    how.folderId = checksumFolder_;
    how.ownerFrom = &attributes_;
    how.imageStillNew = [this] {
      if (job_.atMoment) job_.atMoment(PatchMoment::BeforeChecksumRename);
      return newImageStillThere();
    };
    const files::Status status = writeChecksumFile(result.checksum, how);
    result.checksumWritten = how.written;
    const std::string name = checksumNameOf(job_.imagePath).value_or(std::string());
    if (!status)
      checksumFailure =
          at(how.written ? PatchStep::ChecksumFolder : PatchStep::ChecksumFile, status, name);
    // No older checksum file may be left beside the new image unsaid.
    if (checksumFailure && !how.written) {
      checksumFailure->oldChecksum = how.old;
      checksumFailure->checksumTempLeftAt = how.leftOver;
    }
    if (!synced && !how.written) {
      result.failure = at(PatchStep::SyncFolderNoChecksum, synced, name);
      result.failure->oldImageKeptAt = oldKeptAt;
      result.failure->oldChecksum = how.old;
      result.failure->checksumTempLeftAt = how.leftOver;
      closeNewImage();
      return;
    }
  }
  closeNewImage();
  if (!synced) {
    result.failure = at(PatchStep::SyncFolder, synced);
    result.failure->oldImageKeptAt = oldKeptAt;
  } else if (checksumFailure) {
    result.failure = std::move(checksumFailure);
  } else if (!removed) {
    std::error_code ec;
    const fs::path left = fs::absolute(leftOver, ec);
    result.failure = at(PatchStep::TempLeftOver, removed, textFromPath(ec ? leftOver : left));
  } else if (openedAsRemoved) {
    result.failure = at(PatchStep::OldImageOpenedAsRemoved);
  }
}

void PatchRun::closeNewImage() {
  newImage_ = nullptr;
  files_.close(copy_);
  files_.close(stagedCopy_);
  files_.close(reopened_);
}
