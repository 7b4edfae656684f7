/*
 * Lets scripts ask whether a customer id belongs to a given customer, and supplies the constants
 * for those questions together with log listings of them. initTypes registers the three constant
 * tables and initCommands the command rows; execute then dispatches calls through the same rows.
 * The plain predicates share the template method is, while IsCustomerHitachi takes a second
 * argument that pushOmitted fills in when the script leaves it out. The TellMe commands read the
 * same constant arrays that initTypes registers, so listing and constants stay in step.
 */
#include "PlugIns/TestBasePlugIn/TestBaseIsCustPlugIn.h"

#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "PlugIns/TestBasePlugIn/TestBaseStyle.h"
#include "engine/VirtualMachineStack.h"
#include "TestBase/source/is_cust.h"

using namespace CommandTable;
using TestBaseStyle::named;

struct TestBaseIsCustPlugIn::Rows {
  using P = TestBaseIsCustPlugIn;
  // Builds the customer_id parameter that the predicate rows have in common, so its type and name
  // are written once.
  static constexpr auto customer = [] { return val(kTypeUInt16, "customer_id"); };
  // Each plain predicate is a template argument of is, so a further one needs a row here and no
  // new method. For IsCustomerHitachi, required(1) makes customer_config optional.
  static constexpr auto kTable = table<P>(TestBaseStyle::kTable, {
      named(command<&P::is<&IsCustomerDG>>("IsCustomerDG", kTypeUInt16, {customer()}).id(0)),
      named(command<&P::is<&IsCustomerIBM>>("IsCustomerIBM", kTypeUInt16, {customer()}).id(1)),
      named(command<&P::is<&IsCustomerEMC>>("IsCustomerEMC", kTypeUInt16, {customer()}).id(2)),
      named(command<&P::is<&IsCustomerNetApp>>("IsCustomerNetApp", kTypeUInt16, {customer()}).id(3)),
      named(command<&P::is<&IsCustomerHP>>("IsCustomerHP", kTypeUInt16, {customer()}).id(4)),
      named(command<&P::is<&IsCustomerCompaq>>("IsCustomerCompaq", kTypeUInt16, {customer()}).id(5)),
      named(command<&P::is<&IsCustomerEMCSym>>("IsCustomerEMCSym", kTypeUInt16, {customer()}).id(6)),
      named(command<&P::is<&IsCustomerSun>>("IsCustomerSun", kTypeUInt16, {customer()}).id(7)),
      named(command<&P::is<&IsCustomerCpqUniversal>>("IsCustomerCpqUniversal", kTypeUInt16, {customer()}).id(8)),
      named(command<&P::IsCustomerHitachi>("IsCustomerHitachi", kTypeUInt16,
                                          {customer(), val(kTypeUInt16, "customer_config", "ALL_HITACHI")})
                .required(1)
                .id(9)),
      named(command<&P::is<&IsCustomerHPUniversalFC>>("IsCustomerHPUniversalFC", kTypeUInt16, {customer()}).id(10)),
      named(command<&P::is<&IsCustomerYUB>>("IsCustomerYUB", kTypeUInt16, {customer()}).id(11)),
      named(command<&P::is<&IsCustomerEMCCommon>>("IsCustomerEMCCommon", kTypeUInt16, {customer()}).id(12)),
      named(command<&P::TellMeCustomers>("TellMeCustomers", kTypeUInt16, {}).id(13)),
      named(command<&P::TellMeHitachiConfigs>("TellMeHitachiConfigs", kTypeUInt16, {}).id(14)),
      named(command<&P::TellMeCodeBases>("TellMeCodeBases", kTypeUInt16, {}).id(15)),
  });
  // Twelve plain predicates, IsCustomerHitachi and three listings; the count must change along
  // with the rows.
  static_assert(kTable.rows.size() == 16);
};

namespace {

// The names are literals, so their views end in a NUL.
template <std::size_t N>
std::vector<ConstantTableEntry> constantRows(const std::array<NamedValue, N>& values) {
  std::vector<ConstantTableEntry> rows;
  // The row keeps a bare pointer to the name, with no length, which is why the terminating NUL
  // matters.
  for (const NamedValue& v : values) rows.push_back({v.name.data(), v.value});
  return rows;
}

}  // namespace

