// What the Serial plug-in's commands do without a port object (its creation failed
// at initialisation); the commands with a port run end to end in tests/serial/.
#include <gtest/gtest.h>

#include <array>

#include "PlugIns/instruments/SerialPlugIn.h"

namespace {

TEST(SerialPlugIn, WithoutAPortSettersAndDataCommandsAnswerOneAndGettersMinusOne) {
  SerialPlugIn plugIn;  // never initialised: no port object
  std::array<unsigned char, 8> bytes{};
  CDataPtr<unsigned char> buffer;
  buffer.data = bytes.data();
  buffer.byteSize = buffer.byteCapacity = bytes.size();
  EXPECT_EQ(plugIn.OpenSerial(1), 1);
  EXPECT_EQ(plugIn.CloseSerial(), 1);
  EXPECT_EQ(plugIn.SendData(buffer, 8), 1);
  EXPECT_EQ(plugIn.ReceiveData(buffer, 8, 10), 1);
  EXPECT_EQ(plugIn.SetBaud(9600), 1);
  EXPECT_EQ(plugIn.SetXonChar('\x11'), 1);
  EXPECT_EQ(plugIn.GetBaud(), -1);
  EXPECT_EQ(plugIn.GetQSize(), -1);
  EXPECT_EQ(plugIn.GetXonChar(), -1);
  // The size is checked against the buffer first, port or not.
  EXPECT_THROW(plugIn.SendData(buffer, 9), ePlugInError);
  EXPECT_THROW(plugIn.ReceiveData(buffer, 9, 10), ePlugInError);
}

}  // namespace
