#include "image/checksum.h"

#include <array>
#include <cstring>
#include <filesystem>

#include "base/exception.h"

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320;

// tables[0] is the classic byte table; tables[k][i] is the CRC of byte i
// followed by k zero bytes, which lets the loop below take eight bytes per
// step ("slicing by eight").
constexpr std::array<std::array<std::uint32_t, 256>, 8> makeTables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    tables[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i)
      tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
  return tables;
}

constexpr auto kTables = makeTables();

std::uint32_t loadLittleEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

}  // namespace

std::uint32_t updateChecksumBytewise(std::uint32_t checksum, const std::uint8_t* bytes,
                                     std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    checksum = kTables[0][(checksum ^ bytes[i]) & 0xFF] ^ (checksum >> 8);
  return checksum;
}

std::uint32_t updateChecksum(std::uint32_t checksum, const std::uint8_t* bytes, std::size_t count) {
  while (count >= 8) {
    std::uint32_t lo = loadLittleEndian(bytes) ^ checksum;
    std::uint32_t hi = loadLittleEndian(bytes + 4);
    checksum = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^
               kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^
               kTables[2][(hi >> 8) & 0xFF] ^ kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    bytes += 8;
    count -= 8;
  }
  return updateChecksumBytewise(checksum, bytes, count);
}

std::string formatChecksum(std::uint32_t checksum) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, checksum >>= 4)
    text[static_cast<std::size_t>(i)] = kDigits[checksum & 15];
  return text;
}

std::string checksumFileName(const std::string& imagePath) {
  // Only the file name's own dot counts: a dot in a folder name would put the
  // checksum file into another folder that need not exist.
  std::string separators = "/";
  if (std::filesystem::path::preferred_separator != '/')
    separators += static_cast<char>(std::filesystem::path::preferred_separator);
  std::size_t nameStart = imagePath.find_last_of(separators);
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  std::size_t dot = imagePath.rfind('.');
  if (dot == std::string::npos || dot < nameStart) {
    throw Exception(
        "Размер пула изменён, но файл CRC не создан: в имени файла прошивки "
        "нет точки, и имя файла CRC из него не получить");
  }
  std::string name = imagePath;
  name[dot] = '_';
  return name + ".crc";
}

fileio::Status writeChecksumFile(const std::string& imagePath, std::uint32_t checksum) {
  const std::string name = checksumFileName(imagePath);
  const std::string text = formatChecksum(checksum);
  fileio::OutputFile file;
  fileio::Status status = file.createOrTruncate(name);
  if (status) status = file.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  fileio::Status closed = file.close();
  return status ? closed : status;
}
