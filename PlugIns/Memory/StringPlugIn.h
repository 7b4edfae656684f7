// The "Memory" plug-in: the C library's memory and string functions over script
// buffers, the data-pattern generators that drive tests fill write buffers with, a
// buffer compare that reports miscompares through the script error handler "EHCmp",
// text-to-number conversions, a script sprintf, buffers allocated at run time and
// byte-order reversal.
//
// Every function is bounded by the real size of the script variables it is given: a
// pointer argument reaches the bytes from its element to the end of its variable and
// no further, texts must end inside their variable, and a size, count or block
// product that the bytes cannot hold fails the command with error 12 before anything
// is read or written.
//
// Blocks made by malloc are script variables of this plug-in. free detaches a block
// from its storage, so that every later access through a reference to it fails the
// bounds check; the storage itself is kept (and reused by later blocks) until the
// clear-all event, because script pointers bound to the block borrowed its address.
//
// The plug-in belongs to its session's worker thread; all its state (the generator,
// the tokeniser, the compare views, the blocks) is per plug-in, never static.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/PlugInBase.h"
#include "engine/VariableRelease.h"
#include "engine/Random.h"
#include "engine/VarBuffer.h"
#include "PlugIns/framework/VarCallback.h"
#include "engine/VarIndirect.h"
#include "engine/VarValue.h"

class StringPlugIn : public PlugInBase, private VariableReleaseObserver {
 public:
  template <class T>
  using Result = CommandTable::Result<T>;
  using Variadic = CommandTable::Variadic;

  enum CommandId : std::uint32_t {
    kMemchr = 0,
    kMemcmp = 1,
    kCmp = 2,
    kCopy = 3,
    kMemcpy = 4,
    kMemmove = 5,
    kMemset = 6,
    kStrcat = 7,
    kStrchr = 8,
    kStrcmp = 9,
    kStrcoll = 10,
    kStrcpy = 11,
    kStr2hex = 12,
    kStrcspn = 13,
    kStrlen = 14,
    kStrncat = 15,
    kStrncmp = 16,
    kStrncpy = 17,
    kStrpbrk = 18,
    kStrrchr = 19,
    kStrspn = 20,
    kStrstr = 21,
    kStrtok = 22,
    kStrxfrm = 23,
    kPathex = 24,
    kPatrot = 25,
    kPatstr = 26,
    kPatlba = 27,
    kPatrand = 28,
    kPatinc = 29,
    kFillhex = 30,
    kFillrand = 31,
    kFillinc = 32,
    kSprintf = 33,
    kMalloc = 34,
    kFree = 35,
    kLen = 36,
    kAtoi = 37,
    kAxtoi = 38,
    kItoa = 39,
    kAtof = 40,
    kStrlwr = 41,
    kStrupr = 42,
    kByteOrder16 = 43,
    kByteOrder32 = 44,
    kByteOrder64 = 45,
  };
  static constexpr std::uint32_t kCommandCount = 46;

  // Variable ids; patseed's callback cookie is its id.
  enum VariableId : std::uint32_t {
    kVarPatseed = 0,
    kVarCmpoffset = 1,
    kVarCmprunlen = 2,
    kVarCtc = 3,
    kVarCec = 4,
    kVarPom = 5,
  };

  // The bytes a pointer argument designates: its element's address and the bytes
  // from there to the end of its variable. `named` is false for a reference to no
  // variable; `data` is null for a variable without storage.
  struct Bytes {
    VariableEntry* entry = nullptr;
    std::uint32_t index = 0;
    unsigned char* data = nullptr;
    std::uint32_t size = 0;
    bool named = false;

    bool isNull() const { return data == nullptr; }
  };

  StringPlugIn();
  ~StringPlugIn() override;

  // The base initialisation, the six variables, the 46 commands (announced to the
  // mediator), the "EHCmp" prototype, the compare views and the generator.
  bool init(const PlugInInitRecord& record) override;
  // patseed: a script's write seeds the generator.
  void applyVariable(std::int32_t cookie) override;
  // patseed: reads give the generator's current seed.
  void refreshVariable(std::int32_t cookie) override;
  // Clear all: every script variable is gone, so the storage of freed blocks, the
  // tokeniser's string and the compare views' bytes can be let go. Answers 4.
  std::uint32_t notify(std::uint32_t event) override;
  // Runs the command with the record's id; an id outside 0..45 answers 0.
  ePlugInError execute(const PlugInCallRecord& record) override;

  // --- Compare call-out. ---

