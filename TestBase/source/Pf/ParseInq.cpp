// The INQUIRY section: the standard INQUIRY data and the VPD pages.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/Pf/PfSections.h"
#include "TestBase/source/inquiry/pagevector.h"
#include "TestBase/source/is_cust.h"
#include "TestBase/source/vermin.h"
#include "engine/terminate_exception.h"

// Builds pf.inquiryPages from the INQUIRY section. readInquiry gathers the standard data in one
// vector, where HEADER, VENDOR_ID, PRODUCT_ID and DATA_AREA must come in that order because each
// is appended to the last, and stores it as a VPD_NO_e page. readVpdPages then adds VPD_YES_e
// pages from the VPD_PAGE_ keywords, and the pages are sorted at the end. A reading error in the
// standard data fails the section, but one in the VPD pages only ends them, and readInquiry still
// returns true with the pages read before it.
ZKV_VERMIN_RECORD();

namespace ParamFile_n {

namespace {

constexpr ui32 kVpdPageCapacity = 65536;
constexpr ui32 kDataAreaCapacity = 65504;

// A hex block of exactly `expected` bytes on the next data line, for INQUIRY.
bool readInquiryBytes(std::FILE* file, PfLine_s& line, const char* keyword, const char* what, ui32 expected,
                      std::vector<ui8>& out) {
  std::vector<ui8> buffer(expected);
  ui32 count = 0;
  if (!nextDataLine(file, line))
    return atEnd(line, [&] {
      fail("Unexpected end of file reading Inquiry %s bytes", keyword);
      logPosition(line);
    });
  // Surplus bytes fail inside readHexBlock, since expected is its capacity; the check below is for
  // too few.
  if (!readHexBlock(file, line, buffer.data(), expected, count)) return false;
  if (count != expected) {
    fail("Incorrect number of %s bytes", what);
    logp_notime("+++ Expect 0x%lx bytes", static_cast<unsigned long>(expected));
    logp_notime("+++ Actual 0x%lx bytes", static_cast<unsigned long>(count));
    return false;
  }
  out.insert(out.end(), buffer.begin(), buffer.begin() + count);
  return true;
}

// The raw text two lines after the keyword line, of exactly `expected` characters.
bool readInquiryText(std::FILE* file, PfLine_s& line, const char* keyword, const char* what, ui32 expected,
                     std::vector<ui8>& out) {
  // The first pass drops the line after the keyword, whatever it holds, and the second leaves the
  // text in line. readLine is used so that a text of blanks is not skipped.
  for (int i = 0; i < 2; ++i)
    if (!readLine(file, line))
      return atEnd(line, [&] {
        fail("Unexpected end of file reading Inquiry %s text", keyword);
        logPosition(line);
      });
  // Blanks count, so a short text must be padded in the file: a four-letter vendor needs four
  // trailing spaces to reach 8.
  const ui32 length = static_cast<ui32>(std::strlen(line.text));
  if (length > expected) {
    fail("Text too long reading Inquiry %s text", keyword);
    logp_notime("+++ Buffer size=%lu", static_cast<unsigned long>(expected));
    logp_notime("+++ Text length=%lu", static_cast<unsigned long>(length));
    logPosition(line);
    return false;
  }
  if (length != expected) {
    fail("Incorrect number of %s bytes", what);
    logp_notime("+++ Expect 0x%lx bytes", static_cast<unsigned long>(expected));
    logp_notime("+++ Actual 0x%lx bytes", static_cast<unsigned long>(length));
    return false;
  }
  out.insert(out.end(), line.text, line.text + length);
  return true;
}

// The keyword on the next data line.
bool expectKeyword(std::FILE* file, PfLine_s& line, const char* keyword) {
  if (!nextDataLine(file, line)) return atEnd(line, [&] { fail("End of file looking for %s", keyword); });
  if (startsWith(line, keyword)) return true;
  fail("Unexpected input looking for %s", keyword);
  logPosition(line);
  return false;
}

// With data empty on entry, the header takes bytes 0 to 7, the vendor 8 to 15, the product 16 to
// 31, and the data area starts at 32.
bool readStandardInquiry(std::FILE* file, PfLine_s& line, const ParamFile_s& pf, std::vector<ui8>& data) {
  if (!expectKeyword(file, line, "HEADER") ||
      !readInquiryBytes(file, line, "HEADER", "Standard Inquiry Header", 8, data))
    return false;
  if (!expectKeyword(file, line, "VENDOR_ID") ||
      !readInquiryText(file, line, "VENDOR_ID", "Standard Inquiry Vendor ID", 8, data))
    return false;
  if (!expectKeyword(file, line, "PRODUCT_ID")) return false;
  // For customers that IsCustomerHPNed accepts, the product ID is written as 16 hex bytes; for the
  // others it is 16 characters of text.
  if (IsCustomerHPNed(pf.customer) ? !readInquiryBytes(file, line, "PRODUCT_ID", "Standard Inquiry Product ID", 16, data)
                            : !readInquiryText(file, line, "PRODUCT_ID", "Standard Inquiry Product ID", 16, data))
    return false;
  if (!expectKeyword(file, line, "DATA_AREA")) return false;
  std::vector<ui8> area(kDataAreaCapacity);
  ui32 count = 0;
  if (!nextDataLine(file, line))
    return atEnd(line, [&] {
      fail("Unexpected end of file reading Inquiry %s bytes", "DATA_AREA");
      logPosition(line);
    });
  if (!readHexBlock(file, line, area.data(), kDataAreaCapacity, count)) return false;
  data.insert(data.end(), area.begin(), area.begin() + count);
  return true;
}

// The VPD pages after the standard data; a failure is reported and ends them.
void readVpdPages(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  std::vector<ui8> buffer(kVpdPageCapacity);
  for (;;) {
    if (!nextDataLine(file, line)) {
      atEnd(line, [] { fail("Unexpected end of file reading inquiry VPD_PAGE's"); });
      break;
    }
    // The first other keyword is the normal end: it stays in line for the driver, and the trace
    // after the loop is skipped.
    if (!startsWith(line, "VPD_PAGE_")) return;
    // The page number is read as hex, so VPD_PAGE_83 gives 0x83; more than 0xFF would not fit the
    // ui8 compared below.
    const unsigned long code = std::strtoul(line.text + std::strlen("VPD_PAGE_"), nullptr, 16);
    if (code > 0xFF) {
      fail("Inquiry VPD page number 0x%lx too large", code);
      break;
    }
    if (findSamePage(pf.inquiryPages, VPD_YES_e, static_cast<ui8>(code)) != pf.inquiryPages.end()) {
      fail("Found duplicate Inquiry VPD page 0x%lx", code);
      break;
    }
    if (!nextDataLine(file, line)) {
      atEnd(line, [&] { fail("Unexpected end of file reading inquiry VPD_PAGE_%lX data", code); });
      break;
    }
    ui32 count = 0;
    if (!readHexBlock(file, line, buffer.data(), kVpdPageCapacity, count)) break;
    // A keyword with no hex bytes after it adds no page.
    if (count != 0) pf.inquiryPages.emplace_back(bytesOf(buffer, count), VPD_YES_e);
  }
  testCodeTrace("readInquiry");
}

}  // namespace

bool readInquiry(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  try {
    pf.inquiryPages.clear();
    std::vector<ui8> standard;
    if (!readStandardInquiry(file, line, pf, standard)) {
      testCodeTrace("readInquiry");
      return false;
    }
    pf.inquiryPages.emplace_back(bytesOf(standard, static_cast<ui32>(standard.size())), VPD_NO_e);
    readVpdPages(file, line, pf);
    // Pages that compare equal keep their file order.
    std::stable_sort(pf.inquiryPages.begin(), pf.inquiryPages.end());
    return true;
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error");
  } catch (const PVNIntern::terminate_exception&) {
    throw;  // the failure limit ends the test
  } catch (...) {
    fail("Caught unrecognized exception");
  }
  testCodeTrace("readInquiry");
  return false;
}

}  // namespace ParamFile_n
