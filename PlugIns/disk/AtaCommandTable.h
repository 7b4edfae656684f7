// What the ATA plug-ins' rows are made of: the parameters most commands end with
// and the rows of the command families, each naming the target operation it runs
// and its refresh (the row's tag; none: the rate only).
#pragma once

#include <cstdint>

#include "PlugIns/disk/CAtaBasePlugIn.h"
#include "PlugIns/disk/DiskCommandTypes.h"
#include "PlugIns/framework/CommandTable.h"

namespace ata {

using Plug = CAtaBasePlugIn;
using namespace CommandTable;

using disk::tLBA, disk::tTimeout, disk::tDevIndex;
inline constexpr ScriptType tAtaCmdType{Plug::kTypeAtaCmdType, kTypeUInt32};

using disk::kTimeout, disk::kDev, disk::kLba;
inline constexpr Parameter kBlocks = val(kTypeSizeT, "blocks", "b");
inline constexpr Parameter kBlockSize = val(kTypeSizeT, "BlockSize", "BlockSize");
inline constexpr Parameter kLongBlockSize = val(kTypeSizeT, "BlockSize", "(BlockSize + 8)");
inline constexpr Parameter kReadBuffer = ptr(kTypeUInt8, "pBuf", "rbuf");
inline constexpr Parameter kWriteBuffer = ptr(kTypeUInt8, "pBuf", "wbuf");
inline constexpr Parameter kDataMode = val(kTypeInt32, "dataMode", "DATAIN");
inline constexpr Parameter kProtocol = val(kTypeInt32, "protocol", "PIO");
consteval Parameter kByte(const char* name, const char* text = nullptr) { return val(kTypeUInt8, name, text); }
consteval Parameter kWord(const char* name) { return val(kTypeUInt16, name, "0"); }

inline constexpr const char* kSendHelp = "Send the command contained in pTFR";
inline constexpr const char* kCmdHelp = "Send the command passed in the args";

// An LBA data command: the operation, the LBA bits its form carries and whether a
// write stamps the LBA pattern first; `required` -1 when every argument is written.
template <auto Operation, int Bits, bool Stamp = false>
consteval auto lbaRow(const char* name, std::uint32_t id, const char* help, Parameter buffer, Parameter size,
                      std::int32_t required) {
  const auto row = command<&Plug::lbaData<Operation, Bits, Stamp>>(name, kTypeInt32,
                                                                   {kLba, kBlocks, size, buffer, kTimeout, kDev})
                       .id(id)
                       .help(help)
                       .tag(Plug::kCountersAndRate);
  return required >= 0 ? row.required(required) : row;
}
// A command that moves one sector through the buffer.
template <Plug::SectorOperation Operation>
consteval auto sectorRow(const char* name, std::uint32_t id, const char* help, Parameter buffer,
                         Plug::RefreshKind refresh = Plug::kCheckIndex) {
  return command<&Plug::sector<Operation>>(name, kTypeInt32, {buffer, kTimeout, kDev}).id(id).help(help).tag(refresh);
}
template <Plug::SectorOperation Operation>
consteval auto nonDataRow(const char* name, std::uint32_t id, const char* help) {
  return command<&Plug::nonData<Operation>>(name, kTypeInt32, {kTimeout, kDev}).id(id).help(help);
}

}  // namespace ata
