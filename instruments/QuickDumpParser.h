// The quick parser of drive dump files behind the "VEROvire" plug-in: it checks the
// file, prints the drive's identity from the general drive information, names the
// event that triggered the dump and, by trigger kind, the flash code and address or
// the error LBA.
//
// Dump file (little-endian): an 8-byte header {format 1, revision 5, 2 bytes, length
// L of the parameter area}, then parameters {type, revision, 16-bit length n, n data
// bytes}: first the general drive information (type 1, revision 1, 56 bytes), then
// revision-2 parameters of types 2 to 14, and 255 ending the dump. The SRAM (type 4)
// and flash-controller (type 2) parts are read in place from the dump file, as a
// list of the pieces they were made of: nothing is copied to a temporary file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

class QuickDumpParser {
 public:
  struct TriggerRow {
    std::uint32_t mask;
    const char* name;
  };
  struct CustomerRow {
    std::uint16_t number;
    const char* name;
  };
  // The dump trigger table, searched in order, and the customer table.
  static std::span<const TriggerRow> triggers();
  static std::span<const CustomerRow> customers();

  static constexpr std::size_t kMaxFileName = 1023;

  struct Result {
    std::uint32_t result = 1;  // 0 parsed, 1 failed
    std::string status;
  };
  // Receives each text the parser prints; never called when quiet.
  using Output = std::function<void(const std::string&)>;

  // Prints "This is the file you are Quick Parsing: " and the name, opens the file
  // (a regular file; the name cut to 1023 characters) and parses it.
  static Result parseFile(std::string fileName, bool quiet, const Output& output);
  // Parses an open dump file; `fileName` appears in the opening messages.
  static Result parse(std::FILE* file, const std::string& fileName, bool quiet, const Output& output);

  // The first row whose mask shares a bit with the trigger word; the last row
  // (all bits) when none does.
  static const TriggerRow& trigger(std::uint32_t word);
  static const char* customerName(std::uint16_t number);
};
