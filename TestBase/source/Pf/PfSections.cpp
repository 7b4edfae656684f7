// The section readers of the parameter-file reader and the PFSections driver.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "OpenPVN/pvn_log.h"
#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/Buffer/log.h"
#include "TestBase/source/Pf/ParamFile.h"
#include "TestBase/source/Pf/PfSections.h"
#include "TestBase/source/chgdef/ChgDefHP_s.h"
#include "TestBase/source/inquiry/pagevector.h"
#include "TestBase/source/is_cust.h"
#include "TestBase/source/logpage/GetLogPageData.h"
#include "TestBase/source/vermin.h"
#include "engine/terminate_exception.h"

// Parses a parameter file from header to END. parseParameterFile first has readHeader check the
// marker and take the customer number, then walks PFSections row by row and calls the reader of
// each section whose keyword stands in the current line. The driver and the readers share one
// PfLine_s: a reader starts with its keyword in line and leaves there the line where the search
// for the next section begins. Results go into the one ParamFile_s, and the order of the table is
// the order of the file. A reader that returns false ends the parse.
ZKV_VERMIN_RECORD();

namespace ParamFile_n {

namespace {

// This and the three sizes below are those of the working buffers, passed to the hex readers as
// the capacity; a page with more bytes fails instead of being cut short.
constexpr ui32 kModePageCapacity = 65552;
constexpr ui32 kLogPageCapacity = 65552;
constexpr ui32 kVpdPageCapacity = 65536;
constexpr ui32 kDataAreaCapacity = 65504;
constexpr ui32 kMaxFieldBytes = 128;
constexpr const char* kMarker = "CREATED BY NEW Torvan -- DO NOT DELETE THIS LINE!";
constexpr const char* kCustomer = "CUSTOMER:";
constexpr const char* kConfigPrefix = "DP_VS1_VS2_VS3_";

// Compares the start of the line only, so "LOG_PAGE_" matches "LOG_PAGE_2F" and leaves the number
// for the reader. A keyword must begin in the first column.
bool startsWith(const PfLine_s& line, const char* name) { return std::strncmp(line.text, name, std::strlen(name)) == 0; }

// A failed read at end of file gets `report`; one that failed on a long line was
// reported by readLine.
template <typename Report>
bool atEnd(const PfLine_s& line, Report report) {
  if (!line.tooLong) report();
  return false;
}

CBufferAccessMem bytesOf(std::vector<ui8>& buffer, ui32 count) {
  return CBufferAccessMem(count, buffer.data(), ACCESS_READ_ONLY_e);
}

// Marks the line's text secret for the scope.
class SecretLines {
 public:
  // The flag sits on the line object, so logPosition masks whatever text is read into it until the
  // scope ends, early returns included. The destructor clears the flag instead of restoring it, so
  // an inner scope on the same line would end the masking early.
  explicit SecretLines(PfLine_s& line) : line_(line) { line_.secret = true; }
  ~SecretLines() { line_.secret = false; }
  SecretLines(const SecretLines&) = delete;
  SecretLines& operator=(const SecretLines&) = delete;

 private:
  PfLine_s& line_;
};

bool readModePages(std::FILE* file, PfLine_s& line, CModePages& pages, const char* name) {
  try {
    // Allocated once and reused for all pages; count restarts at 0 on each line, so older bytes
    // past it are not part of the page.
    std::vector<ui8> buffer(kModePageCapacity);
    if (!nextDataLine(file, line))
      return atEnd(line, [&] { fail("End of file looking for %s mode page data", name); });
    do {
      ui32 count = 0;
      if (!readHexLine(line, buffer.data(), kModePageCapacity, count)) {
        fail("Mode Page Buffer size exceeded");
        logPosition(line);
        return false;
      }
      const CModePage page(bytesOf(buffer, count));
      if (count != 0 && pages.find(page.pageCode(), page.spf() != 0 ? page.subPageCode() : 0) != nullptr) {
        fail("%s Mode Page defined more than once", name);
        logPosition(line);
        return false;
      }
      pages.add(page);
      // A page line must be followed by another line, and that line ends the section if it is
      // blank or starts with '*'. The skip line stays current, and the driver steps over it.
      if (!readLine(file, line))
        return atEnd(line, [&] { fail("Unexpected end of file reading %s mode pages", name); });
    } while (!isSkipLine(line));
    return true;
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error reading %s mode page", name);
    return false;
  }
}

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
  for (int i = 0; i < 2; ++i)
    if (!readLine(file, line))
      return atEnd(line, [&] {
        fail("Unexpected end of file reading Inquiry %s text", keyword);
        logPosition(line);
      });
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

// Appends the four parts in the fixed order of the file and adds no separators, so a part of the
// wrong length would shift all that follow. That is why the first three have exact lengths, 8 + 8
// + 16 = 32 bytes, and only the data area may vary.
bool readStandardInquiry(std::FILE* file, PfLine_s& line, const ParamFile_s& pf, std::vector<ui8>& data) {
  if (!expectKeyword(file, line, "HEADER") ||
      !readInquiryBytes(file, line, "HEADER", "Standard Inquiry Header", 8, data))
    return false;
  if (!expectKeyword(file, line, "VENDOR_ID") ||
      !readInquiryText(file, line, "VENDOR_ID", "Standard Inquiry Vendor ID", 8, data))
    return false;
  if (!expectKeyword(file, line, "PRODUCT_ID")) return false;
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
    // Only this return is the normal end; the breaks all lead to the trace below, though neither
    // way tells readInquiry of a failure.
    if (!startsWith(line, "VPD_PAGE_")) return;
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
    if (count != 0) pf.inquiryPages.emplace_back(bytesOf(buffer, count), VPD_YES_e);
  }
  testCodeTrace("readInquiry");
}

}  // namespace

