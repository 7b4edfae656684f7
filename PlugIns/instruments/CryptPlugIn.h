// The "Crypt" plug-in: the text cipher of scrambled scripts (TextScrambler) applied to
// script texts, with the scramble key of the console's settings. Crypt scrambles;
// TEncrypt and TDecrypt both unscramble.
#pragma once

#include <cstdint>

#include "PlugIns/framework/PlugInBase.h"
#include "engine/DataPtr.h"
#include "engine/TextScrambler.h"

class CryptPlugIn : public PlugInBase {
 public:
  enum CommandId : std::uint32_t {
    kCrypt = 0,
    kTEncrypt = 1,
    kTDecrypt = 2,
  };

  CryptPlugIn();
  ~CryptPlugIn() override;

  void initCommands() override;
  // Ids above 2 answer 10.
  ePlugInError execute(const PlugInCallRecord& record) override;

  // Dest = the transform of Source: with Size 0 the text up to its terminator (or the
  // end of its buffer), else that many bytes of it (12 beyond the buffer). The result
  // goes to Dest with its terminator, or nothing is written: 12 when Dest cannot hold
  // it, 14 (with a message) when Source is not a scrambled text. Source and Dest may
  // be one buffer.
  template <bool Scramble>
  ePlugInError transform(CDataPtr<char>& source, CDataPtr<char>& dest, unsigned int size);

 private:
  TextScrambler scrambler_;
};
