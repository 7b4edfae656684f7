// Fills a meta store with the fields of the drive under test: the common fields,
// those its vendor VPD page C3h announces, and its customer family's.
#pragma once

#include "TestBase/source/modepage/CMPMetaStore.h"

bool CreateMPMetaStore(CMPMetaStore& meta);

bool AddMPFields(const mpField_s fields[], CMPMetaStore& meta);
bool FindAndAddField(mpFieldCode_e code, const mpField_s fields[], CMPMetaStore& meta);
bool AddC3DependentMPFields(CMPMetaStore& meta);
bool AddCustomerSpecificFields(CMPMetaStore& meta);