bool readDefaultPages(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  return readModePages(file, line, pf.defaultPages, "DEFAULT");
}

bool readChangeablePages(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  return readModePages(file, line, pf.changeablePages, "CHANGEABLE");
}

// Replaces earlier inquiry pages, so a call that fails in the standard data leaves the list empty.
// That data is collected in a local vector and becomes a page only when all four parts are read.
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

// Expects line on the first LOG_PAGE_ keyword and takes the whole run of log pages. Each page
// needs a data line, a skip line to close its hex block, and then another data line, which is
// either the next LOG_PAGE_ or the keyword of the section that follows.
bool readLogPages(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  constexpr const char* kName = "ParamFile_n::readLogPages";
  constexpr const char* kPrefix = "LOG_PAGE_";
  try {
    pf.logPages = CLogPages();
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error");
    logp_notime("+++ Was trying to clear LogPages");
    testCodeTrace(kName);
    return false;
  }
  try {
    std::vector<ui8> buffer(kLogPageCapacity);
    for (;;) {
      // Taken before nextDataLine overwrites the keyword; LOG_PAGE_0D gives 0xD, which the
      // messages print as LOG_PAGE_D.
      const unsigned long code = std::strtoul(line.text + std::strlen(kPrefix), nullptr, 16);
      if (!nextDataLine(file, line))
        return atEnd(line, [&] { fail("Unexpected end of file reading %s%lX data", kPrefix, code); });
      ui32 count = 0;
      if (!readHexBlock(file, line, buffer.data(), kLogPageCapacity, count)) {
        if (!line.tooLong) logp_notime("+++ (Error encountered reading %s%lX bytes from file)", kPrefix, code);
        return false;
      }
      LogPage_s page;
      if (!GetLogPageData_n::GetLogPageData(bytesOf(buffer, count), page)) {
        testCodeTrace(kName);
        return false;
      }
      pf.logPages.add(page);
      if (!nextDataLine(file, line))
        return atEnd(line, [&] { fail("Unexpected end of file reading %s%lX data", kPrefix, code); });
      if (!startsWith(line, kPrefix)) return true;
    }
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error");
    testCodeTrace(kName);
    return false;
  }
}

