// Views of script buffer arguments: {data, byte size, byte capacity}. A view points
// into a script variable's storage and never owns it.
#pragma once

#include <cstdint>
#include <span>

struct _tDataPtr {
  void* data = nullptr;            // first byte of the viewed storage
  std::uint32_t byteSize = 0;      // bytes, not elements
  std::uint32_t byteCapacity = 0;  // bytes, not elements
};

// Typed view: the storage is read as T elements. Destroying a view frees nothing.
template <class T>
class CDataPtr : public _tDataPtr {
 public:
  CDataPtr() = default;
  CDataPtr(const CDataPtr&) = default;
  CDataPtr& operator=(const CDataPtr&) = default;
  virtual ~CDataPtr() = default;

  T* ptr() const { return static_cast<T*>(data); }
  // Whole elements within the byte size.
  std::uint32_t count() const { return byteSize / static_cast<std::uint32_t>(sizeof(T)); }
  std::span<T> elements() const { return data ? std::span<T>(ptr(), count()) : std::span<T>(); }
};
