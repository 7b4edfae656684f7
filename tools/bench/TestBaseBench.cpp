// TestBase against peers measured in the same run:
//   - compareBuffer of two equal 1 MiB memory accessors against memcmp of the same
//     bytes: at least half of memcmp's rate;
//   - LOG SENSE data parsed into a page: a page of 16,000 parameters in ascending
//     code order within 2.5 times one of 8,000 (the parsing is linear);
//   - a MODE SENSE reply parsed into mode data: 400 pages within 2.5 times 200;
//   - a parameter file read: one of 8,000 default and changeable mode pages within
//     2.5 times one of 4,000 (reading is linear).
// Prints each ratio and fails when a goal is missed; a sanitizer or debug build only
// prints them.
//   zkv_testbase_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "OpenPVN/OpenPVN.h"
#include "TestBase/source/Buffer/CBufferAccessMem.h"
#include "TestBase/source/Buffer/compare.h"
#include "TestBase/source/Pf/ParamFile.h"
#include "TestBase/source/logpage/GetLogPageData.h"
#include "TestBase/source/modepage/GetModeSenseData.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "tools/bench/BenchSupport.h"

namespace {

// The best time of seven runs of `passes` calls of `work`, in seconds.
template <class Work>
double best(int passes, Work work) {
  double fastest = 1e30;
  for (int round = 0; round < 7; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) work();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, spent.count());
  }
  return fastest;
}

volatile int g_sink = 0;  // keeps the comparisons

// LOG SENSE data of one page of `count` 4-byte parameters, codes 0 up.
std::vector<ui8> logSenseData(ui32 count) {
  std::vector<ui8> data(4 + 4 * count, 0);
  data[0] = 0x30;
  for (ui32 i = 0; i < count; ++i) {
    data[4 + 4 * i] = static_cast<ui8>(i >> 8);
    data[5 + 4 * i] = static_cast<ui8>(i);
  }
  return data;
}

// A MODE SENSE (10) reply of `count` sub_page pages (pages 01h on, subpages 1 to
// 200), 6 parameter bytes each, in the order a drive sends them.
std::vector<ui8> modeReply(ui32 count) {
  std::vector<ui8> reply(8, 0);
  for (ui32 i = 0; i < count; ++i) {
    const ui8 page = static_cast<ui8>(1 + i / 200), sub = static_cast<ui8>(1 + i % 200);
    for (ui8 b : {static_cast<ui8>(0x40 | page), sub, ui8{0}, ui8{6}, ui8{1}, ui8{2}, ui8{3}, ui8{4}, ui8{5}, ui8{6}})
      reply.push_back(b);
  }
  const ui32 length = static_cast<ui32>(reply.size() - 2);
  reply[0] = static_cast<ui8>(length >> 8);
  reply[1] = static_cast<ui8>(length);
  return reply;
}

// A parameter file whose DEFAULT and CHANGEABLE sections hold `count` sub_page
// pages each (pages 01h on, subpages 1 to 250), with the other required sections.
std::string parameterFile(ui32 count) {
  std::string pages;
  char line[64];
  for (ui32 i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%02X %02X 00 04 01 02 03 04\n", 0x40 | (1 + i / 250), 1 + i % 250);
    pages += line;
  }
  return "*\n* CREATED BY NEW Torvan -- DO NOT DELETE THIS LINE!\n* CUSTOMER: 1234\n\nDEFAULT\n" + pages +
         "\nCHANGEABLE\n" + pages +
         "\nINQUIRY\nHEADER\n00 00 05 12 8B 00 30 02\n\nVENDOR_ID\n*\nCORVALE \nPRODUCT_ID\n*\n"
         "ZK1200SAS       \nDATA_AREA\n30 31\n\nLOG_PAGE_00\n00 00 00 01 0D\n\nMAX_CAPACITY\n1000\n\n"
         "CONSTANTS\nerr_rec_min = 1\n\nEND\n";
}

