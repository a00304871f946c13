/*
 * Compares whole messages, byte for byte, with the expected Russian text, so a changed word or
 * punctuation mark fails here. One table covers the fallback of fileReason, the other the clauses
 * patchFailure appends, seen through patchPartlyDone.
 */
#include "base/failure_text.h"

#include <gtest/gtest.h>

TEST(FileReason, AFailureOfNoKnownKindSaysWhatIsKnownOfIt) {
  // The rows pair a code with a detail in turn: a kind with words of its own ignores the code, a
  // nonzero code beats the detail, and the detail speaks only when the code is 0.
  const struct {
    FileFailure failure;
    const char* said;
  } cases[] = {
      {{FileError::DiskFull, 28, {}}, "на диске нет места"},
      {{FileError::Other, 5, {}}, "системная ошибка 5"},
      {{FileError::Other, 5, "ignored"}, "системная ошибка 5"},
      // No system code, as a browser gives none: the front end's words.
      {{FileError::Other, 0, "браузер сообщил об ошибке AbortError"},
       "браузер сообщил об ошибке AbortError"},
      {{FileError::Other, 0, {}}, "системная ошибка 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(text::fileReason(c.failure), c.said);
  }
}

TEST(PatchPartlyDone, SaysWhatBecameOfAnOlderChecksumFile) {
  const FileFailure full{FileError::DiskFull, 28, {}};
  const struct {
    OldChecksum old;
    const char* said;
    // Rows that leave this out get an empty string, so patchFailure adds no clause on a temporary
    // file.
    const char* tempLeftAt = "";
  } cases[] = {
      {OldChecksum::None,
       "Размер пула изменён, но файл CRC fw_nb0.crc не записан (на диске нет "
       "места)."},
      {OldChecksum::Removed,
       "Размер пула изменён, но файл CRC fw_nb0.crc не записан (на диске нет места); прежний "
       "файл CRC удалён, потому что он не соответствует новой прошивке."},
      {OldChecksum::Left,
       "Размер пула изменён, но файл CRC fw_nb0.crc не записан (на диске нет места); прежний "
       "файл CRC fw_nb0.crc удалить не удалось, и он не соответствует новой прошивке: удалите "
       "его сами."},
      {OldChecksum::Removed,
       "Размер пула изменён, но файл CRC fw_nb0.crc не записан (на диске нет места); прежний "
       "файл CRC удалён, потому что он не соответствует новой прошивке; временный файл "
       "/fw.moved/fw_nb0.crc.1A2B3C4D удалить не удалось.",
       "/fw.moved/fw_nb0.crc.1A2B3C4D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    // The values follow the order of PatchFailure's fields. The two empty braces are `folder` and
    // `oldImageKeptAt`, so no clause about a kept old image appears in the expected texts.
    PatchFailure failure{PatchStep::ChecksumFile, full, "fw_nb0.crc", {}, {}, c.old, c.tempLeftAt};
    EXPECT_EQ(text::patchPartlyDone(failure), c.said);
  }
}
