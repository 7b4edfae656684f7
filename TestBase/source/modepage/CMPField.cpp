/*
 * Wraps a pointer to a field table row and reads the field's attributes through it. The
 * constructors put the undefined-field row in place of null, so a null row marks an improperly
 * constructed object, which most accessors report before giving a substitute value. Copies share
 * the same row.
 */
#include "TestBase/source/modepage/CMPField.h"

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/bufman.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

namespace {

void improper(const char* name) { fail("%s: Improperly constructed object", name); }

}  // namespace

CMPField::CMPField() : row_(&kMPUndefinedField) {}

CMPField::CMPField(const mpField_s* row) : row_(row != nullptr ? row : &kMPUndefinedField) {}

// A source without a row is reported, and the new object still gets a usable one.
CMPField::CMPField(const CMPField& fld) : row_(fld.row_) {
  if (row_ == nullptr) {
    row_ = &kMPUndefinedField;
    fail("%s: Assignment to improperly constructed object", "CMPField::CMPField(CMPField const &fld)");
  }
}

CMPField& CMPField::operator=(const CMPField& fld) {
  if (this == &fld) return *this;
  // Here a source without a row leaves the target's own row in place.
  if (fld.row_ == nullptr) {
    fail("%s: Assignment to improperly constructed object", "CMPField::operator=(CMPField const &fld)");
    return *this;
  }
  row_ = fld.row_;
  return *this;
}

// The row belongs to its table, so nothing is freed.
CMPField::~CMPField() { row_ = nullptr; }

mpFieldCode_e CMPField::code() const {
  if (row_ == nullptr) {
    improper("CMPField::code(void)");
    return MP_EOT_e;
  }
  return row_->code;
}

const char* CMPField::name(const char* defaultName) const {
  if (row_ == nullptr) {
    improper("CMPField::name(void)");
    return defaultName;
  }
  // A missing label is normal and goes unreported, unlike a missing row.
  return row_->label != nullptr ? row_->label : defaultName;
}

ui8 CMPField::page() const {
  if (row_ == nullptr) {
    improper("CMPField::page(void)");
    // FFh stands in for the page, since 0 could be mistaken for a page code.
    return 0xFF;
  }
  return row_->page;
}

ui8 CMPField::subPage() const {
  if (row_ == nullptr) {
    improper("CMPField::subPage(void)");
    return 0xFF;
  }
  return row_->subpage;
}

ui32 CMPField::sizeInBits() const {
  if (row_ == nullptr) {
    improper("CMPField::sizeInBits(void)");
    return 0;
  }
  return row_->bits;
}

// Gives a row without a report even when there is none, so callers may dereference the result
// unchecked.
const mpField_s* CMPField::fieldPtr() const { return row_ != nullptr ? row_ : &kMPUndefinedField; }

ui32 lastBEByteOffset(const CMPField& fld) {
  const mpField_s* row = fld.fieldPtr();
  // The row's byte, top bit and width go to the overload that does the arithmetic.
  return lastBEByteOffset(row->byte, static_cast<int>(row->msb), static_cast<int>(row->bits));
}
