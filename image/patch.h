// Writes a pool code into an image through a patched copy that replaces it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/failure.h"
#include "files/status.h"
#include "image/copy_engine.h"
#include "image/replace_files.h"
#include "image/temp_file.h"

// Moments of a Patch at which a test changes the files as another program
// could.
enum class PatchMoment {
  BeforeOpen,            // the job made, the image not yet opened
  BeforeReplace,         // after the last check of the image, before the rename
  BeforeChecksumRename,  // the checksum file written, before its rename
  // The exchange made and checked, the old image under the temporary name,
  // before the folder's flush.
  AfterExchange,
  // After the exchange and the folder's flush, the lease last asked, right
  // before the old image is removed.
  BeforeOldImageRemoved,
};

struct PatchJob {
  std::string imagePath;
  // Where the code goes and what it is, whether the copy's checksum is
  // taken for the checksum file, and how the copy is made. Its progress is
  // told of the first copy, not of a staged one.
  CopyPlan copy;
  // The codes the image may hold at the offset to be patched: those of the
  // pool sizes, as the window's selection requires. They are looked for in
  // the image as Patch holds it open, not as it was when a size was shown.
  // Unset: any code (velmora-cli --any-code).
  std::optional<std::vector<std::uint32_t>> overwritableCodes;
  // The copy is first written here, relative to the current folder.
  std::string tempName = kTempFileName;
  // Called at each moment; only tests set it.
  std::function<void(PatchMoment)> atMoment;
  // The calls on names and moves; unset, the system's own. Only tests set
  // it, to fail a call on cue.
  ReplaceFiles* files = nullptr;
};

struct PatchResult {
  // True once the patched copy stands under the image's name.
  bool replaced = false;
  // Where the Patch stopped (the image as it was), or after the replacement
  // what it did not do (the folder's flush, the checksum file).
  std::optional<PatchFailure> failure;
  // CRC of the new image, when the job asked for it.
  std::uint32_t checksum = 0;
  // The checksum file holding `checksum` stands beside the image, also
  // when a later step (its folder's flush) failed.
  bool checksumWritten = false;
  // How the copy was made (the one beside the image, where it was staged),
  // once a copy was begun at all (`copied`).
  CopyWay way = CopyWay::Pipeline;
  bool copied = false;

  // The failure in the user's words, without the image's state; empty when
  // there was none.
  std::string error() const;
};

// Makes the patched copy of the image in the temporary file (copy_engine.h:
// the fastest way the file systems allow, checked, and with a checksum
// proved), flushes it and renames it over the image (staging it again in
// the image's folder when the temporary file lies on another file system),
// then writes the checksum file when the job asks for it. Until that rename
// the image is never touched: on any failure it stays as it was and the
// temporary files are removed. Where the system allows, the old image stays
// open until its replacement is on the disk, so that freeing its blocks is
// not part of the wait.
//
// One Patch at a time works in a folder: each folder that gets a temporary
// file is claimed first, and a Patch that finds one claimed by another
// process stops before it touches anything.
PatchResult patchImage(const PatchJob& job);

// What patchImage would refuse before it writes anything, found by the same
// checks in the same words: the image opens and is a regular file the user
// may replace, the code's offset lies inside it, the code there is one the
// job may overwrite (StoredCodeNamesNoSize), the checksum file can be
// written, the temporary name is free for a file and its folder and the
// image's take new files. Nothing when it would start. Free space is not
// looked at; the folders are claimed only while it runs.
std::optional<PatchFailure> checkPatch(const PatchJob& job);
