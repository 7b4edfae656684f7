// Stand-in operations for tests of command dispatch: each records its name and the
// arguments it received (values by their bytes, views by their fields) and answers
// a result the test chose, or throws on request.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "PlugIns/framework/ePlugInError.h"
#include "engine/DataPtr.h"
#include "engine/VarVariant.h"
#include "engine/terminate_exception.h"

namespace stubs {

// One argument as the operation received it.
struct Argument {
  bool isView = false;
  std::size_t size = 0;        // sizeof the native type (of the element, for a view)
  std::uint64_t bits = 0;      // a value's bytes, zero-extended
  const void* data = nullptr;  // a view's fields
  std::uint32_t byteSize = 0;
  std::uint32_t byteCapacity = 0;
};

enum class Failure { kNone, kPlugInError, kVariantError, kOther, kTerminate };

class Recorder {
 public:
  template <class R, class... A>
  R call(const char* name, A&... arguments) {
    names.emplace_back(name);
    received.clear();
    (received.push_back(describe(arguments)), ...);
    switch (failure) {
      case Failure::kNone:
        break;
      case Failure::kPlugInError:
        throw plugInError;
      case Failure::kVariantError:
        throw VARIANT_BOUNDARY;
      case Failure::kOther:
        throw std::runtime_error("stub");
      case Failure::kTerminate:
        throw PVNIntern::terminate_exception();
    }
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_same_v<R, double>) {
      return resultDouble;
    } else if constexpr (std::is_same_v<R, bool>) {
      return (resultBits & 0xFFu) != 0;
    } else {
      R value;
      std::memcpy(&value, &resultBits, sizeof value);
      return value;
    }
  }

  std::vector<std::string> names;  // every call, oldest first
  std::vector<Argument> received;  // the last call's arguments, in declaration order
  std::uint32_t resets = 0;
  std::size_t variablesAtReset = 0;
  Failure failure = Failure::kNone;
  ePlugInError plugInError = PLUGIN_ILLEGAL_PARAMETER;
  std::uint64_t resultBits = ~std::uint64_t{0};  // low bytes give an integer result
  double resultDouble = -2.5;

 private:
  template <class T>
  static Argument describe(const CDataPtr<T>& view) {
    return Argument{true, sizeof(T), 0, view.data, view.byteSize, view.byteCapacity};
  }
  template <class T>
  static Argument describe(const T& value) {
    Argument a;
    a.size = sizeof(T);
    std::memcpy(&a.bits, &value, sizeof(T));
    return a;
  }
};

// Every stub is also a Recording, so a test can reach the recorder of any of them.
struct Recording {
  virtual ~Recording() = default;
  Recorder rec;
};

}  // namespace stubs