namespace {

struct FieldSpec {
  ChgDefFieldType_e type;
  ui32 bytes;
};

// The fields of a configuration, in file order.
constexpr FieldSpec kConfigFields[] = {
    {CHGDEF_CAPACITY_e, 4},
    {CHGDEF_INQ_STD_PRODUCT_ID_e, 16},
    {CHGDEF_INQ_STD_BYTE56_e, 1},
    {CHGDEF_INQ_STD_IBM_FRU_e, 12},
    {CHGDEF_INQ_STD_EC_LEVEL_e, 10},
    {CHGDEF_INQ_STD_IBM_PN_e, 12},
    {CHGDEF_INQ_VPD3_LID_e, 4},
    {CHGDEF_INQ_VPDC7_CAP_e, 4},
    {CHGDEF_INQ_VPDC7_LED_e, 3},
    {CHGDEF_INQ_VPDC7_CCIN_e, 4},
    {CHGDEF_INQ_VPDC8_TOTAL_BLOCKS_e, 4},
    {CHGDEF_MP19_MIN_XFER_PER_e, 4},
    {CHGDEF_BLOCK_SIZE_e, 2},
};

// Reads one data line, demands exactly spec.bytes bytes and adds them to config as a field of
// spec.type. The first check keeps spec.bytes within buffer, since it is then passed to
// readHexLine as the capacity.
bool readField(std::FILE* file, PfLine_s& line, CChgDefConfig& config, const FieldSpec& spec) {
  const char* name = chgDefFieldName(spec.type);
  if (spec.bytes > kMaxFieldBytes) {
    fail("IBM Change Def Field \"%s\" larger than max", name);
    logp_notime("+++ Max   =%d", static_cast<int>(kMaxFieldBytes));
    logp_notime("+++ Actual=%d", static_cast<int>(spec.bytes));
    testCodeTrace("readField");
    return false;
  }
  if (!nextDataLine(file, line)) {
    atEnd(line, [] {
      fail("Error reading parameter file");
      logp_notime("+++ Unexpected EOF reading DP_VS1_VS2_VS3 section");
    });
    testCodeTrace("readField");
    return false;
  }
  ui8 buffer[kMaxFieldBytes];
  ui32 count = 0;
  if (!readHexLine(line, buffer, spec.bytes, count)) {
    logp_notime("+++ Was reading IBM Change Def DP_VS1_VS2_VS3 section");
    testCodeTrace("readField");
    return false;
  }
  if (count < spec.bytes) {
    fail("Not enough DP_VS1_VS2_VS3 hex bytes for field %s", name);
    testCodeTrace("readField");
    return false;
  }
  try {
    config.addField(CChgDefField(spec.type, CBufferAccessMem(count, buffer, ACCESS_READ_ONLY_e)));
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error adding IBM Change Def config field");
    testCodeTrace("readField");
    return false;
  } catch (const PVNIntern::terminate_exception&) {
    throw;
} catch (...) {
    fail("Error adding IBM Change Def config field");
    testCodeTrace("readField");
    return false;
  }
  return true;
}

// "DP_VS1_VS2_VS3_" and four hex numbers, each one character after the last.
ChgDefParms_s configParms(const PfLine_s& line) {
  ui8 values[4] = {};
  const char* p = line.text + std::strlen(kConfigPrefix);
  // For "DP_VS1_VS2_VS3_12_34_56_78", p starts at "12", each strtoul stops at the '_' and ++p
  // steps over it, which gives 0x12, 0x34, 0x56 and 0x78. At the terminator p stays put, so
  // missing numbers become 0 and the loop does not run past the text.
  for (ui8& value : values) {
    char* end = nullptr;
    value = static_cast<ui8>(std::strtoul(p, &end, 16));
    p = end;
    if (*p != '\0') ++p;
  }
  return ChgDefParms_s(values[0], values[1], values[2], values[3]);
}

bool readConfig(std::FILE* file, PfLine_s& line, ChgDefIBM_s& set) {
  try {
    set.configs.emplace_back(configParms(line));
  } catch (const std::bad_alloc&) {
    fail("Memory allocaiton error adding IBM Change Def config");
    testCodeTrace("readConfig");
    return false;
  } catch (const PVNIntern::terminate_exception&) {
    throw;
} catch (...) {
    fail("Error adding IBM Change Def config");
    testCodeTrace("readConfig");
    return false;
  }
  // The file names no fields; a line's place alone decides its type, so the order of kConfigFields
  // must match the file.
  for (const FieldSpec& spec : kConfigFields)
    if (!readField(file, line, set.configs.back(), spec)) return false;
  return true;
}

}  // namespace

