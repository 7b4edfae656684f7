// The "Dravol" plug-in: a script hands it a buffer holding a drive's Dravol blob,
// looks the fields of its mode pages up by name, reads and changes them as texts,
// numbers or bits, and every change is written straight back into that buffer.
//
// Each plug-in (so each session) keeps its own container: one session's parse,
// unload or end never deletes another's data.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Dravol/DravolSlot.h"
#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/VarBuffer.h"
#include "engine/VarIndirect.h"
#include "engine/VariableEntry.h"

class DravolPlugIn : public PlugInBase {
 public:
  DravolPlugIn();
  ~DravolPlugIn() override;

  bool init(const PlugInInitRecord& record) override;
  // Ids above 11 answer 10.
  ePlugInError execute(const PlugInCallRecord& record) override;

  // The container while data is loaded, else null.
  const CDravolData* data() const { return slot_.get(); }

  // --- Command operations. ---

  // 0 parsed; 1 no buffer, a root length below 8 or no compressed XML record
  // within it (silently); 3 not in the format (a root length beyond the buffer
  // among them); 4 the XML field layout unreadable.
  signed char parseDravol(const Reference& pBuf);
  void unloadDravol();
  bool dvsh();
  bool dvFind(const CommandTable::Text& fieldName);
  std::uint64_t getDVNum(const CommandTable::Text& fieldName);
  bool getDVBit(const CommandTable::Text& fieldName);
  Reference getDVAscii(const CommandTable::Text& fieldName);
  Reference getDVVal(const CommandTable::Text& fieldName);
  bool setDVNum(const CommandTable::Text& fieldName, std::uint64_t newValue);
  bool setDVBit(const CommandTable::Text& fieldName, bool newValue);
  bool setDVAscii(const CommandTable::Text& fieldName, const CommandTable::Text& newValue);
  bool setDVVal(const CommandTable::Text& fieldName, const CommandTable::Text& newValue);

 private:
  // A field a command addresses: its group and name, and its kind in the container.
  struct Field {
    std::string group;
    std::string name;
    DravolFieldType type = DravolFieldType::NotFound;
  };

  // The field of a reference for command `command`, found and of kind `wanted`
  // (NotFound: any kind); null data, a missing field or another kind print the
  // command's message and give false.
  bool findField(std::string_view command, std::string_view reference, DravolFieldType wanted, Field& out);
  // Writes the rebuilt blob back into the parsed buffer after a change; false, with
  // the command's buffer message, when the buffer is gone, shrank or is too small.
  bool writeBack(std::string_view command);
  // The result text, returned as a char pointer to the plug-in's own buffer.
  Reference resultText(std::string text);
  void printError(std::string_view command, std::string_view what);

  DravolSlot slot_;
  // The script's buffer given to the last parse: a view that the engine empties
  // when the script deletes that buffer.
  VarIndirect<char> parsed_{kTypeChar};
  std::uint32_t parsedBytes_ = 0;
  std::uint32_t parsedLength_ = 0;  // the root length read at parse time
  std::map<std::string, std::string> fieldToGroup_;

  std::vector<char> result_;
  VarBuffer<char> resultBuffer_;
  VariableEntry resultEntry_;
};
