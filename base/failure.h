// What went wrong, as values: the layers below the window report these, and
// base/failure_text.h turns them into the user's words in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Why a file service failed: the system's reason, told apart as far as the
// user can act on it, or one of the tool's own findings.
enum class FileError {
  NotFound,
  AccessDenied,
  HeldByAnotherProgram,  // Windows: shared against us
  // Windows: removed by another program that still holds it open; the name
  // goes at that program's last close.
  DeletePending,
  Busy,  // POSIX: EBUSY, ETXTBSY
  DiskFull,
  QuotaExceeded,
  TooLarge,
  InputOutput,
  ReadOnlyDisk,    // POSIX: EROFS
  WriteProtected,  // Windows: the medium is write-protected
  DiskNotReady,
  IsAFolder,
  PathPartNotAFolder,
  AlreadyExists,
  DifferentDisks,
  NameTooLong,
  TooManyLinks,
  TooManyOpenFiles,
  OutOfMemory,
  NetworkDriveGone,
  NotARegularFile,
  // The tool's own findings about the files it works with.
  TempIsTheImage,               // the temporary name is the image itself
  TempIsASecondNameOfTheImage,  // in another folder, a link to the image
  TempReplaced,                 // `detail`: the temporary file's name
  FolderBusy,                   // another Patch works in the folder
  ImageMarkedReadOnly,          // Windows: the read-only flag
  ReadOnlyFile,                 // the user may not write the file
  CopyOutsideImageFolder,
  NotSupportedHere,        // a way to copy that this system or file system lacks
  ImageChangedMeanwhile,   // the image's length changed while it was copied
  ShortenedMeanwhile,      // a file ended before a place inside it (POSIX: ENXIO)
  FolderMoved,             // `detail`: the folder, moved or renamed since it was opened
  CopyDiffers,             // the copy's checksum is not the image's
  CopyIncomplete,          // the copy's length or code is not what was written
  ImageReplacedMeanwhile,  // the image's name no longer holds the new image
  // Another program wrote into the new image after it took the image's
  // place, before the checksum file vouched for it.
  NewImageWrittenMeanwhile,
  // The temporary name holds a file that is no earlier copy of the image
  // being patched, which may be the only copy of another.
  LeftoverNotACopy,
  NoChecksumName,      // the image's file name has no dot
  ChecksumIsTheImage,  // the checksum file's name leads to the image itself
  CallbackFailed,      // the progress report failed
  ThreadNotStarted,    // the system would start no thread for the copy
  Other,               // `systemCode` says which
};

struct FileFailure {
  FileError kind = FileError::Other;
  std::uint32_t systemCode = 0;
  std::string detail;
};

// Why the configuration could not be loaded.
enum class ConfigError {
  Missing,      // the folder does not hold both files
  Unreadable,   // `cause` says why
  LineTooLong,  // longer than `longest` bytes
  Format,       // a line without " -> " (an empty one too)
  Number,       // `numberText` is not a number
};

struct ConfigFailure {
  ConfigError kind = ConfigError::Format;
  std::string file;      // the file's name; empty for Missing
  std::size_t line = 0;  // the line that failed, from 1
  std::string numberText;
  std::size_t longest = 0;
  std::optional<FileFailure> cause;
};

// Where a Patch stopped, or (after the image was replaced) what it did not do.
enum class PatchStep {
  FindImage,
  ImagePathTooLong,
  CheckImage,  // the image may not be replaced; `folder`: the folder that keeps it so
  ClaimFolder,
  OpenImage,
  ReadImageAttributes,
  OffsetPastEnd,          // the image ends before the code's second byte (at or past its offset)
  StoredCodeNamesNoSize,  // the code there is none the job may overwrite; `detail`: "0x1234"
  ImageOpenForWriting,    // another program has the image open for writing
  CheckChecksumFile,      // `detail`: the checksum file's name
  CreateTemp,             // `detail`: the temporary file's name, `folder`: where it is made
  ReadImage,
  CopyImage,  // the kernel's copy failed; `detail`: the temporary file's name
  WriteTemp,  // `detail`: the temporary file's name
  SaveTemp,   // `detail`: the temporary file's name
  CheckCopy,  // the finished copy is not the patched image
  StageCopy,
  ReplaceImage,
  // After the replacement:
  // The image's name held another program's file, which was exchanged with
  // the copy and could not be put back; `detail`: the name it lies under.
  ExchangeBack,
  SyncFolder,
  SyncFolderNoChecksum,  // and the checksum file was not written either; `detail`: its name
  ChecksumFile,          // `detail`: the checksum file's name
  ChecksumFolder,        // the checksum file is written, its folder not flushed; `detail`: its name
  TempLeftOver,          // the used copy could not be removed; `detail`: its name
  // A program opened the old image for writing as it was removed: what it
  // writes goes into a file no name leads to.
  OldImageOpenedAsRemoved,
};

// After the image was replaced without its new checksum file: what became of
// the checksum file that lay beside it, which no longer matches the image.
enum class OldChecksum {
  None,     // there was none, or nothing is known of it
  Removed,  // it was removed, so that it vouches for nothing
  Left,     // it could not be removed and still lies there
};

struct PatchFailure {
  PatchStep step = PatchStep::ReplaceImage;
  std::optional<FileFailure> cause;  // the file service's failure, where one was
  std::string detail;
  // The folder `detail` lies in, where the step names one.
  std::string folder;
  // After the image was replaced: where the old image was kept, because
  // the image's folder could not be put on the disk.
  std::string oldImageKeptAt;
  // ChecksumFile: the older checksum file of `detail`'s name.
  OldChecksum oldChecksum = OldChecksum::None;
  // ChecksumFile: the checksum file's temporary file, which could not be
  // removed, where it lies.
  std::string checksumTempLeftAt = {};
};
