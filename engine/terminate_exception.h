// The test library's request to end the running test. It carries no data and is
// deliberately not a std::exception: the virtual machine and the callback paths let
// it pass unchanged, so that the plug-in command that started the test can catch it.
#pragma once

namespace PVNIntern {

class terminate_exception {
 public:
  terminate_exception() = default;
};

}  // namespace PVNIntern
