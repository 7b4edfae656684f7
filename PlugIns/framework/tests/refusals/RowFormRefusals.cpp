// Rows the one registration form cannot carry: compiled once per case by the
// framework's tests, each expecting its own refusal in the compiler's output. The
// case without a fault must compile.
#include <cstdint>

#include "PlugIns/framework/CommandTable.h"
#include "engine/VarBuffer.h"
#include "engine/VarValue.h"

using namespace CommandTable;

// One operation, one single-value member and one buffer give the command and variable rows members
// to name. take has no body, because the rows use only its address and signature. The missing
// pushOmitted is what the REQUIRED_WITHOUT_PUSH_OMITTED case depends on.
class Plug : public PlugInBase {
 public:
  Plug() : PlugInBase("Plug", "", 1, 0) {}
  ePlugInError take(std::uint32_t count, std::uint32_t mode);
  VarValue<unsigned int> count_;
  VarBuffer<unsigned char> bytes_;
};

// Adds pushOmitted, so a row of this class may use required() to let a call leave out trailing
// parameters.
class Completing : public Plug {
 public:
  ePlugInError takeToo(std::uint32_t count, std::uint32_t mode);
  void pushOmitted(const Parameter& omitted, VirtualMachineStack& stack);
};

// One past the largest 32-bit value; kTooWide - 1 is 0xFFFFFFFF and still fits.
constexpr std::uint64_t kTooWide = 0x100000000ull;

// One branch is compiled. The two macros of the second block are not tested here, so those cases
// get the rows without a fault and can be refused only for the line they mean to test.
constexpr auto kRows = table<Plug>(Style{}, {
#if defined(REQUIRED_ON_A_VARIABLE)
    variable<&Plug::count_>("count", kTypeUInt32).required(0),
#elif defined(REQUIRED_BEYOND_THE_PARAMETERS)
    command<&Plug::take>("take", kTypeVoid, {val(kTypeUInt32, "count"), val(kTypeUInt32, "mode")}).required(3),
#elif defined(REQUIRED_WITHOUT_PUSH_OMITTED)
    command<&Plug::take>("take", kTypeVoid, {val(kTypeUInt32, "count"), val(kTypeUInt32, "mode", "1")}).required(1),
#elif defined(HELP_ON_A_VARIABLE)
    variable<&Plug::count_>("count", kTypeUInt32).help("counts"),
#elif defined(TAG_ON_A_PROTOTYPE)
    handler("EHplug").help("").tag(1),
#elif defined(TWO_VARIABLES_OF_ONE_ID)
    variable<&Plug::count_>("count", kTypeUInt32).id(3),
    variable<&Plug::bytes_>("bytes", kTypeUInt8, kKindBuffer).id(3),
#elif defined(VARIABLE_TYPE_WIDER_THAN_ITS_STORAGE)
    variable<&Plug::count_>("count", kTypeUInt64),
#elif defined(BUFFER_DECLARED_AS_A_VALUE)
    variable<&Plug::bytes_>("bytes", kTypeUInt8),
#elif defined(PARAMETER_TYPE_DIFFERS_FROM_THE_OPERATION)
    command<&Plug::take>("take", kTypeVoid, {val(kTypeDouble, "count"), val(kTypeUInt32, "mode")}),
#else
    command<&Plug::take>("take", kTypeVoid, {val(kTypeUInt32, "count"), val(kTypeUInt32, "mode")}).id(2),
    handler("EHplug", {val(kTypeUInt32, "count")}).help("called on a failure"),
    variable<&Plug::count_>("count", kTypeUInt32), variable<&Plug::bytes_>("bytes", kTypeUInt8, kKindBuffer),
#endif
});

#if defined(ID_ON_A_PROTOTYPE)
constexpr auto kPrototype = handler("EHplug").id(1);
#elif defined(CONSTANT_BEYOND_32_BITS)
constexpr ConstantTableEntry kConstants[] = {ZKV_CONSTANTS(kTooWide)};
#else
// required(1) makes count compulsory and lets a call omit mode, the parameter with a default.
constexpr auto kCompleted = table<Completing>(Style{}, {
    command<&Completing::takeToo>("take", kTypeVoid, {val(kTypeUInt32, "count"), val(kTypeUInt32, "mode", "1")})
        .required(1),
});
constexpr ConstantTableEntry kConstants[] = {ZKV_CONSTANTS(kTooWide - 1)};
static_assert(kConstants[0].value == 0xFFFFFFFFu);
#endif
