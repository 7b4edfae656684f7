// The "TestBaseDList" plug-in: lists of physical drive locations (cylinder, head and
// a third value such as a sector or byte offset) that scripts build, read, change
// and sort by handle. The plug-in owns the lists, eight at most; a clear all deletes
// them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "PlugIns/framework/CommandTable.h"
#include "PlugIns/framework/HandleTable.h"
#include "PlugIns/framework/PlugInBase.h"

// One location. Entries order by cylinder, then head, then x, each unsigned.
struct CHXEntry {
  std::uint32_t cylinder = 0;
  std::uint8_t head = 0;
  std::uint32_t x = 0;

  friend bool operator<(const CHXEntry& a, const CHXEntry& b) {
    if (a.cylinder != b.cylinder) return a.cylinder < b.cylinder;
    if (a.head != b.head) return a.head < b.head;
    return a.x < b.x;
  }
};

class TestBaseDListPlugIn : public PlugInBase {
 public:
  static constexpr std::int32_t kSlots = 8;
  using DList = std::vector<CHXEntry>;

  TestBaseDListPlugIn();
  ~TestBaseDListPlugIn() override;

  ePlugInError execute(const PlugInCallRecord& record) override;
  void initCommands() override;
  std::uint32_t notify(std::uint32_t event) override;

  static std::span<const GeneratedCommandTableEntry> commandRows();

  ePlugInError DList_append(int dlist_handle, unsigned int cylinder, unsigned char head, unsigned int x);
  int DList_create();
  void DList_delete(int dlist_handle);
  CommandTable::Result<std::uint32_t> DList_elementCount(int dlist_handle);
  ePlugInError DList_getCHX(int dlist_handle, unsigned int index, CDataPtr<unsigned int>& cylinder,
                            CDataPtr<unsigned char>& head, CDataPtr<unsigned int>& x);
  ePlugInError DList_setCHX(int dlist_handle, unsigned int index, unsigned int cylinder, unsigned char head,
                            unsigned int x);
  ePlugInError DList_sort(int dlist_handle);

 private:
  struct Rows;
  // The list of a handle; null after reporting "<command>: Received invalid dlist handle".
  DList* list(int handle, const char* command);
  // Whether index is below the list's count; otherwise reports it with the count.
  static bool inRange(const DList& list, unsigned int index, const char* command);

  HandleTable<DList> lists_{kSlots};
};
