/*
 * Reads and rebuilds the Dravol blob, a root header followed by a chain of length-prefixed
 * records. There are two ways in: a scan that follows the chain by record type until it meets the
 * compressed specification, and a full parse that takes the records by position and collects the
 * page directory. The parse yields the offset and length of the compressed record, which the
 * caller cuts out for inflating or hands unchanged to the builder. Reading checks each header and
 * length against the blob before using it. The builder computes all sizes first, then fills one
 * zeroed buffer from front to back.
 */
#include "Dravol/DravolBlob.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

// Does not check bounds: the caller must have sized `out` to hold offset + sizeof(T) bytes.
// Copying bytes also avoids any demand on the alignment of the offset.
template <typename T>
void writeDravolHeader(std::vector<std::uint8_t>& out, std::size_t offset, const T& value) {
  std::memcpy(out.data() + offset, &value, sizeof(T));
}

// A record may not be shorter than the header it claims, nor than the bytes that are
// read of its header; a length of 0 would never advance.
bool recordLengthFits(std::uint32_t packetLength, std::uint8_t headerType, std::size_t headerBytes) {
  return packetLength >= std::max<std::size_t>(headerType, headerBytes);
}

}  // namespace

std::optional<DravolPreScan> findCompressedXmlRecord(std::span<const std::uint8_t> buffer) {
  // A root length beyond the buffer is refused, so no byte past it is ever read.
  const std::optional<std::uint32_t> length = readDravolHeader<std::uint32_t>(buffer, 0);
  if (!length || *length < sizeof(DravolRootHeader) || *length > buffer.size()) return std::nullopt;
  // From here on only the root's length counts; bytes behind it in the buffer are ignored.
  const std::span<const std::uint8_t> blob = buffer.first(*length);
  std::size_t at = kDravolDirectoryOffset;
  // Ends in any case: each accepted record is at least 8 bytes long and ends inside the blob, so
  // `at` grows until a match is found or no whole header is left.
  for (;;) {
    const std::optional<DravolRootHeader> record = readDravolHeader<DravolRootHeader>(blob, at);
    if (!record || !recordLengthFits(record->packetLength, record->headerType, sizeof(DravolRootHeader)) ||
        record->packetLength > blob.size() - at) {
      return std::nullopt;
    }
    if (record->contentType == HDR_CLASS_DRAVOL_DATA && record->payloadId == DRAVOL_DATA_COMPRESSED_XML_ID) {
      return DravolPreScan{*length, at};
    }
    at += record->packetLength;
  }
}

