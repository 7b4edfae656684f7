// The maps between result codes, row by row as the device framework's description
// gives them in numbers, and codes no row names.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "QyrDIF/CAtaNative.h"
#include "QyrDIF/CNativeBridge.h"
#include "QyrDIF/CScsiPassThrough.h"
#include "QyrDIF/CodeMaps.h"

using namespace QyrDIF;

namespace {

// One table row set per map. std::function lets differently declared maps share the list, as long
// as each can be called with one code and returns one.
struct MapCase {
  const char* map;
  std::function<std::uint32_t(std::uint32_t)> apply;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;  // from, to
};

TEST(CodeMaps, EveryRowOfEveryMap) {
  // The same source code can mean different things by map: transport code 5 becomes 3 for a device
  // open, 0 for the bridge and 37 for native ATA. Rows therefore can't be shared between maps.
  const MapCase maps[] = {
      // A node's open: every other transport code opens, but one that failed outright.
      {"device open", kDeviceOpenAnswers, {{3, 1}, {4, 2}, {5, 3}, {9, 7}, {15, 10}, {0, 0}, {8, 0}, {6, 0}, {99, 0}}},
      {"device close", kDeviceCloseAnswers, {{0, 0}, {6, 4}, {3, 10}, {15, 10}}},
      {"pass-through open and close", CScsiPassThrough::mapOpenClose,
       {{0, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {9, 7}, {8, 10}, {15, 10}, {1, 10}, {14, 10}}},
      {"transport to bridge", transportToBridgeCode,
       {{0, 0}, {5, 0}, {1, 12}, {2, 3}, {3, 4}, {4, 1}, {6, 2}, {7, 5}, {8, 9}, {9, 9}, {10, 9}, {11, 9},
        {12, 18}, {13, 15}, {14, 10}, {15, 19}, {99, 19}}},
      {"channel modes, bridge to device", kChannelModeAnswers,
       {{0, 0}, {1, 2}, {2, 4}, {3, 1}, {4, 1}, {5, 6}, {11, 6}, {15, 6}, {16, 6}, {17, 6}, {18, 6}, {6, 5},
        {7, 5}, {8, 5}, {10, 8}, {13, 8}, {9, 10}, {12, 10}, {14, 10}, {19, 10}}},
      {"native close, bridge to device", kNativeCloseAnswers, {{0, 0}, {2, 4}, {3, 10}, {19, 10}}},
      {"native ATA, transport to eAtaError", driverStatusToAtaError,
       {{0, 0}, {1, 10}, {2, 35}, {3, 36}, {4, 34}, {5, 37}, {6, 38}, {7, 2}, {8, 39}, {9, 39}, {10, 39},
        {11, 39}, {12, 40}, {13, 3}, {14, 19}, {15, 41}}},
      {"native ATA, bridge to eAtaError", kNativeAtaBridgeAnswers,
       {{1, 34}, {3, 35}, {5, 2}, {9, 39}, {10, 19}, {13, 19}, {12, 10}, {14, 8}, {15, 3}, {16, 4}, {17, 5},
        {2, 41}, {19, 41}}},
  };
  // The map's name and source code are printed on failure, since all rows run through this one
  // line.
  for (const MapCase& m : maps)
    for (const auto& [from, to] : m.rows) EXPECT_EQ(m.apply(from), to) << m.map << ": " << from;
}

// The submit answer depends on two inputs. With transport code 0 or 5 the status decides: 0 gives
// 0, while 2 or 8 gives 15.
TEST(CodeMaps, PassThroughSubmitAnswersByTransportCodeAndStatus) {
  struct Case {
    std::uint32_t transport;
    std::uint32_t status;
    std::uint32_t answer;
  };
  // Code 15 also depends on the status: 0xFF gives 14, but 2 gives 19. The unknown code 99 with
  // 0xFF answers like code 15.
  const Case cases[] = {
      {0, 0, 0},     {0, 2, 15},   {5, 0, 0},     {5, 8, 15},    {1, 0xFF, 20}, {2, 0, 2},    {4, 0, 18},
      {7, 0, 3},     {8, 0, 12},   {9, 0, 12},    {10, 0, 12},   {11, 0, 12},   {13, 0, 4},   {14, 0, 1},
      {3, 0xFF, 19}, {6, 0, 19},   {12, 0xFF, 19}, {15, 0xFF, 14}, {15, 2, 19},  {99, 0xFF, 14},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CScsiPassThrough::mapSubmit(c.transport, c.status), c.answer) << c.transport << " " << c.status;
}

}  // namespace
