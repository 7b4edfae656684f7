// The "Random" plug-in: a Mersenne Twister and five linear congruential generators
// (the default one and generators 1 to 4) with settable seeds and bounds, reached
// through commands and through seven callback variables. The generators start when
// the plug-in is built (the twister from seed 0, each LcgRandom with minimum 0, the
// whole 32-bit range and seed 0) and keep their state until a seed is set again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "PlugIns/framework/PlugInBase.h"
#include "engine/Random.h"
#include "PlugIns/framework/VarCallback.h"

class RandomPlugIn : public PlugInBase {
 public:
  // Ids of the variables, which are also their cookies.
  enum VariableId : std::int32_t {
    kSeedMT = 0,     // "seed_MT": a write seeds the twister
    kRandomMT = 1,   // "random_MT": a read takes the twister's next output
    kRandomDMT = 2,  // "randomD_MT": a read takes the twister's next real
    kSeed = 3,       // "seed": the default generator's seed, both ways
    kRandomMin = 4,  // "randomMin": a write sets the default generator's minimum
    kRandomMax = 5,  // "randomMax": a write sets the default generator's maximum
    kRandom = 6,     // "random": a read takes the default generator's next value
  };
  static constexpr std::size_t kVariableCount = 7;

  RandomPlugIn();
  ~RandomPlugIn() override;

  // Registers the seven variables, then the command table.
  bool init(const PlugInInitRecord& record) override;
  // Runs the command with the record's id; an id without a command answers 10.
  ePlugInError execute(const PlugInCallRecord& record) override;
  void applyVariable(std::int32_t cookie) override;
  void refreshVariable(std::int32_t cookie) override;

  // The command rows in table order.
  static std::span<const GeneratedCommandTableEntry> commandRows();

  // Command operations. Seeds and bounds arrive as int32 and are used as their
  // unsigned 32-bit patterns.
  void setseedMT32(int seed);
  void setseed32(int seed);
  int randomMT32();
  unsigned int random32();
  double randomMTd();
  int getseedMT32();
  unsigned int getseed32();
  // rand<N>, seed<N>, getseed<N>, randmin<N>, randmax<N> on generator N (1 to 4).
  template <std::size_t N>
  unsigned int generatorNext();
  template <std::size_t N>
  void generatorSeed(int seed);
  template <std::size_t N>
  unsigned int generatorGetSeed();
  template <std::size_t N>
  void generatorSetMin(int bias);
  template <std::size_t N>
  void generatorSetMax(int max);

 private:
  // A callback variable of this plug-in. Owned here until init hands it to the
  // variable map, which deletes it with the plug-in; the pointer stays valid.
  template <class T>
  class Callback {
   public:
    Callback(RandomPlugIn* owner, VariableId id)
        : owned_(std::make_unique<VarValueCallback<T>>(owner, id)), variable_(owned_.get()) {}
    VarValueCallback<T>* operator->() const { return variable_; }
    VarValueCallback<T>* release() { return owned_.release(); }
    bool isOwned() const { return owned_ != nullptr; }

   private:
    std::unique_ptr<VarValueCallback<T>> owned_;
    VarValueCallback<T>* variable_;
  };

  struct Rows;

  MersenneTwister twister_;
  std::array<LcgRandom, 5> generators_{};  // [0] the default generator, [1..4] generators 1 to 4
  Callback<int> seedMT_{this, kSeedMT};
  Callback<unsigned int> randomMT_{this, kRandomMT};
  Callback<double> randomDMT_{this, kRandomDMT};
  Callback<unsigned int> seed_{this, kSeed};
  Callback<unsigned int> randomMin_{this, kRandomMin};
  Callback<unsigned int> randomMax_{this, kRandomMax};
  Callback<unsigned int> random_{this, kRandom};
};
