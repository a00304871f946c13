// The fixture of the Patch tests of image/: each test runs in a folder of its
// own, which is also the current folder, with the few helpers every concern
// of those tests (the model, the replacement, Windows) uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/failure_text.h"
#include "base/path_text.h"
#include "image/checksum.h"
#include "image/patch.h"
#include "tests/image_bytes.h"
#include "tests/scratch_folder.h"

class PatchTest : public testing::Test {
 protected:
  PatchJob job(const std::filesystem::path& image, std::uint32_t offset, std::uint32_t code,
               bool checksum = true) {
    PatchJob j;
    j.imagePath = textFromPath(image);
    j.copy.offset = offset;
    j.copy.code = code;
    j.copy.checksum = checksum;
    return j;
  }

  // The whole box a Patch shows; "" for success.
  static std::string box(const PatchResult& result) {
    if (!result.failure) return "";
    return result.replaced ? text::patchPartlyDone(*result.failure)
                           : text::patchNotDone(*result.failure);
  }

  // The names in the test's folder, sorted.
  std::vector<std::string> namesHere() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.push_back(textFromPath(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // A checksum file's bytes for the image `b`.
  static Bytes checksumFileOf(const Bytes& b) {
    const std::string text = formatChecksum(updateChecksumBytewise(0, b.data(), b.size()));
    return Bytes(text.begin(), text.end());
  }

  ScratchFolder scratch_{"velmora_patch_test"};
  const std::filesystem::path& dir_ = scratch_.path();
};
