// Fuzz target for the Dravol container: the pre-scan, the parse, every look-up and
// typed access, and write-out.
//
// Input layout: byte 0 chooses the form of the rest.
// - even: the rest is a blob, as a script hands it over;
// - odd: a 16-bit little-endian length n, n bytes of records (the directory and data
//   records as they follow the root header) and an XML specification text; the
//   target adds the root header and the compressed record (raw deflate, ZIP local
//   header, CRC-32), so the fuzzer reaches the specification and the pages without
//   having to forge a deflate stream and its checksum.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Dravol/DravolBlob.h"
#include "Dravol/DravolData.h"

namespace {

// Look-ups per list and groups exercised in one run: names are searched linearly, so
// a specification with many thousands of fields would otherwise time the run out.
constexpr std::size_t kMaxExercised = 64;

void check(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
void append(std::vector<std::uint8_t>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

std::vector<std::uint8_t> deflateRaw(std::span<const std::uint8_t> text) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::vector<std::uint8_t> out(deflateBound(&z, text.size()));
  z.next_in = const_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END ? out : std::vector<std::uint8_t>{};
}

// Root header, the given records and a compressed record of the text.
std::vector<std::uint8_t> composeBlob(std::span<const std::uint8_t> records, std::span<const std::uint8_t> text) {
  const std::vector<std::uint8_t> stream = deflateRaw(text);
  ZipLocalFileHeader zip{};
  zip.signature = 0x04034B50;
  zip.compressionMethod = kZipMethodDeflate;
  zip.crc32 = static_cast<std::uint32_t>(crc32(0L, text.data(), static_cast<uInt>(text.size())));
  zip.compressedSize = static_cast<std::uint32_t>(stream.size());
  zip.uncompressedSize = static_cast<std::uint32_t>(text.size());
  const auto xmlLength = static_cast<std::uint32_t>(sizeof(DravolRecordHeader) + sizeof(zip) + stream.size());
  const auto total = static_cast<std::uint32_t>(sizeof(DravolRootHeader) + records.size() + xmlLength);

  std::vector<std::uint8_t> blob;
  append(blob, DravolRootHeader{total, HDR_CLASS_ROOT, sizeof(DravolRootHeader), ROOT_HEADER_ID});
  blob.insert(blob.end(), records.begin(), records.end());
  append(blob, DravolRecordHeader{xmlLength, HDR_CLASS_DRAVOL_DATA, sizeof(DravolRecordHeader),
                                  DRAVOL_DATA_COMPRESSED_XML_ID, 0, 0, 0});
  append(blob, zip);
  blob.insert(blob.end(), stream.begin(), stream.end());
  return blob;
}

// Pages that share a page and subpage number load each other's data, so only a
// specification without such pairs must rebuild to the same bytes.
bool pageNumbersUnique(const CDravolData& data) {
  const CDravolDataSpec* spec = data.specification();
  std::set<std::pair<std::uint8_t, std::uint8_t>> seen;
  for (std::size_t i = 0; const DataStructure_s* structure = spec->dataStructureAt(i); ++i) {
    if (structure->type != "modepage" || !structure->isSelectedModePage()) continue;
    const auto page = static_cast<std::uint8_t>(dravolNumber(structure->modepage->page_number));
    const auto subpage = static_cast<std::uint8_t>(dravolNumber(structure->modepage->subpage_number));
    if (!seen.insert({page, subpage}).second) return false;
  }
  return true;
}

void exerciseFields(CDravolData& data, const std::string& group, std::uint64_t seed) {
  using Count = std::size_t (CDravolData::*)(std::string_view) const;
  using Name = std::string (CDravolData::*)(std::string_view, std::size_t) const;
  const std::pair<Count, Name> lists[] = {{&CDravolData::bitFieldCount, &CDravolData::bitFieldName},
                                          {&CDravolData::numberFieldCount, &CDravolData::numberFieldName},
                                          {&CDravolData::asciiFieldCount, &CDravolData::asciiFieldName}};
  for (const auto& [count, name] : lists) {
    const std::size_t n = (data.*count)(group);
    (void)(data.*name)(group, n);  // past the end
    for (std::size_t i = 0; i < n && i < kMaxExercised; ++i) {
      const std::string field = (data.*name)(group, i);
      check(data.fieldType(group, field) != DravolFieldType::NotFound);
      (void)data.getAscii(group, field);
      (void)data.setAscii(group, field, "fuzz text");
      (void)data.getNumber(group, field);
      (void)data.setNumber(group, field, seed * (i + 1));
      if (data.setBit(group, field, true)) check(data.getBit(group, field));
      if (data.setBit(group, field, (seed >> (i % 64)) & 1))
        check(data.getBit(group, field) == ((seed >> (i % 64)) & 1));
    }
  }
}

void exercise(std::span<const std::uint8_t> buffer, std::uint64_t seed) {
  const std::optional<DravolPreScan> scan = findCompressedXmlRecord(buffer);
  if (scan) check(scan->blobLength <= buffer.size() && scan->xmlRecordOffset < scan->blobLength);
  CDravolData data(scan ? buffer.first(scan->blobLength) : buffer);
  const int result = data.parse();
  check(result == 0 || result == 3 || result == 4);
  if (result != 0) {
    check(data.groupCount() == 0 && data.rebuiltBlob().empty());
    return;
  }
  for (std::size_t g = 0; g < data.groupCount() && g < kMaxExercised; ++g) {
    exerciseFields(data, data.groupName(g), seed);
  }
  exerciseFields(data, "", seed);
  (void)data.fieldType("Dravol", "DravolDescription");

  const std::vector<std::uint8_t> rebuilt = data.rebuiltBlob();
  std::vector<std::uint8_t> out(buffer.size());
  const std::size_t written = data.writeOut(out);
  check(written == 0 || (written == rebuilt.size() && std::memcmp(out.data(), rebuilt.data(), written) == 0));
  if (rebuilt.empty()) return;
  // What was written reads back and rebuilds to the same bytes.
  CDravolData again(rebuilt);
  check(again.parse() == 0);
  if (pageNumbersUnique(data)) check(again.rebuiltBlob() == rebuilt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::uint64_t seed = 0;
  std::memcpy(&seed, rest.data(), std::min(rest.size(), sizeof(seed)));
  if (data[0] % 2 == 0) {
    exercise(rest, seed);
    return 0;
  }
  if (rest.size() < 2) return 0;
  std::uint16_t length = 0;
  std::memcpy(&length, rest.data(), sizeof(length));
  const std::span<const std::uint8_t> body = rest.subspan(2);
  const std::size_t records = std::min<std::size_t>(length, body.size());
  exercise(composeBlob(body.first(records), body.subspan(records)), seed);
  return 0;
}
