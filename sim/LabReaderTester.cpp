// "tester_library": the tester's communication library.
#include "sim/LabReaderSections.h"

namespace sim::lab {

namespace {

// kBufferMultiple serves both offset, which starts at 0, and size, which starts at 4096, so it
// names no lower bound.
constexpr const char* kBufferBytes = "must be a multiple of 4096 from 0 to 4294963200";
constexpr const char* kBufferMultiple = "must be a multiple of 4096 below 4294967296";

// Four numbers of 1-5 digits, dotted.
bool isVersion(std::string_view text) {
  std::size_t parts = 0;
  std::size_t digits = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (digits < 1 || digits > 5) return false;
      ++parts;
      digits = 0;
    } else if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4;
}

// The value must already be an integer. The key at the end of the pointer picks the message, so a
// bad remainder is refused in the same words as a value out of range.
void multipleOf4096(Here& here, const std::string& pointer, json& value) {
  if (value.get<std::int64_t>() % 4096 != 0)
    here.refuse(pointer, pointer.ends_with("/buffer_bytes") ? kBufferBytes : kBufferMultiple);
}

// A multiple of 4096 from `low` to 4294963200.
Value multiple(std::int64_t low, std::string_view problem) {
  // 0xFFFFF000 is 4294963200, the last multiple of 4096 below 2^32. `problem` words the refusal,
  // while the shape words the schema dump.
  return shaped(withProblem(checked(integer(low, 0xFFFFF000LL), multipleOf4096), problem),
                low == 0 ? "multiple of 4096 from 0 to 4294963200" : "multiple of 4096 from 4096 to 4294963200");
}

void checkBuffer(Here& here, const json&) {
  // A buffer may end exactly at 4294967296: offset 4294963200 with size 4096 passes, size 8192
  // does not. Both values stay below 2^32, so the 64-bit sum cannot overflow.
  if (here.object["offset"].get<std::int64_t>() + here.object["size"].get<std::int64_t>() > 0x100000000LL)
    here.refuse(at(here.pointer, "size"), "ends beyond 4294967296");
}

void checkOverlaps(Here& here, const std::string& pointer, json& buffers) {
  for (std::size_t i = 0; i < buffers.size(); ++i)
    for (std::size_t k = 0; k < i; ++k) {
      const auto offset = buffers[i]["offset"].get<std::int64_t>(), size = buffers[i]["size"].get<std::int64_t>();
      const auto otherOffset = buffers[k]["offset"].get<std::int64_t>(), otherSize = buffers[k]["size"].get<std::int64_t>();
      // Buffers are half-open ranges, so neighbours may touch: 0-8192 and one starting at 8192 do
      // not overlap. The inner loop looks at earlier buffers only, so a pair is compared once and
      // the later one is refused.
      if (offset < otherOffset + otherSize && otherOffset < offset + size) here.refuse(at(pointer, i), "overlaps another buffer");
    }
}

// One buffer of buffer_bytes at offset 0 (none for 0).
std::optional<json> oneBuffer(Here& here, std::string_view) {
  // Reads buffer_bytes from the object being read, so that key must hold its given or default
  // value before this default is computed.
  const std::int64_t size = here.object["buffer_bytes"].get<std::int64_t>();
  if (size == 0) return json::array();
  return json::array({json{{"offset", 0}, {"size", size}}});
}

const Schema& siblingsSchema() {
  static const Schema schema{
      .name = "siblings",
      .rows = {row("lp", boolean()).def(true), row("lsi", boolean()).def(true)},
  };
  return schema;
}

const Schema& bufferSchema() {
  static const Schema schema{
      .name = "buffer",
      .rows =
          {
              row("offset", multiple(0, kBufferMultiple)).require(),
              row("size", multiple(4096, kBufferMultiple)).require(),
          },
      .check = checkBuffer,
  };
  return schema;
}

}  // namespace

const Schema& testerLibrarySchema() {
  static const Schema schema{
      .name = "tester_library",
      .rows =
          {
              row("version", pattern("\"a.b.c.d\", four numbers of 1-5 digits", isVersion, "must be a version \"a.b.c.d\""))
                  .def("4.1.0.1"),
              row("siblings", withProblem(orElse(boolean(), object(siblingsSchema())),
                                          "must be true, false or {\"lp\": bool, \"lsi\": bool}"))
                  .def(true),
              row("failing", arrayOf(choice({{"init"}, {"adapter_list"}, {"device_list"}, {"refresh"}})))
                  .def(json::array()),
              row("buffer_bytes", multiple(0, kBufferBytes))
                  .def(16777216),
              row("buffers", checked(arrayOf(object(bufferSchema()), 0, 4096, "buffers"), checkOverlaps))
                  .not_with("buffer_bytes")
                  .computed(oneBuffer, "one of buffer_bytes"),
          },
  };
  return schema;
}

LabTesterLibrary fillTesterLibrary(const json& l) {
  LabTesterLibrary library;
  take(l, "version", library.version);
  // The keys read with l[...] must be present, since a const lookup cannot add them; the schema's
  // defaults for siblings, failing and buffers see to that.
  const json& siblings = l["siblings"];
  if (siblings.is_boolean()) {
    library.lpLibrary = library.lsiLibrary = siblings.get<bool>();
  } else {
    take(siblings, "lp", library.lpLibrary);
    take(siblings, "lsi", library.lsiLibrary);
  }
  for (const json& call : l["failing"]) library.failing.push_back(call.get<std::string>());
  take(l, "buffer_bytes", library.bufferBytes);
  for (const json& buffer : l["buffers"])
    library.buffers.push_back({buffer["offset"].get<std::uint64_t>(), buffer["size"].get<std::uint64_t>()});
  return library;
}

}  // namespace sim::lab