// Starts from an empty ChgDefIBM_s, so that configurations of an earlier read do not mix with the
// new ones, then takes key, CDB bytes and configurations in that order.
bool readIBMChgDef(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  ChgDefIBM_s& set = pf.ibmChgDef;
  try {
    set = ChgDefIBM_s();
  } catch (const PVNIntern::terminate_exception&) {
    throw;
} catch (...) {
    fail("Error clearing ChgDefIBM_s");
    testCodeTrace("ParamFile_n::readIBMChgDef");
  }
  ui8 key[7];
  ui32 count = 0;
  {
    SecretLines secret(line);
    if (!nextDataLine(file, line))
      return atEnd(line, [] {
        fail("Unexpected EOF parsing IBM_CHG_DEF section");
        logp_notime("+++ Was looking for password / key");
      });
    // Lines join until a skip line: "01 02" followed by "03 04" gives a count of 4. Without a skip
    // line after the key, the CDB bytes would be taken as part of it.
    if (!readHexBlock(file, line, key, sizeof key, count)) {
      if (!line.tooLong) logp_notime("+++ Was reading IBM Change Def Password / Key");
      return false;
    }
    if (count < 3) {
      fail("IBM Change Def password must be at least 3 bytes in length");
      logPosition(line);
      return false;
    }
  }
  try {
    set.key = CChgDefField(count == 3 ? CHGDEF_KEY_e : CHGDEF_PASSWORD_e,
                           CBufferAccessMem(count, key, ACCESS_READ_ONLY_e));
  } catch (const std::bad_alloc&) {
    fail("Memory allocation error copying IBM Change Def password");
    return false;
  }
  ui8 cdb[2];
  count = 0;
  if (!nextDataLine(file, line))
    return atEnd(line, [] { fail("Unexpected EOF looking for IBM Change Def CDB bytes 3 and 4"); });
  if (!readHexBlock(file, line, cdb, sizeof cdb, count)) {
    if (!line.tooLong) logp_notime("+++ Was reading IBM Change Def CDB bytes 3 and 4");
    return false;
  }
  if (count != 2) {
    fail("Expected 2 bytes reading IBM Change Def CDB byts 3 and 4");
    logPosition(line);
    return false;
  }
  set.cdbByte3 = cdb[0];
  set.cdbByte4 = cdb[1];
  for (;;) {
    if (!nextDataLine(file, line))
      return atEnd(line, [] {
        fail("Error reading parameter file");
        logp_notime("+++ Unexpected EOF reading IBM Change Def section");
      });
    // readConfig consumes its thirteen field lines, so the next pass again looks at a keyword.
    // Configurations may be none or many, and a keyword other than these two fails.
    if (startsWith(line, kConfigPrefix)) {
      if (!readConfig(file, line, set)) return false;
    } else if (startsWith(line, "IBM_CHG_DEF_END")) {
      if (!readLine(file, line)) return atEnd(line, [] { fail("Error after %s", "IBM_CHG_DEF_END"); });
      return true;
    } else {
      fail("Unrecognized input reading parameter file");
      logPosition(line);
      return false;
    }
  }
}

bool readHPPassword(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  ui8 password[kHPPasswordSize];
  ui32 count = 0;
  {
    SecretLines secret(line);
    // Unlike in the IBM reader, there is no nextDataLine first: the keyword line goes through
    // readHexBlock, yields nothing because 'H' is no hex digit, and the password is read from the
    // following lines. A skip line straight after the keyword ends the block with count 0.
    if (!readHexBlock(file, line, password, kHPPasswordSize, count)) {
      if (!line.tooLong) logp_notime("+++ Was reading HP Change Def Password");
      return false;
    }
    if (count != kHPPasswordSize) {
      fail("HP Change Def password must be %u bytes in length", kHPPasswordSize);
      logPosition(line);
      return false;
    }
  }
  try {
    pf.hpPassword = CChgDefField(CHGDEF_PASSWORD_e, CBufferAccessMem(count, password, ACCESS_READ_ONLY_e));
  } catch (const std::bad_alloc&) {
    fail("Allocation error creating Change Def field");
    testCodeTrace("ParamFile_n::readHPPassword");
    return false;
  }
  return true;
}

// Takes the line directly after the keyword as the number, with no skipping of blank or '*' lines,
// then reads one line more so that the driver does not see the number as a section keyword.
bool readMaxCapacity(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  if (!readLine(file, line)) return atEnd(line, [] { fail("Unexpected end of file"); });
  pf.maxCapacity = static_cast<ui32>(std::strtoul(line.text, nullptr, 0));
  if (!readLine(file, line)) return atEnd(line, [] { fail("Unexpected end of file after end of section"); });
  return true;
}

// Adds pairs behind the alt.count already in pf until STOP; blockSize and capacity share an index,
// so they grow together. STOP with alt.count still 0 fails the section.
bool readAltCapacity(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  AltCapacity_s& alt = pf.altCapacity;
  for (;;) {
    if (!nextDataLine(file, line))
      return atEnd(line, [] { fail("Unexpected end of file looking for %s", "STOP"); });
    if (startsWith(line, "STOP")) break;
    // Checked before the store, so alt.count stays within both arrays; STOP after exactly
    // kMaxAltCapacities entries is accepted because it is tested first.
    if (alt.count == kMaxAltCapacities) {
      fail("Exceeded maximum Alt Capacity entries");
      logp_notime("+++ Additional Info: Maximum of (%d) Alternate Capacity entries supported.",
                  static_cast<int>(kMaxAltCapacities));
      return false;
    }
    char* p = nullptr;
    const unsigned long blockSize = std::strtoul(line.text, &p, 0);
    while (std::isspace(static_cast<unsigned char>(*p)) != 0) ++p;
    if (*p != '-') {
      fail("Failure parsing Alt Capacity in Parameter File");
      logp_notime("+++ Additional Info: Expected '-' between block size and capacity");
      return false;
    }
    alt.blockSize[alt.count] = static_cast<ui16>(blockSize);
    alt.capacity[alt.count] = static_cast<ui32>(std::strtoul(p + 1, nullptr, 0));
    ++alt.count;
    alt.present = true;
  }
  if (alt.count == 0) return false;
  if (!nextDataLine(file, line)) return atEnd(line, [] { fail("Unexpected end of file follows %s", "STOP"); });
  return true;
}

