/*
 * Serves random numbers from one twister and an array of five generators, through commands and
 * through callback variables that share the same state. Writing a variable leads to applyVariable,
 * which copies the new value into a generator; reading one leads to refreshVariable, which first
 * stores a fresh value in it. Some commands work on the generators directly, while the two setseed
 * commands go through their variables. The variables are created with the plug-in and change owner
 * during init, yet the methods keep reaching them afterwards.
 */
#include "PlugIns/Math/RandomPlugIn.h"

#include "PlugIns/framework/CommandTable.h"

using namespace CommandTable;

namespace {

// Commands with a parameter carry this documentation text.
constexpr const char* kInt32Only = "INT32ONLY";

// The five rows of generator N, whose first command has the id `first`.
template <std::size_t N>
consteval std::array<Row<RandomPlugIn>, 5> generatorRows(std::uint32_t first, const char* randName,
                                                         const char* seedName, const char* getSeedName,
                                                         const char* minName, const char* maxName) {
  // The five ids run on from the first: with 13, id 13 draws a number, 14 sets the seed, 15 reads
  // it, 16 sets the minimum and 17 the maximum.
  return {{
      command<&RandomPlugIn::generatorNext<N>>(randName, kTypeUInt32).id(first),
      command<&RandomPlugIn::generatorSeed<N>>(seedName, kTypeVoid, {val(kTypeInt32, "Seed", "0")})
          .id(first + 1)
          .doc(kInt32Only),
      command<&RandomPlugIn::generatorGetSeed<N>>(getSeedName, kTypeUInt32).id(first + 2),
      command<&RandomPlugIn::generatorSetMin<N>>(minName, kTypeVoid, {val(kTypeInt32, "bias", "0")})
          .id(first + 3)
          .doc(kInt32Only),
      command<&RandomPlugIn::generatorSetMax<N>>(maxName, kTypeVoid, {val(kTypeInt32, "max", "0")})
          .id(first + 4)
          .doc(kInt32Only),
  }};
}

// Each block uses five ids, so the starts step by five: 8 to 12, 13 to 17, 18 to 22 and 23 to 27.
// A sixth row per generator would make the blocks collide.
constexpr auto kGenerator1 = generatorRows<1>(8, "rand1", "seed1", "getseed1", "randmin1", "randmax1");
constexpr auto kGenerator2 = generatorRows<2>(13, "rand2", "seed2", "getseed2", "randmin2", "randmax2");
constexpr auto kGenerator3 = generatorRows<3>(18, "rand3", "seed3", "getseed3", "randmin3", "randmax3");
constexpr auto kGenerator4 = generatorRows<4>(23, "rand4", "seed4", "getseed4", "randmin4", "randmax4");

// A variable that init hands over to the variable map.
template <auto Member>
auto* handOver(RandomPlugIn& plugIn) {
  // Releasing empties only the owning pointer; the wrapper's raw pointer stays set, so methods can
  // still use the variable after the map has taken it over.
  return (plugIn.*Member).release();
}

// A refused variable access fails the command with 24, as any escaping variable error.
void check(eVariantErrors code) {
  if (code != VARIANT_NO_ERROR) throw code;
}

}  // namespace

// The commands and the seven variables, which init hands over to the variable map.
struct RandomPlugIn::Rows {
  // Hand-written rows with empty help texts; an id without a row (7 among them)
  // answers 10.
  static constexpr Style kRandomStyle{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED, .helpText2 = "", .documentation = ""};

  // The table sits in a nested struct because its variable rows name private members of the
  // plug-in, which code at namespace scope may not do.
  static constexpr auto kTable = table<RandomPlugIn>(kRandomStyle, {
      command<&RandomPlugIn::randomMT32>("randomMT32", kTypeInt32).id(2),
      command<&RandomPlugIn::random32>("random32", kTypeUInt32).id(3),
      command<&RandomPlugIn::randomMTd>("randomMTd", kTypeDouble).id(4),
      command<&RandomPlugIn::setseedMT32>("setseedMT32", kTypeVoid, {val(kTypeInt32, "Seed", "0")})
          .id(0)
          .doc(kInt32Only),
      command<&RandomPlugIn::setseed32>("setseed32", kTypeVoid, {val(kTypeInt32, "Seed", "0")}).id(1).doc(kInt32Only),
      command<&RandomPlugIn::getseedMT32>("getseedMT32", kTypeInt32).id(5),
      command<&RandomPlugIn::getseed32>("getseed32", kTypeUInt32).id(6),
      // clang-format off
      kGenerator1[0], kGenerator1[1], kGenerator1[2], kGenerator1[3], kGenerator1[4],
      kGenerator2[0], kGenerator2[1], kGenerator2[2], kGenerator2[3], kGenerator2[4],
      kGenerator3[0], kGenerator3[1], kGenerator3[2], kGenerator3[3], kGenerator3[4],
      kGenerator4[0], kGenerator4[1], kGenerator4[2], kGenerator4[3], kGenerator4[4],
      // clang-format on
      variable<&handOver<&RandomPlugIn::seedMT_>>("seed_MT", kTypeInt32).owned(),
      variable<&handOver<&RandomPlugIn::randomMT_>>("random_MT", kTypeInt32).owned(),
      variable<&handOver<&RandomPlugIn::randomDMT_>>("randomD_MT", kTypeDouble).owned(),
      variable<&handOver<&RandomPlugIn::seed_>>("seed", kTypeInt32).owned(),
      variable<&handOver<&RandomPlugIn::randomMin_>>("randomMin", kTypeInt32).owned(),
      variable<&handOver<&RandomPlugIn::randomMax_>>("randomMax", kTypeInt32).owned(),
      variable<&handOver<&RandomPlugIn::random_>>("random", kTypeInt32).owned(),
    });
};

