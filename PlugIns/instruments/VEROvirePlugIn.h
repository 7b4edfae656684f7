// The "VEROvire" plug-in: ESG_QParseDump, the quick parser of drive dump files
// (QuickDumpParser, in instruments/). Its output goes to the session's messages
// unless the script asks for quiet; the status text goes back in the script's buffer.
#pragma once

#include <cstdint>

#include "PlugIns/framework/PlugInBase.h"
#include "engine/DataPtr.h"

class VEROvirePlugIn : public PlugInBase {
 public:
  enum CommandId : std::uint32_t { kESG_QParseDump = 0 };
  // The options value that silences the parse.
  static constexpr int kQuiet = 1;

  VEROvirePlugIn();
  ~VEROvirePlugIn() override;

  void initCommands() override;
  ePlugInError execute(const PlugInCallRecord& record) override;

  // 0 parsed, 1 failed. The file name is read within its buffer; the status text is
  // cut to fit its buffer with its terminator.
  std::uint32_t parseDump(CDataPtr<char>& filename, CDataPtr<char>& status, int options);
};