bool readConstants(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  if (!nextDataLine(file, line))
    return atEnd(line, [] { fail("Error looking for constants while reading parameter file"); });
  // The section has no end keyword: it ends at the first line without an '='. That line may be END
  // or blank and is left for the driver.
  while (const char* equals = std::strchr(line.text, '=')) {
    const char* name = line.text;
    while (std::isspace(static_cast<unsigned char>(*name)) != 0) ++name;
    if (std::strncmp(name, "err_rec_min", std::strlen("err_rec_min")) == 0) {
      pf.constants.errRecMin = static_cast<ui32>(std::strtoul(equals + 1, nullptr, 0));
      pf.constants.present = true;
    } else {
      logp_notime("Read unrecognized constant \"%s\"", line.text);
    }
    if (!readLine(file, line)) return atEnd(line, [] { fail("End of file encountered"); });
  }
  return true;
}

namespace {

// Reads nothing, so END may be the last line of the file and whatever follows it is ignored.
bool readEnd(std::FILE*, PfLine_s&, ParamFile_s&) { return true; }

}  // namespace

// Rows must keep the order of the sections in the file, since the driver never goes back. The flag
// marks a section that may be missing, and the row with the null reader ends the walk.
const PfSection_s PFSections[] = {
    {"DEFAULT", &readDefaultPages, false},
    {"CHANGEABLE", &readChangeablePages, false},
    {"INQUIRY", &readInquiry, false},
    {"LOG_PAGE_", &readLogPages, false},
    {"IBM_CHG_DEF_START", &readIBMChgDef, true},
    {"HP_CHG_DEF_PSWD", &readHPPassword, true},
    {"MAX_CAPACITY", &readMaxCapacity, false},
    {"ALT_CAPACITY", &readAltCapacity, true},
    {"CONSTANTS", &readConstants, false},
    {"END", &readEnd, false},
    {nullptr, nullptr, false},
};

// Looks for two '*' lines, the marker first and the customer line on a later one; the customer
// number is hex, so "CUSTOMER: 1A" gives 26. A data line or the end of the file before both are
// found ends the search and fails.
bool readHeader(std::FILE* file, PfLine_s& line, ParamFile_s& pf) {
  bool marked = false;
  while (readLine(file, line) && isSkipLine(line)) {
    if (line.text[0] != '*') continue;
    if (!marked) {
      marked = std::strstr(line.text, kMarker) != nullptr;
    } else if (const char* at = std::strstr(line.text, kCustomer)) {
      pf.customer = static_cast<ui16>(std::strtoul(at + std::strlen(kCustomer), nullptr, 16));
      // The customer line stays current; it begins with '*', so the driver steps over it.
      return true;
    }
  }
  return atEnd(line, [] { fail("Parameter file not created by New Torvan"); });
}

bool parseParameterFile(std::FILE* file, ParamFile_s& pf) {
  PfLine_s line;
  if (!readHeader(file, line, pf)) return false;
  for (const PfSection_s* row = PFSections; row->reader != nullptr; ++row) {
    if (row->name == nullptr) {
      fail("PROGRAM ERROR - PFSections array error");
      return false;
    }
    // Runs for each row, but reads only while the current line is blank or a '*' line, so a
    // keyword already found is not lost when optional rows are skipped.
    while (isSkipLine(line))
      if (!readLine(file, line))
        return atEnd(line, [] { fail("Unexpected end of file encountered"); });
    if (!startsWith(line, row->name)) {
      // The line is kept for the next row: with MAX_CAPACITY straight after the log pages, the two
      // optional Change Def rows are passed and the third row matches. A keyword out of order or
      // unknown fails at the next required row.
      if (row->optional) continue;
      fail("Did not find required section \"%s\"", row->name);
      return false;
    }
    if (!row->reader(file, line, pf)) {
      logp_notime("+++ Was processing section \"%s\"", row->name);
      return false;
    }
  }
  return true;
}

}  // namespace ParamFile_n
