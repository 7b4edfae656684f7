/*
 * Offers scripts one command that parses a drive dump file. execute passes the call to parseDump,
 * which turns the script's buffers into a bounded file name, runs QuickDumpParser and copies the
 * status text back.
 */
#include "PlugIns/instruments/VEROvirePlugIn.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "PlugIns/framework/CommandTable.h"
#include "instruments/QuickDumpParser.h"

namespace {

using namespace CommandTable;
using VP = VEROvirePlugIn;

constexpr auto kCommands = table<VP>(Style{}, {
    command<&VP::parseDump>("ESG_QParseDump", kTypeUInt32,
                            {buf(kTypeChar, "filename"), buf(kTypeChar, "status"), val(kTypeInt32, "options")})
        .id(VP::kESG_QParseDump),
});

}  // namespace

VEROvirePlugIn::VEROvirePlugIn() : PlugInBase("VEROvire", "", 1, 0) {}

VEROvirePlugIn::~VEROvirePlugIn() = default;

void VEROvirePlugIn::initCommands() { registerCommands<kCommands>(*this); }

ePlugInError VEROvirePlugIn::execute(const PlugInCallRecord& record) { return dispatch<kCommands>(*this, record); }

std::uint32_t VEROvirePlugIn::parseDump(CDataPtr<char>& filename, CDataPtr<char>& status, int options) {
  // The name may fill its buffer without a terminator, so strnlen stops at the buffer's end. A
  // null buffer gives an empty file name, which still goes to the parser.
  const char* name = filename.ptr();
  const std::string file = name != nullptr ? std::string(name, strnlen(name, filename.byteSize)) : std::string();
  const QuickDumpParser::Result result = QuickDumpParser::parseFile(
      file, options == kQuiet, [this](const std::string& text) { printSessionMessage(text, 1); });
  // The size test also keeps byteSize - 1 from wrapping at 0. With a 16-byte buffer, a
  // 40-character status is cut to 15 characters and the terminator goes to index 15.
  if (status.data != nullptr && status.byteSize > 0) {
    const std::size_t n = std::min<std::size_t>(result.status.size(), status.byteSize - 1);
    std::memcpy(status.ptr(), result.status.data(), n);
    status.ptr()[n] = '\0';
  }
  return result.result;
}