int readDravolLayout(std::span<const std::uint8_t> blob, DravolLayout& layout) {
  // Cleared first, so nothing from an earlier parse survives. After a failure the layout may hold
  // a directory and some entries.
  layout = {};
  if (blob.size() <= sizeof(DravolRootHeader)) return 3;
  // Dereferenced without a check because the size test above guarantees the 8 bytes.
  const DravolRootHeader root = *readDravolHeader<DravolRootHeader>(blob, 0);
  if (root.payloadId != ROOT_HEADER_ID) return 3;
  // The blob is the root's length; a length beyond the bytes given is refused.
  if (root.packetLength > blob.size() || root.packetLength <= sizeof(DravolRootHeader)) return 3;
  blob = blob.first(root.packetLength);

  // The records are taken by position: directory, data, compressed specification.
  const std::size_t directoryAt = kDravolDirectoryOffset;
  const std::optional<DravolRecordHeader> directory = readDravolHeader<DravolRecordHeader>(blob, directoryAt);
  if (!directory || !recordLengthFits(directory->packetLength, directory->headerType, sizeof(DravolRecordHeader)) ||
      directory->packetLength > blob.size() - directoryAt) {
    return 3;
  }
  layout.directory = *directory;
  // Only the low byte counts: a recordCount of 0x0102 means 2 entries.
  const std::size_t count = directory->recordCount & 0xFF;
  // The entries start after the header length the record states, which may be more than the 16
  // bytes read here.
  const std::size_t entriesAt = directoryAt + directory->headerType;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<ModepageDirEntry> entry =
        readDravolHeader<ModepageDirEntry>(blob, entriesAt + i * sizeof(ModepageDirEntry));
    // The offset is tested first so that the subtraction cannot wrap. In a blob of 100 bytes,
    // offset 90 with length 10 passes and length 11 is refused.
    if (!entry || entry->modepageDataOffset > blob.size() ||
        entry->modepageDataLength > blob.size() - entry->modepageDataOffset) {
      return 3;
    }
    layout.entries.push_back(*entry);
  }

  const std::size_t dataAt = directoryAt + directory->packetLength;
  // Only the first 8 bytes of this header are needed, to find where the next record starts.
  const std::optional<DravolRootHeader> data = readDravolHeader<DravolRootHeader>(blob, dataAt);
  if (!data || !recordLengthFits(data->packetLength, data->headerType, sizeof(DravolRootHeader)) ||
      data->packetLength > blob.size() - dataAt) {
    return 3;
  }

  const std::size_t xmlAt = dataAt + data->packetLength;
  // At least 16 + 30 = 46 bytes are required, so that the ZIP header lies inside the record. From
  // here on a failure is 4, no longer 3.
  const std::optional<DravolRecordHeader> xml = readDravolHeader<DravolRecordHeader>(blob, xmlAt);
  if (!xml ||
      !recordLengthFits(xml->packetLength, xml->headerType, sizeof(DravolRecordHeader) + sizeof(ZipLocalFileHeader)) ||
      xml->packetLength > blob.size() - xmlAt) {
    return 4;
  }
  layout.xmlRecordOffset = xmlAt;
  layout.xmlRecordLength = xml->packetLength;
  return 0;
}

int inflateDravolSpecification(std::span<const std::uint8_t> xmlRecord, std::string& text) {
  text.clear();
  if (xmlRecord.size() < sizeof(DravolRecordHeader)) return -1;
  const std::span<const std::uint8_t> payload = xmlRecord.subspan(sizeof(DravolRecordHeader));
  const std::optional<ZipLocalFileHeader> zip = readDravolHeader<ZipLocalFileHeader>(payload, 0);
  if (!zip) return -1;
  if (zip->compressionMethod != kZipMethodDeflate) return -2;
  const std::span<const std::uint8_t> stream = payload.subspan(sizeof(ZipLocalFileHeader));
  const std::uint32_t size = zip->uncompressedSize;
  // The size comes from the record itself, so it is held against the stream before memory is
  // reserved: 1000 bytes of stream can claim at most 1,032,000 bytes of text.
  if (size > kMaxSpecificationBytes || size > kMaxDeflateRatio * stream.size()) return -1;
  // avail_in is a uInt; a longer stream would be cut by the cast below.
  if (stream.size() > std::numeric_limits<uInt>::max()) return -1;

  text.resize(size);
  z_stream z{};
  // Negative window bits select a raw deflate stream, since a ZIP entry has no zlib header or
  // trailer. That is also why the CRC has to be checked by hand.
  if (inflateInit2(&z, -MAX_WBITS) < 0) return -1;
  z.next_in = const_cast<Bytef*>(stream.data());  // zlib does not write its input
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(text.data());
  z.avail_out = size;
  // One call has to do it all: the output buffer has exactly the stated size, and a stream that
  // needs more room ends in a negative result.
  const int result = inflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  inflateEnd(&z);
  // A stream that ends early may return no error, so length and CRC must match too. On a mismatch
  // the text is emptied, and the caller never sees part of it.
  if (result < 0 || produced != size || crc32(0L, reinterpret_cast<const Bytef*>(text.data()), size) != zip->crc32) {
    text.clear();
    return -1;
  }
  return 0;
}

// Compares the exact text; anything else, such as "08", counts as 2.
std::size_t dravolShortHeaderLength(std::string_view hdrLen) {
  if (hdrLen == "8") return 8;
  if (hdrLen == "4") return 4;
  return 2;
}

