// Interfaces by which plug-ins and tool windows reach each other's services. An
// interface is named by a pair (interface id, version); asking an object for a pair
// gives the interface or null.
#pragma once

#include <cstdint>

class InterfaceBase {
 public:
  virtual InterfaceBase* queryInterface(std::uint32_t id, std::uint32_t version) = 0;
  virtual ~InterfaceBase() = default;

 protected:
  InterfaceBase() = default;
  InterfaceBase(const InterfaceBase&) = default;
  InterfaceBase& operator=(const InterfaceBase&) = default;
};

// Tags an interface with its pair. It answers its own pair itself and hands every
// other pair to its outer interface (the object's container), null without one.
template <std::uint32_t Id, std::uint32_t Version>
class InterfaceBaseTemplate : public InterfaceBase {
 public:
  static constexpr std::uint32_t kInterfaceId = Id;
  static constexpr std::uint32_t kInterfaceVersion = Version;

  InterfaceBase* queryInterface(std::uint32_t id, std::uint32_t version) override {
    if (id == Id && version == Version) return this;
    return outer_ != nullptr ? outer_->queryInterface(id, version) : nullptr;
  }

  InterfaceBase* getOuterInterface() const { return outer_; }
  void setOuterInterface(InterfaceBase* outer) { outer_ = outer; }

 protected:
  InterfaceBaseTemplate() = default;
  // A copy would answer for another object's container: tagged interfaces are
  // bound to the object that holds them.
  InterfaceBaseTemplate(const InterfaceBaseTemplate&) = delete;
  InterfaceBaseTemplate& operator=(const InterfaceBaseTemplate&) = delete;

 private:
  InterfaceBase* outer_ = nullptr;  // not owned
};