RandomPlugIn::RandomPlugIn() : PlugInBase("Random", "", 1, 0) { twister_.seed(0); }

RandomPlugIn::~RandomPlugIn() = default;

bool RandomPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;
  // One variable answers for all seven, since they are handed over together. On a repeated init
  // they are already released, and a second handover would pass null pointers; the commands are
  // registered each time.
  if (seedMT_.isOwned()) CommandTable::registerVariables<Rows::kTable>(*this);  // not yet handed over
  CommandTable::registerCommands<Rows::kTable>(*this);
  return true;
}

ePlugInError RandomPlugIn::execute(const PlugInCallRecord& record) {
  return CommandTable::dispatch<Rows::kTable>(*this, record);
}

std::span<const GeneratedCommandTableEntry> RandomPlugIn::commandRows() {
  return CommandTable::kCommandRows<Rows::kTable>;
}

// The new value is read and the fresh one stored with the quiet accessors, which
// call back nobody.
void RandomPlugIn::applyVariable(std::int32_t cookie) {
  switch (cookie) {
    case kSeedMT: {
      int value = 0;
      // A refused read throws here, before the twister is reseeded, so its running sequence stays
      // as it was.
      check(seedMT_->quietGetInt(value, 0));
      twister_.seed(static_cast<std::uint32_t>(value));
      break;
    }
    case kSeed:
      // The seed goes straight into the default generator, the same field that refreshVariable and
      // random32 use.
      check(seed_->quietGetUInt(generators_[0].seed, 0));
      break;
    case kRandomMin: {
      unsigned int value = 0;
      // The default generator's bounds have no command in the table, unlike those of generators 1
      // to 4; this variable and randomMax set them.
      check(randomMin_->quietGetUInt(value, 0));
      generators_[0].setMin(value);
      break;
    }
    case kRandomMax: {
      unsigned int value = 0;
      check(randomMax_->quietGetUInt(value, 0));
      generators_[0].setMax(value);
      break;
    }
    default:
      break;
  }
}

// Reading a random variable uses up output: the number is drawn before it is stored, so it is
// spent even if the store is refused. Cookies without a case, such as kRandomMin, keep the value
// last stored.
void RandomPlugIn::refreshVariable(std::int32_t cookie) {
  switch (cookie) {
    case kRandomMT:
      check(randomMT_->quietSetUInt(twister_.nextUInt32(), 0));
      break;
    case kRandomDMT:
      check(randomDMT_->quietSetDouble(twister_.nextReal(), 0));
      break;
    case kSeed:
      check(seed_->quietSetUInt(generators_[0].seed, 0));
      break;
    case kRandom:
      check(random_->quietSetUInt(generators_[0].next(), 0));
      break;
    default:
      break;
  }
}

// Writing with setInt rather than a quiet setter is what seeds the twister: the write calls back
// into applyVariable, and the variable also keeps the seed for getseedMT32.
void RandomPlugIn::setseedMT32(int seed) { check(seedMT_->setInt(seed, 0)); }

void RandomPlugIn::setseed32(int seed) { check(seed_->setInt(seed, 0)); }

// Shares its sequence with randomMTd and the two twister variables, so a draw through one moves
// the others on. The cast keeps the bits: 4294967295 is returned as -1.
int RandomPlugIn::randomMT32() { return static_cast<int>(twister_.nextUInt32()); }

unsigned int RandomPlugIn::random32() { return generators_[0].next(); }

double RandomPlugIn::randomMTd() { return twister_.nextReal(); }

int RandomPlugIn::getseedMT32() {
  int value = 0;
  // The twister's seed is kept only in the variable, and refreshVariable has no case for it, so a
  // quiet read is enough.
  check(seedMT_->quietGetInt(value, 0));
  return value;
}

unsigned int RandomPlugIn::getseed32() {
  unsigned int value = 0;
  // The ordinary getter is used so that refreshVariable first copies in the default generator's
  // current seed field.
  check(seed_->getUInt(value, 0));
  return value;
}

template <std::size_t N>
unsigned int RandomPlugIn::generatorNext() {
  // N is the array index itself because element 0 is the default generator; std::get rejects an N
  // above 4 at compile time.
  return std::get<N>(generators_).next();
}

template <std::size_t N>
void RandomPlugIn::generatorSeed(int seed) {
  // Sets the field directly with no variable involved; a seed of -1 is stored as 4294967295.
  std::get<N>(generators_).seed = static_cast<std::uint32_t>(seed);
}

template <std::size_t N>
unsigned int RandomPlugIn::generatorGetSeed() {
  return std::get<N>(generators_).seed;
}

template <std::size_t N>
void RandomPlugIn::generatorSetMin(int bias) {
  std::get<N>(generators_).setMin(static_cast<std::uint32_t>(bias));
}

template <std::size_t N>
void RandomPlugIn::generatorSetMax(int max) {
  std::get<N>(generators_).setMax(static_cast<std::uint32_t>(max));
}