std::vector<std::uint8_t> buildDravolBlob(std::span<const DravolPageImage> pages, std::uint16_t revision,
                                          std::span<const std::uint8_t> xmlRecord) {
  if (pages.size() > kMaxDravolPages) return {};
  std::uint64_t pageBytes = 0;
  for (const DravolPageImage& page : pages) {
    if (page.data.size() > kMaxDravolPageBytes) return {};
    pageBytes += page.headerLength + page.data.size();
  }
  const std::uint64_t directoryLength = sizeof(DravolRecordHeader) + sizeof(ModepageDirEntry) * pages.size();
  const std::uint64_t dataLength = sizeof(DravolRecordHeader) + pageBytes;
  std::uint64_t total = sizeof(DravolRootHeader) + directoryLength + dataLength + xmlRecord.size();
  // One page of 10 bytes with a 2-byte header and a 64-byte compressed record give 8 + 24 + 28 +
  // 64 = 124, which is 4 modulo 8; the 12-byte pad makes it 136. Other remainders are left as they
  // are.
  const bool pad = total % 8 == 4;
  if (pad) total += kZeroPadRecordLength;
  // The sum is kept in 64 bits so that this test comes before the casts to 32 bits.
  if (total > std::numeric_limits<std::uint32_t>::max()) return {};

  // The zeros matter: the pad's last 4 bytes and the last 4 of an 8-byte page header are never
  // written.
  std::vector<std::uint8_t> out(total, 0);
  writeDravolHeader(
      out, 0,
      DravolRootHeader{static_cast<std::uint32_t>(total), HDR_CLASS_ROOT, sizeof(DravolRootHeader), ROOT_HEADER_ID});
  std::size_t at = kDravolDirectoryOffset;
  writeDravolHeader(
      out, at,
      DravolRecordHeader{static_cast<std::uint32_t>(directoryLength), HDR_CLASS_DRAVOL_DATA, sizeof(DravolRecordHeader),
                         DRAVOL_DATA_MODEPAGE_DIR_ID, 0, 0, static_cast<std::uint16_t>(pages.size())});
  at += sizeof(DravolRecordHeader);
  // Each page's data follows its short header in the data record.
  std::size_t dataAt = at + sizeof(ModepageDirEntry) * pages.size() + sizeof(DravolRecordHeader);
  // `at` walks the directory while `dataAt` runs ahead through the page data. The steps of
  // `dataAt` must match those of the copying loop below, or the entries point to the wrong bytes.
  // With one page and a 2-byte header, the data offset is 24 + 8 + 16 + 2 = 50.
  for (const DravolPageImage& page : pages) {
    writeDravolHeader(out, at,
                      ModepageDirEntry{page.number, page.subpage, static_cast<std::uint16_t>(page.data.size()),
                                       static_cast<std::uint32_t>(dataAt + page.headerLength)});
    at += sizeof(ModepageDirEntry);
    dataAt += page.headerLength + page.data.size();
  }
  writeDravolHeader(out, at,
                    DravolRecordHeader{static_cast<std::uint32_t>(dataLength), HDR_CLASS_DRAVOL_DATA,
                                       sizeof(DravolRecordHeader), DRAVOL_DATA_MODEPAGE_DATA_ID, 0, revision, 1});
  at += sizeof(DravolRecordHeader);
  for (const DravolPageImage& page : pages) {
    const auto length = static_cast<std::uint16_t>(page.data.size());
    out[at] = page.number;
    // The short form has one length byte and no room for the subpage, which then stands only in
    // the directory. The longer forms hold the subpage and a 16-bit length.
    if (page.headerLength == 2) {
      out[at + 1] = static_cast<std::uint8_t>(length);
    } else {
      out[at + 1] = page.subpage;
      std::memcpy(out.data() + at + 2, &length, sizeof(length));
    }
    at += page.headerLength;
    std::copy(page.data.begin(), page.data.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    at += page.data.size();
  }
  std::copy(xmlRecord.begin(), xmlRecord.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  at += xmlRecord.size();
  if (pad) {
    // The pad comes last, and the root's total already includes it.
    writeDravolHeader(out, at,
                      DravolRootHeader{kZeroPadRecordLength, HDR_CLASS_DRAVOL_DATA, sizeof(DravolRootHeader),
                                       DRAVOL_DATA_ZERO_PAD_ID});
  }
  return out;
}
