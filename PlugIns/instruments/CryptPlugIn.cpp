/*
 * Runs a script's text through the scrambler in one of two directions and hands the outcome back
 * in a second script buffer. A call enters at execute, which dispatches through the command table
 * to transform; the table picks the direction by template argument, so two command names share the
 * unscrambling instance. The work goes from bounds checks on the source, through a local string,
 * to a single copy at the end.
 */
#include "PlugIns/instruments/CryptPlugIn.h"

#include <cstring>
#include <string>
#include <string_view>

#include "PlugIns/framework/CommandTable.h"
#include "config/ConsoleConfig.h"

namespace {

using namespace CommandTable;
using CP = CryptPlugIn;

// Hand-written rows; an id without a row answers 10.
constexpr auto kCommands = table<CP>(Style{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED}, {
    command<&CP::transform<true>>("Crypt", kTypeVoid,
                                  {ptr(kTypeChar, "Source"), ptr(kTypeChar, "Dest"), val(kTypeUInt32, "Size", "0")})
        .id(CP::kCrypt),
    command<&CP::transform<false>>("TEncrypt", kTypeVoid,
                                   {ptr(kTypeChar, "Source"), ptr(kTypeChar, "Dest"), val(kTypeUInt32, "Size", "0")})
        .id(CP::kTEncrypt),
    command<&CP::transform<false>>("TDecrypt", kTypeVoid,
                                   {ptr(kTypeChar, "Source"), ptr(kTypeChar, "Dest"), val(kTypeUInt32, "Size", "0")})
        .id(CP::kTDecrypt),
});

}  // namespace

CryptPlugIn::CryptPlugIn() : PlugInBase("Crypt", "", 1, 0), scrambler_(ConsoleConfig::instance().scrambleKey) {}

CryptPlugIn::~CryptPlugIn() = default;

void CryptPlugIn::initCommands() { registerCommands<kCommands>(*this); }

ePlugInError CryptPlugIn::execute(const PlugInCallRecord& record) { return dispatch<kCommands>(*this, record); }

template <bool Scramble>
ePlugInError CryptPlugIn::transform(CDataPtr<char>& source, CDataPtr<char>& dest, unsigned int size) {
  // Checked before the view is built on the next line, which would otherwise start at a null
  // pointer.
  if (source.data == nullptr) return PLUGIN_RUNTIME_BOUNDARY;
  std::string_view text(source.ptr(), source.byteSize);
  if (size == 0) {
    // Without a terminator find gives npos, and substr then keeps the whole buffer.
    text = text.substr(0, text.find('\0'));
  } else {
    if (size > source.byteSize) return PLUGIN_RUNTIME_BOUNDARY;
    text = text.substr(0, size);
  }

  // The result is complete before Dest is touched, so Dest may be Source.
  std::string result;
  if constexpr (Scramble) {
    result = scrambler_.scramble(text);
  } else if (!scrambler_.unscramble(text, result)) {
    printSessionMessage("ERROR: Text is not a scrambled text.\n", 1);
    return PLUGIN_ILLEGAL_PARAMETER;
  }
  // The comparison is >= to leave room for the terminator: an 8-character result needs a Dest of
  // at least 9 bytes.
  if (dest.data == nullptr || result.size() >= dest.byteSize) return PLUGIN_RUNTIME_BOUNDARY;
  std::memcpy(dest.data, result.c_str(), result.size() + 1);
  return PLUGIN_NO_ERROR;
}

template ePlugInError CryptPlugIn::transform<true>(CDataPtr<char>&, CDataPtr<char>&, unsigned int);
template ePlugInError CryptPlugIn::transform<false>(CDataPtr<char>&, CDataPtr<char>&, unsigned int);