void readFile(std::string& text) {
  std::FILE* file = fmemopen(text.data(), text.size(), "r");
  ParamFile_n::ParamFile_s pf;
  g_sink = g_sink + (ParamFile_n::parseParameterFile(file, pf) ? pf.defaultPages.pageCount() : -1);
  std::fclose(file);
}

struct Goal {
  const char* what;
  double ratio;
  double limit;
};

}  // namespace

int main() {
  constexpr ui32 kMiB = 1 << 20;
  std::vector<ui8> a(kMiB, 0x5A), b(kMiB, 0x5A), sense(252);
  PVNTestInfo info;  // where a difference would be reported
  info.rbuf = a.data();
  info.wbuf = b.data();
  info.sbuf = sense.data();
  info.bufsz = kMiB;
  info.sen_bufsz = 252;
  Threadleton* key = RefCountPtr<Threadleton>().get();
  register_t_info(key, &info);

  const CBufferAccessMem left(kMiB, a.data(), ACCESS_READ_ONLY_e);
  const CBufferAccessMem right(kMiB, b.data(), ACCESS_READ_ONLY_e);
  constexpr int kPasses = 200;
  const double memcmpTime = best(kPasses, [&] { g_sink = g_sink + std::memcmp(a.data(), b.data(), kMiB); });
  const double compareTime = best(kPasses, [&] { g_sink = g_sink + compareBuffer(left, right); });

  std::vector<ui8> half = logSenseData(8000), whole = logSenseData(16000);
  const CBufferAccessMem halfData(static_cast<ui32>(half.size()), half.data(), ACCESS_READ_ONLY_e);
  const CBufferAccessMem wholeData(static_cast<ui32>(whole.size()), whole.data(), ACCESS_READ_ONLY_e);
  const auto parse = [](const CBufferAccess& data) {
    LogPage_s page;
    GetLogPageData_n::GetLogPageData(data, page);
    g_sink = g_sink + page.parms.parmCount();
  };
  const double halfTime = best(3, [&] { parse(halfData); });
  const double wholeTime = best(3, [&] { parse(wholeData); });

  std::vector<ui8> fewer = modeReply(200), more = modeReply(400);
  const CBufferAccessMem fewerReply(static_cast<ui32>(fewer.size()), fewer.data(), ACCESS_READ_ONLY_e);
  const CBufferAccessMem moreReply(static_cast<ui32>(more.size()), more.data(), ACCESS_READ_ONLY_e);
  const auto parseMode = [](const CBufferAccess& reply) {
    ModeData_s md;
    GetModeSenseData_n::GetModeSenseData(reply, MS10_e, md);
    g_sink = g_sink + md.pages.pageCount();
  };
  const double fewerTime = best(20, [&] { parseMode(fewerReply); });
  const double moreTime = best(20, [&] { parseMode(moreReply); });

  std::string smallFile = parameterFile(4000), largeFile = parameterFile(8000);
  const double smallFileTime = best(3, [&] { readFile(smallFile); });
  const double largeFileTime = best(3, [&] { readFile(largeFile); });
  register_t_info(key, nullptr);
  info.release();

  const Goal goals[] = {
      {"compareBuffer 1 MiB / memcmp", compareTime / memcmpTime, 2.0},
      {"GetLogPageData 16,000 parameters / 8,000", wholeTime / halfTime, 2.5},
      {"GetModeSenseData 400 pages / 200", moreTime / fewerTime, 2.5},
      {"parameter file 8,000 mode pages / 4,000", largeFileTime / smallFileTime, 2.5},
  };
  bool met = true;
  for (const Goal& goal : goals) {
    const bool ok = goal.ratio <= goal.limit;
    met = met && ok;
    std::printf("%-50s %6.2f  (goal <= %.1f)%s\n", goal.what, goal.ratio, goal.limit, ok ? "" : "  MISSED");
  }
  if (!bench::kGoalsChecked) {
    std::printf("(not a release build: the goals are not checked)\n");
    return 0;
  }
  return met ? 0 : 1;
}