  // Counts the miscompare in `cec` and, from the `ctc`-th on, hands both ranges to
  // the script's "EHCmp" handler. `answer` receives the handler's ehCode and
  // `report` whether the compare report is to be printed. Answers 0, 15 for
  // ABORT_SCRIPT, or the code of a handler that could not be called (7, 8, 9).
  virtual std::uint32_t raiseCompareError(const Bytes& buf1, const Bytes& buf2, std::uint32_t count,
                                          std::uint32_t firstError, std::uint32_t& answer, bool& report);
  // 15 for ABORT_SCRIPT, else 0.
  virtual std::uint32_t mapHandlerAnswer(std::uint32_t ehCode);

  // --- One operation per command, called with the popped arguments; what it returns
  // is pushed. ---

  virtual Result<Reference> memchr(Reference buf, std::int32_t c, std::uint32_t count);
  virtual Result<int> memcmp(Reference buf1, Reference buf2, std::uint32_t count);
  // "Compare error:" and one line per differing offset, at most `cmprunlen` lines.
  virtual void reportCompareErrors(std::uint32_t count, const unsigned char* buf1, const unsigned char* buf2);
  virtual Result<int> cmp(Reference buf1, Reference buf2, std::uint32_t count, std::uint32_t pom);
  virtual Result<Reference> memcpy(Reference dest, Reference src, std::uint32_t count);
  virtual Result<std::uint32_t> str2hex(Reference dest, Reference src);
  virtual Result<Reference> memmove(Reference dest, Reference src, std::uint32_t count);
  virtual Result<Reference> memset(Reference dest, std::int32_t c, std::uint32_t count);
  virtual std::uint16_t ByteOrder16(std::uint16_t value);
  virtual std::uint32_t ByteOrder32(std::uint32_t value);
  virtual std::uint64_t ByteOrder64(std::uint64_t value);
  virtual Result<Reference> strcat(Reference dest, Reference src);
  virtual Result<Reference> strchr(Reference string, std::int32_t c);
  virtual Result<int> strcmp(Reference string1, Reference string2);
  virtual Result<int> strcoll(Reference string1, Reference string2);
  virtual Result<Reference> strcpy(Reference dest, Reference src);
  virtual Result<std::uint32_t> strcspn(Reference string, Reference searchChars);
  virtual Result<std::uint32_t> strlen(Reference string);
  virtual Result<Reference> strncat(Reference dest, Reference src, std::uint32_t count);
  virtual Result<int> strncmp(Reference string1, Reference string2, std::uint32_t count);
  virtual Result<Reference> strncpy(Reference dest, Reference src, std::uint32_t count);
  virtual Result<Reference> strpbrk(Reference string, Reference searchChars);
  virtual Result<Reference> strrchr(Reference string, std::int32_t c);
  virtual Result<std::uint32_t> strspn(Reference string, Reference searchChars);
  virtual Result<Reference> strstr(Reference string, Reference searchChars);
  virtual Result<Reference> strtok(Reference string1, Reference string2);
  virtual Result<std::uint32_t> strxfrm(Reference dest, Reference src, std::uint32_t count);
  virtual ePlugInError patlba(std::uint64_t lba, std::uint32_t byteOffset, Reference buffer, std::uint32_t blocks,
                              std::uint32_t sectorSize);
  virtual ePlugInError pathex(std::uint64_t hexValue, Reference buffer, std::uint32_t blocks,
                              std::uint32_t sectorSize);
  virtual ePlugInError patrot(std::uint64_t hexValue, std::uint32_t bits, Reference buffer, std::uint32_t blocks,
                              std::uint32_t sectorSize);
  virtual ePlugInError patstr(Reference string, Reference buffer, std::uint32_t blocks, std::uint32_t sectorSize);
  virtual ePlugInError patrand(std::uint32_t seed, Reference buffer, std::uint32_t blocks,
                               std::uint32_t sectorSize);
  virtual ePlugInError patinc(std::uint8_t startValue, Reference buffer, std::uint32_t blocks,
                              std::uint32_t sectorSize);
  virtual ePlugInError fillhex(Reference buffer, std::uint64_t hexValue, std::uint32_t count);
  virtual ePlugInError fillrand(Reference buffer, std::uint32_t seed, std::uint32_t count);
  virtual ePlugInError fillinc(Reference buffer, std::uint8_t startValue, std::uint32_t bytes);
  virtual Result<std::uint32_t> len(Reference buffer);

