/*
 * Writes mode pages and whole sets of mode data to the log, each level handing its raw bytes to
 * logBuffer with its own indent.
 */
#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/modepage/ModeSenSel.h"
#include "TestBase/source/vermin.h"

ZKV_VERMIN_RECORD();

void logModePage(const CModePage& page, int indent, ui32 bytesPerLine) { logBuffer(page.data(), indent, bytesPerLine); }

void logModePages(const CModePages& pages, int indent) {
  // The huge line width asks for each page on a single line.
  for (const CModePage* page = pages.first(); page != nullptr; page = pages.next(*page))
    logModePage(*page, indent, 0xFFFFFFFF);
}

void logModeData(const ModeData_s& md, int indent, int extra) {
  logIndent(indent);
  logn("MODE DATA HEADER:");
  logBuffer(md.hdr.data(), indent + extra, 16);
  // Without a block descriptor its heading is left out too.
  if (md.blkdesc.size() != 0) {
    logIndent(indent);
    logn("BLOCK DESCRIPTOR:");
    logBuffer(md.blkdesc.data(), indent + extra, 16);
  }
  logIndent(indent);
  logn("MODE PAGES:");
  logModePages(md.pages, indent + extra);
}