TestBaseIsCustPlugIn::TestBaseIsCustPlugIn() : PlugInBase("TestBaseIsCust", "", 0, 0) {}

TestBaseIsCustPlugIn::~TestBaseIsCustPlugIn() = default;

ePlugInError TestBaseIsCustPlugIn::execute(const PlugInCallRecord& record) {
  return dispatch<Rows::kTable>(*this, record);
}

void TestBaseIsCustPlugIn::initTypes(PlugInMediator*) {
  // The Hitachi configurations, the customers, then the codebases.
  const auto hitachi = constantRows(kHitachiConfigs);
  // The row vectors are locals and end with this function; the names they point to are literals
  // and stay valid.
  const auto customers = constantRows(kCustomerConstants);
  const auto codebases = constantRows(kCodebaseConstants);
  registerConstants2(hitachi.data(), static_cast<std::uint32_t>(hitachi.size()));
  registerConstants2(customers.data(), static_cast<std::uint32_t>(customers.size()));
  registerConstants2(codebases.data(), static_cast<std::uint32_t>(codebases.size()));
}

void TestBaseIsCustPlugIn::pushOmitted(const CommandTable::Parameter&, VirtualMachineStack& stack) {
  // The parameter is not looked at, which works because customer_config is the one optional
  // parameter in the table. A second one with another default would have to be told apart here.
  stack.push32(ALL_HITACHI);
}

void TestBaseIsCustPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

std::span<const GeneratedCommandTableEntry> TestBaseIsCustPlugIn::commandRows() {
  return kCommandRows<Rows::kTable>;
}

template <bool (*Predicate)(std::uint16_t)>
TestBaseIsCustPlugIn::u16 TestBaseIsCustPlugIn::is(u16 customer_id) {
  // Predicate is fixed at compile time by the row, so the call needs no lookup by name or id.
  return runLibraryCall([&] { return Predicate(customer_id) ? u16{1} : u16{0}; });
}

TestBaseIsCustPlugIn::u16 TestBaseIsCustPlugIn::IsCustomerHitachi(u16 customer_id, u16 customer_config) {
  return runLibraryCall([&] { return isCustomerHitachi(customer_id, customer_config) ? u16{1} : u16{0}; });
}

TestBaseIsCustPlugIn::u16 TestBaseIsCustPlugIn::TellMeCustomers() {
  runLibraryCall([] {
    logp_notime("%s", "CUSTOMERS=");
    // count is the width of the current line so far; it starts at 10, the length of "CUSTOMERS=".
    std::size_t count = 10;
    // Starts at 1, so the first entry of the array is registered as a constant but not listed.
    for (std::size_t i = 1; i < kCustomerConstants.size(); ++i) {
      const std::string name(kCustomerConstants[i].name);
      const bool last = i + 1 == kCustomerConstants.size();
      // Decides whether the name still fits on the line. With count at 70, an 8-letter name that
      // is not the last gives 8 + 70 + 1 = 79, which is over 78, so it opens a new line; after its
      // comma count is 0 + 1 + 8 = 9.
      if (name.size() + count + 1 + (last ? 1 : 0) > 78) {
        logp_notime("%s", name.c_str());
        count = 0;
      } else {
        // The separating space is written and counted here alone; a name that opens a line has
        // none.
        logn(" %s", name.c_str());
        ++count;
      }
      if (!last) {
        logn(",");
        ++count;
      }
      count += name.size();
    }
  });
  return 0;
}

TestBaseIsCustPlugIn::u16 TestBaseIsCustPlugIn::TellMeHitachiConfigs() {
  runLibraryCall([] {
    logp_notime("%s config constants", "IsCustomerHitachi");
    // The copy into a std::string provides the terminated text that %s needs from a string view.
    for (const NamedValue& config : kHitachiConfigs) logp_notime("    %s", std::string(config.name).c_str());
  });
  return 0;
}

TestBaseIsCustPlugIn::u16 TestBaseIsCustPlugIn::TellMeCodeBases() {
  runLibraryCall([] {
    logp_notime("Code Base Constants");
    // Names are right-aligned to 16 characters so the equal signs line up; a longer name is not
    // cut. The cast makes the value match %lu.
    for (const NamedValue& codebase : kCodebaseConstants)
      logp_notime("    %16s=%lu", std::string(codebase.name).c_str(), static_cast<unsigned long>(codebase.value));
  });
  return 0;
}
