// The lab file's sections: each file holds the schema tables of its objects and the
// function that copies its checked objects into the model.
#pragma once

#include <string>

#include "sim/LabModel.h"
#include "sim/LabSchema.h"

namespace sim::lab {

// LabReader.cpp: the top level.
const Schema& labSchema();
LabModel fillLab(const json& lab);

// LabReaderTester.cpp: "tester_library".
const Schema& testerLibrarySchema();
LabTesterLibrary fillTesterLibrary(const json& library);

// LabReaderAdapters.cpp: adapters, their channels, volumes and adapter faults.
const Schema& adapterSchema();
// Notes the PCI locations the file gives, before any default is handed out.
void notePciLocations(const json& document, LabState& state);
LabAdapter fillAdapter(const json& adapter, std::uint32_t index);

// LabReaderDrives.cpp: drives.
const Schema& driveSchema();
// `keyPrefix`: the adapter's or channel's key; `position`: the drive's in its list.
LabDrive fillDrive(const json& drive, const std::string& keyPrefix, std::size_t position);

// LabReaderDrivePages.cpp: what a drive describes beyond its identity (pages,
// geometry, self test, SMART, the diagnostic engine, ...).
const Schema& logPageSchema();
const Schema& modePageSchema();
const Schema& defectsSchema();
const Schema& geometrySchema();
const Schema& firmwareSchema();
const Schema& selfTestSchema();
const Schema& smartSchema();
const Schema& vpdC3Schema();
const Schema& remanSchema();
const Schema& bmsSchema();
const Schema& irawSchema();
const Schema& diagnosticSchema();
const Schema& pprSchema();
LabGeometry fillGeometry(const json& geometry);
LabVpdC3 fillVpdC3(const json& page, const std::string& product);
// The engine with its defaults: those that depend on the drive come from `drive`.
LabDiagnostic fillDiagnostic(const json& diagnostic, const LabDrive& drive);
// The model of what the drive rows above describe.
LabSmart fillSmart(const json& smart);
LabSelfTest fillSelfTest(const json& selfTest);
// A scsi drive's pages, defects, format and download keys.
void fillScsiPages(const json& drive, LabDrive& out);

// LabReaderFaults.cpp: a drive's faults.
const Schema& faultSchema();
LabFault fillFault(const json& fault);

// LabReaderInstruments.cpp: "instruments".
const Schema& instrumentsSchema();
void fillInstruments(const json& instruments, LabModel& lab);
// A check for "drive_serial" values: notes the serial for the check at the end.
void nameDriveSerial(Here& here, const std::string& pointer, json& value);
// The end of the file: every serial named belongs to exactly one drive.
void checkDriveSerials(Here& here);

}  // namespace sim::lab
