// Byte layout of the Dravol blob: a drive's configuration data, that is the values of
// its configurable mode pages and the compressed XML data specification that names
// and places every field in them.
//
// A blob is a root header followed by records: the mode-page directory, the
// mode-page data, the compressed XML data specification (a ZIP local file header
// and a raw deflate stream) and, only when needed, a zero pad. Every integer is
// little-endian; offsets count from the first byte of the root header.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The headers are copied in and out with memcpy, so the host must share the blob's
// byte order.
static_assert(std::endian::native == std::endian::little, "the Dravol blob layout assumes a little-endian host");

inline constexpr std::uint16_t ROOT_HEADER_ID = 0x7A4F;  // the signature of the format
inline constexpr std::uint8_t HDR_CLASS_ROOT = 0x00;
inline constexpr std::uint8_t HDR_CLASS_DRAVOL_DATA = 0x01;
inline constexpr std::uint16_t DRAVOL_DATA_MODEPAGE_DATA_ID = 0x00;
inline constexpr std::uint16_t DRAVOL_DATA_MODEPAGE_DIR_ID = 0x01;
inline constexpr std::uint16_t DRAVOL_DATA_COMPRESSED_XML_ID = 0x02;
inline constexpr std::uint16_t DRAVOL_DATA_ZERO_PAD_ID = 0x03;

// Root header at offset 0; the zero-pad record's header has the same layout.
struct DravolRootHeader {
  std::uint32_t packetLength;  // the whole blob (a record: its header and payload)
  std::uint8_t contentType;
  std::uint8_t headerType;  // header length
  std::uint16_t payloadId;
};
static_assert(sizeof(DravolRootHeader) == 8);
static_assert(offsetof(DravolRootHeader, payloadId) == 6);

// Header of the directory, data and compressed XML records.
struct DravolRecordHeader {
  std::uint32_t packetLength;  // header plus payload: the next record starts this far on
  std::uint8_t contentType;
  std::uint8_t headerType;  // header length
  std::uint16_t payloadId;
  std::uint32_t payloadChecksum;  // always 0
  std::uint16_t payloadRev;
  std::uint16_t recordCount;
};
static_assert(sizeof(DravolRecordHeader) == 16);
static_assert(offsetof(DravolRecordHeader, payloadChecksum) == 8);
static_assert(offsetof(DravolRecordHeader, recordCount) == 14);

struct ModepageDirEntry {
  std::uint8_t modepageNumber;
  std::uint8_t modepageSubrevision;
  std::uint16_t modepageDataLength;  // without the page's short header
  std::uint32_t modepageDataOffset;  // of the data after the short header, from the root
};
static_assert(sizeof(ModepageDirEntry) == 8);
static_assert(offsetof(ModepageDirEntry, modepageDataOffset) == 4);

// The ZIP local file header that starts the compressed record's payload.
struct [[gnu::packed]] ZipLocalFileHeader {
  std::uint32_t signature;  // 0x04034B50, not checked
  std::uint16_t versionNeeded;
  std::uint16_t flags;
  std::uint16_t compressionMethod;  // 8: deflate
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t crc32;  // of the uncompressed text
  std::uint32_t compressedSize;
  std::uint32_t uncompressedSize;
  std::uint16_t fileNameLength;  // not used: the stream always follows the 30 bytes
  std::uint16_t extraFieldLength;
};
static_assert(sizeof(ZipLocalFileHeader) == 30);
static_assert(offsetof(ZipLocalFileHeader, compressionMethod) == 8);
static_assert(offsetof(ZipLocalFileHeader, crc32) == 14);
static_assert(offsetof(ZipLocalFileHeader, uncompressedSize) == 22);

inline constexpr std::size_t kDravolDirectoryOffset = 8;
inline constexpr std::size_t kZeroPadRecordLength = 12;
inline constexpr std::uint16_t kZipMethodDeflate = 8;
// The greatest text the reader inflates, and deflate's greatest expansion of its
// stream: an uncompressed size beyond either is refused before anything is allocated.
inline constexpr std::uint32_t kMaxSpecificationBytes = 64u << 20;
inline constexpr std::uint64_t kMaxDeflateRatio = 1032;
// What one blob can describe: the directory's count is one byte, a page's length 16 bits.
inline constexpr std::size_t kMaxDravolPages = 255;
inline constexpr std::size_t kMaxDravolPageBytes = 65535;

// A header copied out of the blob, or none when it does not lie wholly inside.
template <typename T>
std::optional<T> readDravolHeader(std::span<const std::uint8_t> blob, std::size_t offset) {
  if (offset > blob.size() || blob.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, blob.data() + offset, sizeof(T));
  return value;
}

// What the plug-in's pre-scan finds: the blob's length (its root `Packet Length`)
// and the offset of the first record holding the compressed XML specification.
struct DravolPreScan {
  std::uint32_t blobLength = 0;
  std::size_t xmlRecordOffset = 0;
};

// Follows the record chain from offset 8 to the first record with content type 1 and
// payload ID 2. None when the root length is below 8 or beyond the buffer, or when a
// record header does not lie inside the blob, a record is shorter than its header or
// runs past the blob before that record is reached.
std::optional<DravolPreScan> findCompressedXmlRecord(std::span<const std::uint8_t> buffer);

// Where the parse found the records, taken by position.
struct DravolLayout {
  DravolRecordHeader directory{};
  std::vector<ModepageDirEntry> entries;  // as many as the directory's count byte says
  std::size_t xmlRecordOffset = 0;
  std::uint32_t xmlRecordLength = 0;
};

// Checks the signature and walks the records: 0, 3 (no signature, 8 bytes or fewer,
// a directory or data record or directory entry or page outside the blob or shorter
// than its header) or 4 (the compressed record outside the blob or too short to hold
// its ZIP header).
int readDravolLayout(std::span<const std::uint8_t> blob, DravolLayout& layout);

// Inflates the compressed record's specification: 0, -2 (not deflate), -1 (a zlib
// failure, a size beyond the limits, a length or CRC-32 that does not match).
int inflateDravolSpecification(std::span<const std::uint8_t> xmlRecord, std::string& text);

// One page of a rebuilt blob.
struct DravolPageImage {
  std::uint8_t number = 0;
  std::uint8_t subpage = 0;
  std::size_t headerLength = 2;  // 8, 4 or 2
  std::span<const std::uint8_t> data;
};

// The short-header length of a page by the specification's `hdr_len` text.
std::size_t dravolShortHeaderLength(std::string_view hdrLen);

// Rebuilds a blob: root header, directory, data record with the pages in order, the
// kept compressed record byte for byte and, when the total would be 4 modulo 8, a
// zero pad. Empty when the pages cannot be described (more than 255, one longer than
// 65535 bytes) or the total exceeds 32 bits.
std::vector<std::uint8_t> buildDravolBlob(std::span<const DravolPageImage> pages, std::uint16_t revision,
                                          std::span<const std::uint8_t> xmlRecord);