  // memcpy's copy with an int result (0) in place of the pointer.
  Result<int> copy(Reference dest, Reference src, std::uint32_t count);
  // Formats the arguments after the format into DestString.
  ePlugInError sprintf(Reference dest, Reference format, Variadic arguments);
  Reference malloc(std::uint32_t size);
  ePlugInError free(Reference ptr);
  Result<int> atoi(Reference string);
  Result<int> axtoi(Reference string);
  Result<Reference> itoa(std::int32_t value, Reference string, std::int32_t radix);
  Result<double> atof(Reference string);
  Result<Reference> strlwr(Reference string);
  Result<Reference> strupr(Reference string);

  // Writes the hexadecimal digit pattern of `text` (an optional "0x" or "0X" first)
  // over exactly `bytes` bytes at `dest`, repeated and cut at the end; 0, or 14 for
  // a text that is not a hexadecimal digit string.
  ePlugInError fillHexPattern(std::string_view text, unsigned char* dest, std::uint64_t bytes);

  // The bytes a reference designates, as the value stack's checked pops see them.
  static Bytes bytesAt(const Reference& reference);

  // Blocks of the allocation list that are not freed.
  std::size_t blockCount() const { return blocks_.size(); }
  // Detached blocks and kept storage, both released by clear all.
  std::size_t retiredBlockCount() const { return retiredBlocks_.size(); }
  std::size_t keptStorageCount() const { return keptStorage_.size(); }

 private:
  struct Rows;

  // Storage of a block; kept after free because views may still borrow it.
  struct Storage {
    struct Release {
      void operator()(unsigned char* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<unsigned char, Release> bytes;  // from calloc
    std::uint32_t capacity = 0;
  };
  // A block made by malloc: its entry (type uint8, buffer, depth 1) and a buffer over
  // the storage. Both stay where they are for as long as references may name them.
  struct Block {
    std::unique_ptr<VariableEntry> entry;
    std::unique_ptr<VarBuffer<unsigned char>> variable;
    Storage storage;
  };

  // A compare view and the entry through which the handler receives it.
  struct CompareView {
    CompareView();
    // Views exactly `count` bytes at `data` (nothing for null).
    void point(unsigned char* data, std::uint32_t count);
    VarIndirect<unsigned char> view;
    VariableEntry entry;
  };

  // The text at a pointer argument: the characters up to its first zero byte, or 12
  // when the variable has no storage, names nothing or holds no zero byte from the
  // element on. With `nullCheck`, no storage also prints the null-pointer message.
  ePlugInError textAt(const Bytes& bytes, std::string_view& text, bool nullCheck);
  // The null-pointer message and 12 when the pointer has no storage.
  ePlugInError nullCheck(const Bytes& bytes);
  // A reference into the variable of `bytes` at the element holding byte `offset`.
  static Reference into(const Bytes& bytes, std::uint64_t offset);
  // The bytes for the pattern commands: `blocks` x `sectorSize` of them, else 12.
  ePlugInError patternBytes(const Reference& buffer, std::uint32_t blocks, std::uint32_t sectorSize,
                            std::span<unsigned char>& out);
  ePlugInError copyBytes(const Reference& dest, const Reference& src, std::uint32_t count, bool nullChecked,
                         Bytes& destBytes);
  Result<Reference> changeCase(const Reference& string, bool upper);
  bool continueOnError();
  void forgetTokeniser();
  void variableReleased(VarVariant* variable) override;

  void createVariables();

  LcgRandom random_;

  std::unique_ptr<VarValueCallback<unsigned int>> patseed_;
  std::unique_ptr<VarValue<unsigned int>> cmpoffset_;
  std::unique_ptr<VarValue<unsigned int>> cmprunlen_;
  std::unique_ptr<VarValue<unsigned int>> ctc_;
  std::unique_ptr<VarValue<unsigned int>> cec_;
  std::unique_ptr<VarValue<unsigned int>> pom_;

  CompareView compare1_;
  CompareView compare2_;

  // The string the current tokenisation runs over (the reference strtok was given
  // first) and where the next scan starts, in bytes from that element.
  // The variable behind strtokEntry_: when the script deletes it (a run-time
  // function's local at the end of its command, a clear all) the tokenisation ends.
  VariableEntry* strtokEntry_ = nullptr;
  VarVariant* strtokVariable_ = nullptr;
  std::uint32_t strtokIndex_ = 0;
  std::uint32_t strtokOffset_ = 0;

  std::vector<std::unique_ptr<Block>> blocks_;
  // Freed blocks: entries and buffers without storage, so references fail the
  // bounds check.
  std::vector<std::unique_ptr<Block>> retiredBlocks_;
  // Storage of freed blocks, reused by malloc.
  std::vector<Storage> keptStorage_;
};
