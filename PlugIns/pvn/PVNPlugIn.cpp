/*
 * Offers the functions of a C-style drive test library to scripts as commands of the "pvn"
 * plug-in. Start-up takes views of buffers owned by the Global and zov plug-ins, registers them
 * with the library in a PVNTestInfo, then wraps zov's targets and registers the selected one. A
 * script call is dispatched through a compile-time table to a thin member, which unpacks its
 * arguments and runs the library function inside runLibraryCall. Session events keep the
 * registered target current and drain outstanding commands. Replaced targets are kept while the
 * library may still point at them.
 */
#include "PlugIns/pvn/PVNPlugIn.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "PlugIns/disk/DiskInterface.h"
#include "PlugIns/framework/PlugInMediator.h"
#include "PlugIns/framework/ScriptInterrupt.h"
#include "engine/RefCountPtr.h"
#include "engine/Threadleton.h"
#include "platform/IoClock.h"

namespace {

using namespace CommandTable;
using P = PVNPlugIn;

// The variables the plug-in's buffers are taken from.
constexpr std::uint32_t kGlobalReadBuffer = 7;   // Global's rbuf
// These ids are looked up in the plug-in that owns the variable, so they have to follow that
// plug-in's numbering.
constexpr std::uint32_t kGlobalWriteBuffer = 8;  // Global's wbuf
// Read by getDeviceIndex as a 4-byte index into targets_.
constexpr std::uint32_t kZovDevice = 14;         // zov's d
constexpr std::uint32_t kZovSenseBuffer = 31;    // zov's sbuf
constexpr std::uint32_t kZovCdbBuffer = 34;      // zov's cdb

// Given to mt_queued to count what is outstanding without naming one tag; the script command
// mt_queued has the same value as its default.
constexpr std::uint32_t kAllTags = 0xFFFFFFFF;
// How long a drain waits past the command time-out before it resets the targets.
constexpr std::uint64_t kDrainGraceSeconds = 5;

// ---- the command table -------------------------------------------------------------

consteval Parameter u8(const char* name) { return val(kTypeUInt8, name); }
consteval Parameter u16(const char* name, const char* text = nullptr) { return val(kTypeUInt16, name, text); }
consteval Parameter u32(const char* name, const char* text = nullptr) { return val(kTypeUInt32, name, text); }
consteval Parameter i16(const char* name, const char* text = nullptr) { return val(kTypeInt16, name, text); }
// A char* parameter reaches its member as a Reference, which textOf turns into a terminated copy.
consteval Parameter text(const char* name, const char* defaultText = nullptr) {
  return ptr(kTypeChar, name, defaultText);
}
// Also arrives as a Reference, but the members use its storage directly and compare its size with
// what will be copied.
consteval Parameter bytes(const char* name) { return ptr(kTypeUInt8, name); }

// Makes one table entry at compile time. The member function is a template argument, so a template
// such as logCommand can fill several rows, each with its own instantiation.
template <auto Operation>
consteval auto row(const char* name, ScriptType result, std::initializer_list<Parameter> parameters, std::uint32_t id) {
  return command<Operation>(name, result, parameters).id(id).help(name);
}

}  // namespace

// mt_get_thread_cmd copies the whole cmd array and refuses a smaller buffer, so the constant that
// scripts can size their buffer with must equal the array's size.
static_assert(PVNPlugIn::PVN_MAX_LAST_CDB_SIZE == sizeof(MTElementPublic::cmd));

// Being nested in PVNPlugIn, the table may name the plug-in's members whatever their access.
struct PVNPlugIn::Rows {
  static constexpr ConstantTableEntry kConstants[] = {
      ZKV_CONSTANTS(LIP_F7_F7, LIP_F8_F7, LIP_F7_ALPS, LIP_F8_ALPS, LIP_FF_ALPS, LIP_ALPD_ALPS, TM_ABORT_TASK_SET,
                    TM_CLEAR_TASK_SET, TM_RESET_TARGET, PVN_MAX_LAST_CDB_SIZE)};

  // Each row's first help text is its name; the second and the documentation are
  // empty.
  static constexpr Style kStyle{.unknownId = PLUGIN_COMMAND_NOT_EXECUTED, .helpText2 = "", .documentation = ""};
  // The id is written out in each row and does not follow from its position: stats_reset has 65
  // and stands between 12 and 13. Rows can therefore be moved within the groups, but an id must
  // not be used twice.
  static constexpr auto kTable = table<PVNPlugIn>(kStyle, {
        // Settings, statistics, failure reports and the test log.
        row<&P::blkSize>("blk_size", kTypeUInt32, {u32("size", "BlockSize")}, 0),
        row<&P::debugLevel>("debug", kTypeVoid, {i16("level", "debug_level")}, 4),
        row<&P::expStatus>("exp_status", kTypeVoid, {u8("value")}, 7),
        row<&P::statMask>("stat_mask", kTypeVoid, {u8("value")}, 8),
        row<&P::getFStats>("get_f_stats", kTypeUInt32, {text("counter_id")}, 9),
        row<&P::getFStatus>("get_f_status", kTypeUInt32, {text("status_id")}, 10),
        row<&P::getGInfo>("get_g_info", kTypeUInt32, {text("info_type")}, 11),
        row<&P::getGStats>("get_g_stats", kTypeUInt32, {text("counter_id")}, 12),
        row<&P::statsReset>("stats_reset", kTypeInt16, {text("counter_id")}, 65),
        row<&P::getErrorCount>("get_error_count", kTypeUInt32, {}, 13),
        row<&P::iotoCommand>("ioto", kTypeVoid, {u16("value")}, 16),
        row<&P::taskMgmt>("task_mgmt", kTypeVoid, {u32("task_type")}, 93),
        row<&P::taskAbort>("task_abort", kTypeVoid, {i16("thread_id")}, 94),
        row<&P::errorAction<&eea>>("eea", kTypeVoid, {text("action")}, 22),
        row<&P::errorAction<&iea>>("iea", kTypeVoid, {text("action")}, 23),
        row<&P::errorAction<&pea>>("pea", kTypeVoid, {text("action")}, 24),
        row<&P::setErrorCount>("set_error_count", kTypeVoid, {u16("count")}, 45),
        row<&P::setErLimits>("set_er_limits", kTypeVoid, {u16("limit")}, 46),
        row<&P::setMaxMis>("set_max_mis", kTypeVoid, {u16("max_count")}, 47),
        row<&P::delaymsCommand>("delayms", kTypeVoid, {i16("ms_delay")}, 48),
        row<&P::delaysCommand>("delays", kTypeVoid, {i16("sec_delay")}, 49),
        row<&P::logCommand<&logp>>("logp", kTypeVoid, {text("fmt"), variadic()}, 51),
        row<&P::logCommand<&logn>>("logn", kTypeVoid, {text("fmt"), variadic()}, 53),
        row<&P::logCommand<&logp_notime>>("logp_notime", kTypeVoid, {text("fmt"), variadic()}, 52),
        row<&P::logCommand<&fail>>("fail", kTypeVoid, {text("fmt"), variadic()}, 54),
        row<&P::logCommand<&test>>("test", kTypeVoid, {text("fmt"), variadic()}, 55),
        row<&P::logCommand<&group>>("group", kTypeVoid, {text("fmt"), variadic()}, 56),
        row<&P::logCommand<&paragph>>("paragph", kTypeVoid, {text("fmt"), variadic()}, 57),
        row<&P::rptbufCommand>("rptbuf", kTypeVoid, {text("r_w_s"), u32("s_add"), u32("length")}, 58),
        row<&P::subparCommand>("subpar", kTypeVoid, {text("sp_txt"), text("ref_str")}, 59),
        row<&P::testTerm>("test_term", kTypeUInt32, {}, 62),

        // Buffers and transfer patterns.
        row<&P::bufferSeg>("buffer_seg", kTypeInt16, {i16("segs", "1")}, 1),
        row<&P::bufferSel>("buffer_sel", kTypeInt16, {i16("sel_seg", "0")}, 2),
        row<&P::bufferSel2>("buffer_sel2", kTypeInt16, {u16("phase", "3"), i16("sel_seg", "0")}, 3),
        row<&P::dmarstCommand>("dmarst", kTypeInt16, {text("r_w_a", "r_w_a")}, 5),
        row<&P::dmasetCommand>("dmaset", kTypeInt16, {text("r_w_a", "r_w_a"), u32("address", "address")}, 6),
        row<&P::getByte>("get_byte", kTypeUInt8, {text("r_w_s"), u32("addr")}, 25),
        row<&P::getInt>("get_int", kTypeUInt16, {text("r_w_s"), u32("addr")}, 26),
        row<&P::getLong>("get_long", kTypeUInt32, {text("r_w_s"), u32("addr")}, 27),
        row<&P::putByte>("put_byte", kTypeInt16, {text("r_w_s"), u32("addr"), u8("value")}, 36),
        row<&P::putInt>("put_int", kTypeInt16, {text("r_w_s"), u32("addr"), u16("value")}, 37),
        row<&P::putLong>("put_long", kTypeInt16, {text("r_w_s"), u32("addr"), u32("value")}, 38),
        row<&P::getObbBlock>("get_obb_block", kTypeInt16, {u32("obb_addr"), u32("count"), bytes("buf_addr")}, 28),
        row<&P::putObbBlock>("put_obb_block", kTypeInt16, {u32("obb_addr"), u32("count"), bytes("buf_addr")}, 39),
        row<&P::compwrCommand>("compwr", kTypeInt16, {u32("st_addr"), u32("length")}, 29),
        row<&P::copybufCommand>("copybuf", kTypeVoid, {text("buf"), u32("start"), u32("len")}, 30),
        row<&P::fill8bCommand>("fill8b", kTypeVoid,
                               {u8("b0"), u8("b1"), u8("b2"), u8("b3"), u8("b4"), u8("b5"), u8("b6"), u8("b7")}, 31),
        row<&P::fillbyteCommand>("fillbyte", kTypeInt16, {u8("ch"), u32("st_add"), u32("length")}, 32),
        row<&P::filldCommand>("filld", kTypeInt16, {u16("ch"), u32("st_add"), u32("length")}, 33),
        row<&P::filliCommand>("filli", kTypeInt16, {u16("ch"), u32("st_add"), u32("length")}, 34),
        row<&P::fillkCommand>("fillk", kTypeInt16, {text("string"), u32("st_add"), u32("length")}, 35),
        row<&P::loadbinbufCommand>("pvn_loadbinbuf", kTypeInt32,
                                   {text("file"), u32("st_add"), u32("length"), u32("file_of")}, 40),
        row<&P::loadbufCommand>("loadbuf", kTypeUInt32, {text("file"), u32("st_add"), u32("length")}, 41),
        row<&P::savebinbufCommand>("pvn_savebinbuf", kTypeInt32,
                                   {text("file"), u32("st_add"), u32("length"), u32("file_of")}, 42),
        row<&P::savebufCommand>("savebuf", kTypeUInt32, {text("file"), u32("st_add"), u32("length")}, 43),
        row<&P::setfillBuf>("setfill_buf", kTypeInt16, {text("r_w_s")}, 44),
        row<&P::xfermodeCommand>("xfermode", kTypeInt16, {text("xmode"), u32("parm")}, 63),
        row<&P::xfermode2Command>("xfermode2", kTypeInt16, {u16("phase"), text("xmode"), u32("parm")}, 64),

        // Command issue and target control.
        row<&P::io6Command>("io6", kTypeUInt16, {u8("b0"), u8("b1"), u8("b2"), u8("b3"), u8("b4"), u8("b5")}, 17),
        row<&P::io10Command>("io10", kTypeUInt16,
                             {u8("b0"), u8("b1"), u8("b2"), u8("b3"), u8("b4"), u8("b5"), u8("b6"), u8("b7"),
                              u8("b8"), u8("b9")},
                             18),
        row<&P::io12Command>("io12", kTypeUInt16,
                             {u8("b0"), u8("b1"), u8("b2"), u8("b3"), u8("b4"), u8("b5"), u8("b6"), u8("b7"),
                              u8("b8"), u8("b9"), u8("b10"), u8("b11")},
                             19),
        row<&P::io16Command>("io16", kTypeUInt16,
                             {u8("b0"), u8("b1"), u8("b2"), u8("b3"), u8("b4"), u8("b5"), u8("b6"), u8("b7"),
                              u8("b8"), u8("b9"), u8("b10"), u8("b11"), u8("b12"), u8("b13"), u8("b14"), u8("b15")},
                             20),
        row<&P::io32Command>("io32", kTypeUInt16,
                             {u8("b0"),  u8("b1"),  u8("b2"),  u8("b3"),  u8("b4"),  u8("b5"),  u8("b6"),
                              u8("b7"),  u8("b8"),  u8("b9"),  u8("b10"), u8("b11"), u8("b12"), u8("b13"),
                              u8("b14"), u8("b15"), u8("b16"), u8("b17"), u8("b18"), u8("b19"), u8("b20"),
                              u8("b21"), u8("b22"), u8("b23"), u8("b24"), u8("b25"), u8("b26"), u8("b27"),
                              u8("b28"), u8("b29"), u8("b30"), u8("b31")},
                             21),
        row<&P::getSync>("get_sync", kTypeInt16, {text("o_p_w_r")}, 14),
        row<&P::pprMode>("ppr_mode", kTypeVoid, {u8("offset"), u8("period"), u8("width"), u8("ppr_parms")}, 15),
        row<&P::setRwDl>("set_rw_dl", kTypeVoid, {u8("wrt_rd_flg"), u32("dl")}, 50),
        row<&P::scsiReset>("scsi_reset", kTypeUInt16, {}, 60),
        row<&P::setLipType>("set_LIP_type", kTypeUInt8, {u8("lip_type")}, 61),
        row<&P::getLastCdb>("GetLastCDB", kTypeUInt8, {}, 66),

        // The MT table.
        row<&P::mtAuto>("mt_auto", kTypeVoid, {}, 67),
        row<&P::mtDisp>("mt_disp", kTypeVoid, {i16("start", "0"), i16("end", "0")}, 68),
        row<&P::mtFindFreeSeg>("mt_find_free_seg", kTypeInt16, {i16("min_seg", "0"), i16("max_seg", "0")}, 69),
        row<&P::mtThreadField<std::uint8_t, &MTElementPublic::exp_st>>("mt_get_thread_exp_st", kTypeUInt8,
                                                                         {i16("thread_id")}, 70),
        row<&P::mtThreadCmd>("mt_get_thread_cmd", kTypeVoid, {i16("thread_id"), bytes("cdb")}, 71),
        row<&P::mtThreadField<std::uint8_t, &MTElementPublic::flag>>("mt_get_thread_flag", kTypeUInt8,
                                                                       {i16("thread_id")}, 72),
        row<&P::mtThreadField<std::uint8_t, &MTElementPublic::IE>>("mt_get_thread_IE", kTypeUInt8,
                                                                     {i16("thread_id")}, 73),
        row<&P::mtThreadField<std::uint8_t, &MTElementPublic::IO>>("mt_get_thread_IO", kTypeUInt8,
                                                                     {i16("thread_id")}, 74),
        row<&P::mtThreadField<std::uint8_t, &MTElementPublic::TE>>("mt_get_thread_TE", kTypeUInt8,
                                                                     {i16("thread_id")}, 75),
        row<&P::mtThreadField<std::uint8_t, &MTElementPublic::que_msg>>("mt_get_thread_que_msg", kTypeUInt8,
                                                                          {i16("thread_id")}, 76),
        row<&P::mtThreadField<std::uint8_t, &MTElementPublic::seg>>("mt_get_thread_seg", kTypeUInt8,
                                                                      {i16("thread_id")}, 77),
        row<&P::mtThreadField<std::uint32_t, &MTElementPublic::data_ptr>>("mt_get_thread_data_ptr", kTypeUInt32,
                                                                            {i16("thread_id")}, 78),
        row<&P::mtThreadField<std::uint32_t, &MTElementPublic::data_xferd_cnt>>(
            "mt_get_thread_data_xferd_cnt", kTypeUInt32, {i16("thread_id")}, 79),
        row<&P::mtThreadField<std::uint16_t, &MTElementPublic::cc_order>>("mt_get_thread_cc_order", kTypeUInt16,
                                                                            {i16("thread_id")}, 80),
        row<&P::mtThreadSenseData>("mt_get_thread_sense_data", kTypeVoid, {i16("thread_id"), bytes("sense_data")},
                                   81),
        row<&P::mtPoll>("mt_poll", kTypeUInt16, {}, 83),
        row<&P::mtQueued>("mt_queued", kTypeInt16, {u32("id", "0xffffffff")}, 84),
        row<&P::mtRelieve>("mt_relieve", kTypeUInt16, {}, 85),
        row<&P::mtResize>("mt_resize", kTypeUInt16, {u16("table_size", "0x80")}, 86),
        row<&P::mtStack>("mt_stack", kTypeVoid, {}, 87),
        row<&P::mtTerm>("mt_term", kTypeUInt16, {}, 88),
        row<&P::queueCommand<&queue_head>>("queue_head", kTypeVoid, {}, 89),
        row<&P::queueCommand<&queue_ordered>>("queue_ordered", kTypeVoid, {}, 90),
        row<&P::queueCommand<&queue_simple>>("queue_simple", kTypeVoid, {}, 91),
        row<&P::queueTerm>("queue_term", kTypeVoid, {}, 92),
    });
  // The ids run from 0 to 94 with 82 left out, which makes 94 rows. A row added or lost by
  // accident stops the build here.
  static_assert(kTable.rows.size() == 94);
};

namespace {

// ---- arguments ------------------------------------------------------------------------

// A char* argument: whether it names a variable, and its text up to the first zero
// byte or the variable's end; none for a variable without storage.
struct TextArgument {
  // False when the reference names no variable; the callers then refuse the command before the
  // library is entered.
  bool named = false;
  // No value is different from an empty text: the first gives a null pointer from c_str(), the
  // second a pointer to "".
  std::optional<std::string> text;
  // The pointer belongs to this object, so the TextArgument must live until the library call has
  // returned.
  const char* c_str() const { return text ? text->c_str() : nullptr; }
};

// Copies the characters so that the library gets a terminated string even from a variable without
// a terminator. Four bytes 'a' 'b' 'c' 'd' give "abcd"; 'a' 'b' 0 'd' give "ab".
TextArgument textOf(const Reference& reference) {
  const ReferencedBytes b = reference.bytes();
  TextArgument argument;
  argument.named = b.named;
  if (b.named && b.data != nullptr) {
    const char* first = reinterpret_cast<const char*>(b.data);
    // The search is bounded by the variable's size, where strlen would run on past an unterminated
    // one.
    const void* zero = std::memchr(first, '\0', b.size);
    argument.text.emplace(first, zero != nullptr ? static_cast<const char*>(zero) - first : b.size);
  }
  return argument;
}

// Calls `call` with the text of a char* argument; 3 when it names no variable.
template <class T, class Call>
CommandTable::Result<T> withText(const Reference& reference, Call call) {
  const TextArgument argument = textOf(reference);
  // Answered as a command error and not as a value, so the library function is not called at all.
  if (!argument.named) return PLUGIN_INVALID_VARIABLE_LIST;
  // The cast brings the library's return type to the one the table row declares. A variable
  // without storage still gets here, and the call then receives a null pointer.
  return PlugInBase::runLibraryCall([&] { return static_cast<T>(call(argument.c_str())); });
}

// The counterpart of withText for library functions without a result: the only thing to answer is
// whether the argument named a variable.
template <class Call>
ePlugInError withTextVoid(const Reference& reference, Call call) {
  const TextArgument argument = textOf(reference);
  if (!argument.named) return PLUGIN_INVALID_VARIABLE_LIST;
  PlugInBase::runLibraryCall([&] { call(argument.c_str()); });
  return PLUGIN_NO_ERROR;
}

// Short form used by the members below. decltype(auto) hands the result type on unchanged, void
// included, so one helper serves both kinds of function.
template <class Call>
decltype(auto) library(Call&& call) {
  return PlugInBase::runLibraryCall(std::forward<Call>(call));
}

// The result serves only as a key here: it is compared and handed to the register functions, not
// dereferenced.
Threadleton* threadKey() { return RefCountPtr<Threadleton>().get(); }

// init sets this to false; finishOutstandingCommands reads it to decide whether a terminate
// exception goes on to its caller.
bool& rethrowFlag() {
  RefCountPtr<RethrowTerminateException> flag;
  return flag->rethrow;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Life

PVNPlugIn::PVNPlugIn() : PlugInBase("pvn", "", 0, 0) {
  // Done here and not in init, so these constants do not depend on a message sink or on the other
  // plug-ins' buffers being found.
  registerConstants2(Rows::kConstants, static_cast<std::uint32_t>(std::size(Rows::kConstants)));
}

// The order matters: outstanding commands are ended while the targets and the test info still
// exist, and the target objects are destroyed only after the library has been told to drop its
// current one.
PVNPlugIn::~PVNPlugIn() {
  if (testInfo_) {
    // Nothing may be left with the tester: commands out end, by a reset when they
    // do not come back. The library works on the registering thread's records.
    if (registeredKey_ == threadKey()) {
      // A destructor is noexcept by default, so an exception leaving it would end the process.
      // finishOutstandingCommands can throw when the rethrow flag is set.
      try {
        finishOutstandingCommands();
      } catch (...) {
        // Whatever a report did, the records still go.
      }
    }
    // Runs on both paths, also when another thread destroys the plug-in and the drain above is
    // skipped.
    testInfo_->release();
  }
  testInfo_.reset();
  if (registeredKey_ != nullptr) {
    // Takes the current target away from the library before targets_ and retired_ free the objects
    // it could point to.
    register_target(registeredKey_, nullptr);
    register_t_info(registeredKey_, nullptr);
  }
  targets_.clear();
  retired_.clear();
  // Cuts the link to lastCdb_ that getLastCdb made, so the entry no longer leads to a member about
  // to be destroyed.
  lastCdbEntry_.variable = nullptr;
  clearVariables();
}

// Registers the same table that execute dispatches on, so a command's name, parameters and id come
// from one place.
void PVNPlugIn::initCommands() { registerCommands<Rows::kTable>(*this); }

// Fails only when the base class does. Without a message sink or the needed buffers it still
// answers true but leaves testInfo_ empty, which is why the event code tests that pointer.
// bindBuffers must precede createTestInfo, which reads the views, and createTestInfo must precede
// rescanTargets, which needs registeredKey_.
bool PVNPlugIn::init(const PlugInInitRecord& record) {
  if (!PlugInBase::init(record)) return false;
  // The library's logger is built on this sink, so without one nothing further is set up.
  if (getMessageSink() == nullptr) return true;
  rethrowFlag() = false;
  if (!bindBuffers()) return true;
  // The constant table keeps its first value; both are the CDB buffer's size.
  const ConstantTableEntry cdbSize[] = {{"PVN_MAX_LAST_CDB_SIZE", cdbBuffer_.size}};
  registerConstants2(cdbSize, 1);
  createTestInfo();
  // The result is ignored on purpose of loading: having no drive does not make init fail.
  rescanTargets();
  return true;
}

// Gives a window onto another plug-in's variable, not a copy. A lookup that throws becomes false,
// and out then keeps its earlier value.
bool PVNPlugIn::getVariableView(PlugInBase* owner, std::uint32_t id, View& out) {
  _tDataPtr view;
  try {
    getMediator()->getVariableBuffer(owner, id, view);
  } catch (ePlugInError) {
    return false;
  }
  out = View{static_cast<std::uint8_t*>(view.data), view.byteSize};
  return true;
}

// Needs both owners, Global and zov; with either one absent no view is taken.
bool PVNPlugIn::bindBuffers() {
  PlugInMediator* mediator = getMediator();
  if (mediator == nullptr) return false;
  PlugInBase* global = mediator->findPlugIn("Global", 0);
  PlugInBase* zov = mediator->findPlugIn("zov", 0);
  if (global == nullptr || zov == nullptr) return false;
  // The chain stops at the first failure, so some views may already be set when this answers
  // false. init then builds no test info from them.
  return getVariableView(global, kGlobalReadBuffer, readBuffer_) &&
         getVariableView(global, kGlobalWriteBuffer, writeBuffer_) &&
         getVariableView(zov, kZovSenseBuffer, senseBuffer_) && getVariableView(zov, kZovCdbBuffer, cdbBuffer_);
}

// Fills the record completely before registering it, because the library works on it from then on.
void PVNPlugIn::createTestInfo() {
  testInfo_ = std::make_unique<PVNTestInfo>();
  PVNTestInfo& info = *testInfo_;
  // These pointers lead into the variables of Global and zov, so the library and the scripts work
  // on the same bytes.
  info.rbuf = readBuffer_.data;
  info.wbuf = writeBuffer_.data;
  info.sbuf = senseBuffer_.data;
  info.cdb_buf = cdbBuffer_.data;
  // Both buffers are taken to have this size: the smaller one's, nothing when either
  // has no storage.
  info.bufsz = readBuffer_.data != nullptr && writeBuffer_.data != nullptr
                   ? std::min(readBuffer_.size, writeBuffer_.size)
                   : 0;
  // The size falls to 0 together with a null pointer, here and for the CDB buffer, so pointer and
  // size do not contradict each other.
  info.sen_bufsz = senseBuffer_.data != nullptr ? senseBuffer_.size : 0;
  info.cdb_bufsz = cdbBuffer_.data != nullptr ? cdbBuffer_.size : 0;
  info.logger = std::make_unique<PVNIntern::CZKVLogger>(getMessageSink());
  info.fmt_buf = std::make_unique<std::array<char, OpenPVN::kFmtBufSize>>();
  // Kept for later: targets are registered under this key, and the destructor drains commands only
  // when it runs on the thread that has it.
  registeredKey_ = threadKey();
  register_t_info(registeredKey_, &info);
}

// ---------------------------------------------------------------------------------
// Targets

bool PVNPlugIn::rescanTargets() {
  // New targets are appended to targets_, so a caller holding old ones must retire them first, as
  // the rescan event does. Otherwise the device index would still count from the old entries.
  PlugInMediator* mediator = getMediator();
  if (mediator == nullptr) return false;
  InterfaceBase* zov = mediator->validatePlugIn(mediator->findPlugIn("zov", 0));
  auto* targets = dynamic_cast<DiskInterface::Targets*>(zov->queryInterface(1, 3));
  // Without the interface nothing is added, not even the dummy target below.
  if (targets == nullptr) return false;
  std::vector<QyrDIF::TargetRef> list;
  targets->getTargets(list);
  // The order of the list is kept, because the device index read from zov is used directly as an
  // index into targets_.
  for (const QyrDIF::TargetRef& target : list)
    targets_.push_back(std::make_unique<PVNIntern::CQyrDIFTarget>(target.lock()));
  if (!list.empty()) return selectCurrentTarget();
  // With no drives, one dummy stands in so that the library still has a target registered. The
  // answer stays false, which the rescan event passes on as PLUGIN_ERROR.
  targets_.push_back(std::make_unique<PVNIntern::CDummyTarget>());
  if (registeredKey_ != nullptr) register_target(registeredKey_, targets_.front().get());
  return false;
}

// Reads the selected device from zov's variable. Each obstacle, such as a missing plug-in,
// variable or storage, gives index 0 and so the first target.
std::uint32_t PVNPlugIn::getDeviceIndex() {
  PlugInMediator* mediator = getMediator();
  PlugInBase* zov = mediator != nullptr ? mediator->findPlugIn("zov", 1) : nullptr;
  if (zov == nullptr) return 0;
  View view;
  // Only a variable of exactly 4 bytes is accepted, which also keeps the copy below within its
  // storage.
  if (!getVariableView(zov, kZovDevice, view) || view.size != sizeof(std::uint32_t) || view.data == nullptr) return 0;
  std::uint32_t index = 0;
  // Copying avoids reading an integer through a byte pointer that may not be aligned for one.
  std::memcpy(&index, view.data, sizeof index);
  return index;
}

// Registers the target at the device index. An empty list counts as success, because there is
// nothing to choose from.
bool PVNPlugIn::selectCurrentTarget() {
  if (targets_.empty()) return true;
  const std::uint32_t index = getDeviceIndex();
  // With 3 targets the indices 0 to 2 are valid; 3 gives false, and the target registered before
  // stays in place.
  if (index >= targets_.size()) return false;
  if (registeredKey_ != nullptr) register_target(registeredKey_, targets_[index].get());
  return true;
}

// Moves the targets aside instead of destroying them, because outstanding entries of the MT table
// hold plain pointers to them. releaseRetiredTargets frees them later.
void PVNPlugIn::retireTargets() {
  for (auto& target : targets_) retired_.push_back(std::move(target));
  // The moves left null pointers behind; without this they would take the first indices of the
  // next scan.
  targets_.clear();
}

// Frees the retired targets that nothing refers to any more. It does nothing on a thread other
// than the registering one, and the targets then wait for a later call.
void PVNPlugIn::releaseRetiredTargets() {
  if (retired_.empty() || registeredKey_ != threadKey()) return;
  const PVNIntern::CTarget* current = nullptr;
  // get_target throws when no target is registered; current then stays null and matches none of
  // the retired ones.
  try {
    current = &get_target();
  } catch (const std::runtime_error&) {
  }
  // The predicate answers true for a target that can go. It must turn up every remaining user,
  // since erasing the pointer destroys the object.
  std::erase_if(retired_, [&](const std::unique_ptr<PVNIntern::CTarget>& target) {
    // A rescan whose device index is out of range leaves the old target registered, so a retired
    // target can still be the current one.
    if (target.get() == current) return false;
    // Without test info there is no MT table, and so no outstanding entry that could hold the
    // target.
    if (!testInfo_) return true;
    // Looks through the whole table, as any entry may hold the target. Entries can be null, and a
    // finished one no longer counts even if it still names the target.
    for (std::uint32_t i = 0; i < testInfo_->mt_table.size(); ++i)
      if (const MTElement* e = testInfo_->mt_table.element(i);
          e != nullptr && e->outstanding() && e->target == target.get())
        return false;
    return true;
  });
}

// ---------------------------------------------------------------------------------
// Session events

void PVNPlugIn::finishOutstandingCommands() {
  // Dereferenced without a test, so callers must make sure that testInfo_ is set.
  PVNTestInfo& info = *testInfo_;
  // Set once before the loop, so that all passes share one limit: an ioto of 10 gives (10 + 5) *
  // 1000 = 15000 ms from now. The sum is made in 64 bits so that a large time-out cannot overflow
  // it.
  const std::uint64_t deadline =
      platform::ioNow() + platform::millisecondsToTicks((std::uint64_t{info.ioto} + kDrainGraceSeconds) * 1000);
  // One mt_term call need not end everything, so the count is asked again before each pass.
  while (mt_queued(kAllTags) > 0) {
    // The try stands inside the loop, so a terminate exception raised during one pass does not
    // keep the remaining commands from being drained.
    try {
      // Past the time-out, when the session stops, or when nothing would end what
      // is counted outstanding, the targets are reset instead.
      if (scriptInterrupted() || platform::ioNow() >= deadline || (mt_term() == 0 && mt_queued(kAllTags) > 0)) {
        // The conditions are tested in order, so mt_term is not called again once the session
        // stops or the time is up. An mt_term that ends nothing while commands remain would
        // otherwise be repeated to no effect until the deadline.
        OpenPVN::abandon_outstanding(info);
        break;
      }
    } catch (const PVNIntern::terminate_exception&) {
      // Unless the flag asks for it, the exception stops here, and the next pass tests the count
      // and the deadline anew.
      if (rethrowFlag()) throw;
    }
  }
}

// Reacts to session events; those not handled here go to the base class.
std::uint32_t PVNPlugIn::notify(std::uint32_t event) {
  switch (event) {
    case kEventDeviceChanged:
      // A device index beyond the targets is reported as an error, and the library keeps the
      // target it had.
      return selectCurrentTarget() ? PLUGIN_NO_ERROR : PLUGIN_ERROR;
    case kEventClearAll:
      if (testInfo_) {
        // The log lines and the drain are left out when nothing is outstanding; the reset below
        // takes place either way.
        if (mt_queued(kAllTags) > 0) {
          logp("%s", "#clearall invoked with outstanding commands");
          logp_notime("%s", "   Automatic call to mt_term()");
          set_er_limits(0);
          finishOutstandingCommands();
        }
        // Comes after the drain, which takes its time-out from this same record. With the commands
        // ended, retired targets can then be released too.
        testInfo_->reset();
        releaseRetiredTargets();
      }
      // The answer is the same whether or not there was anything to clear.
      return PLUGIN_COMMAND_NOT_FOUND;
    case kEventDevicesRescanned: {
      // Emptying targets_ first lets the new list start at index 0. The release has to wait until
      // after the rescan: only then is a new target registered and the old one no longer current.
      retireTargets();
      const bool selected = rescanTargets();
      releaseRetiredTargets();
      return selected ? PLUGIN_NO_ERROR : PLUGIN_ERROR;
    }
    // Only drains: unlike the clear event, this one neither resets the test info nor changes the
    // error limit.
    case kEventRescanWithOutstanding:
      if (testInfo_ && mt_queued(kAllTags) > 0) {
        logp("%s", "rescan() invoked with outstanding commands");
        logp("%s", "   Automatic call to mt_term()");
        finishOutstandingCommands();
      }
      return PLUGIN_NO_ERROR;
    default:
      return PlugInBase::notify(event);
  }
}

ePlugInError PVNPlugIn::execute(const PlugInCallRecord& record) { return dispatch<Rows::kTable>(*this, record); }

// ---------------------------------------------------------------------------------
// The commands

std::uint32_t P::blkSize(std::uint32_t size) { return library([&] { return blk_size(size); }); }
// Members are named apart from the library functions they call, as bufferSeg is from buffer_seg.
// Inside the class an unqualified call would find a member of the same name first.
std::int16_t P::bufferSeg(std::int16_t segs) { return library([&] { return buffer_seg(segs); }); }
std::int16_t P::bufferSel(std::int16_t selSeg) { return library([&] { return buffer_sel(selSeg); }); }
std::int16_t P::bufferSel2(std::uint16_t phase, std::int16_t selSeg) {
  return library([&] { return buffer_sel2(phase, selSeg); });
}
void P::debugLevel(std::int16_t level) { library([&] { debug(level); }); }
// The pattern for commands with a text argument: withText checks the reference, and the lambda
// adds the remaining arguments. t is null for a variable without storage and is passed on as it
// is.
P::Result<std::int16_t> P::dmarstCommand(const Reference& rwa) {
  return withText<std::int16_t>(rwa, [](const char* t) { return dmarst(t); });
}
P::Result<std::int16_t> P::dmasetCommand(const Reference& rwa, std::uint32_t address) {
  return withText<std::int16_t>(rwa, [&](const char* t) { return dmaset(t, address); });
}
void P::expStatus(std::uint8_t value) { library([&] { exp_status(value); }); }
void P::statMask(std::uint8_t value) { library([&] { stat_mask(value); }); }
P::Result<std::uint32_t> P::getFStats(const Reference& counterId) {
  return withText<std::uint32_t>(counterId, [](const char* t) { return get_f_stats(t); });
}
P::Result<std::uint32_t> P::getFStatus(const Reference& statusId) {
  return withText<std::uint32_t>(statusId, [](const char* t) { return get_f_status(t); });
}
P::Result<std::uint32_t> P::getGInfo(const Reference& infoType) {
  return withText<std::uint32_t>(infoType, [](const char* t) { return get_g_info(t); });
}
P::Result<std::uint32_t> P::getGStats(const Reference& counterId) {
  return withText<std::uint32_t>(counterId, [](const char* t) { return get_g_stats(t); });
}
std::uint32_t P::getErrorCount() { return library([] { return get_error_count(); }); }
P::Result<std::int16_t> P::getSync(const Reference& opwr) {
  return withText<std::int16_t>(opwr, [](const char* t) { return get_sync(t); });
}
void P::pprMode(std::uint8_t offset, std::uint8_t period, std::uint8_t width, std::uint8_t pprParms) {
  library([&] { ppr_mode(offset, period, width, pprParms); });
}
void P::iotoCommand(std::uint16_t value) { library([&] { ioto(value); }); }

// One parameter for each byte, b0 first. All have the same type, so the compiler would not notice
// two swapped bytes; the order here, in the header and in the table must agree. The longer forms
// below follow the same rule.
std::uint16_t P::io6Command(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                            std::uint8_t b5) {
  return library([&] { return io6(b0, b1, b2, b3, b4, b5); });
}
std::uint16_t P::io10Command(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                             std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9) {
  return library([&] { return io10(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9); });
}
std::uint16_t P::io12Command(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                             std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9,
                             std::uint8_t b10, std::uint8_t b11) {
  return library([&] { return io12(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11); });
}
std::uint16_t P::io16Command(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                             std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9,
                             std::uint8_t b10, std::uint8_t b11, std::uint8_t b12, std::uint8_t b13,
                             std::uint8_t b14, std::uint8_t b15) {
  return library([&] { return io16(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15); });
}
std::uint16_t P::io32Command(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                             std::uint8_t b5, std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9,
                             std::uint8_t b10, std::uint8_t b11, std::uint8_t b12, std::uint8_t b13,
                             std::uint8_t b14, std::uint8_t b15, std::uint8_t b16, std::uint8_t b17,
                             std::uint8_t b18, std::uint8_t b19, std::uint8_t b20, std::uint8_t b21,
                             std::uint8_t b22, std::uint8_t b23, std::uint8_t b24, std::uint8_t b25,
                             std::uint8_t b26, std::uint8_t b27, std::uint8_t b28, std::uint8_t b29,
                             std::uint8_t b30, std::uint8_t b31) {
  return library([&] {
    // All 32 bytes are handed over in their order, b0 to b31.
    return io32(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15, b16, b17, b18, b19, b20, b21,
                b22, b23, b24, b25, b26, b27, b28, b29, b30, b31);
  });
}

// One body for eea, iea and pea. Passing the function as a template argument gives each table row
// a member of its own without storing a pointer.
template <void (*Action)(const char*)>
ePlugInError P::errorAction(const Reference& action) {
  return withTextVoid(action, [](const char* t) { Action(t); });
}

P::Result<std::uint8_t> P::getByte(const Reference& rws, std::uint32_t addr) {
  return withText<std::uint8_t>(rws, [&](const char* t) { return get_byte(t, addr); });
}
P::Result<std::uint16_t> P::getInt(const Reference& rws, std::uint32_t addr) {
  return withText<std::uint16_t>(rws, [&](const char* t) { return get_int(t, addr); });
}
P::Result<std::uint32_t> P::getLong(const Reference& rws, std::uint32_t addr) {
  return withText<std::uint32_t>(rws, [&](const char* t) { return get_long(t, addr); });
}

namespace {

// The block copies check the script's buffer against the count first: 50 after the
// report, nothing copied.
template <class Copy>
CommandTable::Result<std::int16_t> blockCopy(const char* name, std::uint32_t count, const Reference& buffer,
                                             Copy copy) {
  // Taken once, so the size that is checked and the pointer that is used belong together.
  const ReferencedBytes b = buffer.bytes();
  if (!b.named) return PLUGIN_INVALID_VARIABLE_LIST;
  // The return type is spelled out because the literal 50 is an int and the copy may return
  // another type, which a deduced type would not allow.
  return PlugInBase::runLibraryCall([&]() -> std::int16_t {
    // A count equal to the size passes: 512 into 512 bytes is copied, 512 into 256 is reported. A
    // null pointer skips the check and goes on to the library function.
    if (b.data != nullptr && b.size < count) {
      fail_program_logic("%s() count exceeds ZKV memory buffer size", name);
      return 50;
    }
    return copy(b.data);
  });
}

}  // namespace

P::Result<std::int16_t> P::getObbBlock(std::uint32_t obbAddr, std::uint32_t count, const Reference& buffer) {
  return blockCopy("get_obb_block", count, buffer,
                   [&](std::uint8_t* data) { return get_obb_block(obbAddr, count, data); });
}
P::Result<std::int16_t> P::putObbBlock(std::uint32_t obbAddr, std::uint32_t count, const Reference& buffer) {
  return blockCopy("put_obb_block", count, buffer,
                   [&](std::uint8_t* data) { return put_obb_block(obbAddr, count, data); });
}
std::int16_t P::compwrCommand(std::uint32_t stAddr, std::uint32_t length) {
  return library([&] { return compwr(stAddr, length); });
}
// copybuf gives no result, so the command answers only whether buf named a variable.
ePlugInError P::copybufCommand(const Reference& buf, std::uint32_t start, std::uint32_t len) {
  return withTextVoid(buf, [&](const char* t) { copybuf(t, start, len); });
}
void P::fill8bCommand(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                      std::uint8_t b5, std::uint8_t b6, std::uint8_t b7) {
  library([&] { fill8b(b0, b1, b2, b3, b4, b5, b6, b7); });
}
std::int16_t P::fillbyteCommand(std::uint8_t ch, std::uint32_t stAdd, std::uint32_t length) {
  return library([&] { return fillbyte(ch, stAdd, length); });
}
std::int16_t P::filldCommand(std::uint16_t ch, std::uint32_t stAdd, std::uint32_t length) {
  return library([&] { return filld(ch, stAdd, length); });
}
std::int16_t P::filliCommand(std::uint16_t ch, std::uint32_t stAdd, std::uint32_t length) {
  return library([&] { return filli(ch, stAdd, length); });
}
// The pattern ends at its first zero byte, so a pattern with a zero inside is cut there.
P::Result<std::int16_t> P::fillkCommand(const Reference& pattern, std::uint32_t stAdd, std::uint32_t length) {
  return withText<std::int16_t>(pattern, [&](const char* t) { return fillk(t, stAdd, length); });
}
P::Result<std::int16_t> P::putByte(const Reference& rws, std::uint32_t addr, std::uint8_t value) {
  return withText<std::int16_t>(rws, [&](const char* t) { return put_byte(t, addr, value); });
}
P::Result<std::int16_t> P::putInt(const Reference& rws, std::uint32_t addr, std::uint16_t value) {
  return withText<std::int16_t>(rws, [&](const char* t) { return put_int(t, addr, value); });
}
P::Result<std::int16_t> P::putLong(const Reference& rws, std::uint32_t addr, std::uint32_t value) {
  return withText<std::int16_t>(rws, [&](const char* t) { return put_long(t, addr, value); });
}
// Scripts call this as pvn_loadbinbuf, although the library function has the shorter name; the
// matching save command differs in the same way.
P::Result<std::int32_t> P::loadbinbufCommand(const Reference& file, std::uint32_t stAdd, std::uint32_t length,
                                             std::uint32_t fileOf) {
  return withText<std::int32_t>(file, [&](const char* t) { return loadbinbuf(t, stAdd, length, fileOf); });
}
P::Result<std::uint32_t> P::loadbufCommand(const Reference& file, std::uint32_t stAdd, std::uint32_t length) {
  return withText<std::uint32_t>(file, [&](const char* t) { return loadbuf(t, stAdd, length); });
}
P::Result<std::int32_t> P::savebinbufCommand(const Reference& file, std::uint32_t stAdd, std::uint32_t length,
                                             std::uint32_t fileOf) {
  return withText<std::int32_t>(file, [&](const char* t) { return savebinbuf(t, stAdd, length, fileOf); });
}
P::Result<std::uint32_t> P::savebufCommand(const Reference& file, std::uint32_t stAdd, std::uint32_t length) {
  return withText<std::uint32_t>(file, [&](const char* t) { return savebuf(t, stAdd, length); });
}
P::Result<std::int16_t> P::setfillBuf(const Reference& rws) {
  return withText<std::int16_t>(rws, [](const char* t) { return setfill_buf(t); });
}
void P::setErrorCount(std::uint16_t count) { library([&] { set_error_count(count); }); }
void P::setErLimits(std::uint16_t limit) { library([&] { set_er_limits(limit); }); }
void P::setMaxMis(std::uint16_t maxCount) { library([&] { set_max_mis(maxCount); }); }
// The parameter is a signed 16-bit value, so 32767 is the largest delay a script can pass.
void P::delaymsCommand(std::int16_t msDelay) { library([&] { delayms(msDelay); }); }
void P::delaysCommand(std::int16_t secDelay) { library([&] { delays(secDelay); }); }
void P::setRwDl(std::uint8_t wrtRdFlg, std::uint32_t dl) { library([&] { set_rw_dl(wrtRdFlg, dl); }); }

// Serves the seven log commands. A script's arguments arrive as references and not as C varargs,
// so the text is formatted here first and only the finished string goes to Log. A format "%d%%"
// with 50 becomes "50%", whose percent sign must not be taken for the start of a conversion.
template <void (*Log)(const char*, ...)>
ePlugInError P::logCommand(const Reference& format, Variadic arguments) {
  // Refuses a format that names no variable before formatting begins.
  if (!format.bytes().named) return PLUGIN_INVALID_VARIABLE_LIST;
  std::string text;
  if (const std::uint32_t rc = formatReferences(text, format, arguments); rc != PLUGIN_NO_ERROR)
    return static_cast<ePlugInError>(rc);
  // The formatted text is written as it is: a '%' in it is not read again.
  library([&] { Log("%s", text.c_str()); });
  return PLUGIN_NO_ERROR;
}

ePlugInError P::rptbufCommand(const Reference& rws, std::uint32_t sAdd, std::uint32_t length) {
  return withTextVoid(rws, [&](const char* t) { rptbuf(t, sAdd, length); });
}
// Takes two texts, which withTextVoid cannot do. Both must name a variable before the library is
// called, and both copies stay alive in this frame during the call.
ePlugInError P::subparCommand(const Reference& spTxt, const Reference& refStr) {
  const TextArgument sp = textOf(spTxt);
  const TextArgument ref = textOf(refStr);
  if (!sp.named || !ref.named) return PLUGIN_INVALID_VARIABLE_LIST;
  library([&] { subpar(sp.c_str(), ref.c_str()); });
  return PLUGIN_NO_ERROR;
}
// The leading :: selects the library's global function, whatever the class itself may have under
// the name reset.
std::uint16_t P::scsiReset() { return library([] { return ::reset(); }); }
std::uint8_t P::setLipType(std::uint8_t lipType) { return library([&] { return set_LIP_type(lipType); }); }
// The table row declares a 32-bit result, but there is nothing to report, so a call that returns
// answers 0.
std::uint32_t P::testTerm() {
  library([] { test_term(); });
  return 0;
}

// Does not use withText: an argument that names no variable is also logged as a failure through
// the library, and the command answers PLUGIN_ERROR instead of PLUGIN_INVALID_VARIABLE_LIST.
P::Result<std::int16_t> P::xfermodeCommand(const Reference& xmode, std::uint32_t parm) {
  const TextArgument mode = textOf(xmode);
  if (!mode.named) {
    library([] { fail("%s", "xfermode() unable to get xmode from stack"); });
    return PLUGIN_ERROR;
  }
  return library([&] { return xfermode(mode.c_str(), parm); });
}
P::Result<std::int16_t> P::xfermode2Command(std::uint16_t phase, const Reference& xmode, std::uint32_t parm) {
  // The argument is handled as in xfermodeCommand; only the phase and the wording of the report
  // differ.
  const TextArgument mode = textOf(xmode);
  if (!mode.named) {
    library([] { fail("%s", "xfermode2() unable to get xmode from stack"); });
    return PLUGIN_ERROR;
  }
  return library([&] { return xfermode2(phase, mode.c_str(), parm); });
}
P::Result<std::int16_t> P::statsReset(const Reference& counterId) {
  return withText<std::int16_t>(counterId, [](const char* t) { return stats_reset(t); });
}

// Copies the last CDB out of the shared CDB buffer and returns a reference to it. Each call reuses
// the same entry and the same bytes, so a script that wants to compare two CDBs must copy the
// first.
Reference P::getLastCdb() {
  const std::uint32_t last = library([] { return get_g_info("LastCDBLen"); });
  const std::uint32_t bound = cdbBuffer_.data != nullptr ? cdbBuffer_.size : 0;
  // The smallest of three limits: the reported length, the source buffer and the plug-in's own
  // array. A reported length of 10 gives 10 as long as both buffers hold that many.
  const std::uint32_t length = std::min({last, bound, static_cast<std::uint32_t>(lastCdbBytes_.size())});
  // The copy lies in the plug-in's own bytes, so a script pointer obtained earlier
  // shows the newest CDB, and never storage that went.
  lastCdbBytes_.fill(0);
  // The bytes were zeroed first, so a 6-byte CDB after a 16-byte one leaves zeros in bytes 6 to 15
  // and not the tail of the older command. A length of 0 also covers a missing source buffer.
  if (length != 0) std::memcpy(lastCdbBytes_.data(), cdbBuffer_.data, length);
  // With no CDB to show, the variable gets a null pointer and length 0.
  lastCdb_.attach(length != 0 ? lastCdbBytes_.data() : nullptr, length, false);
  // The entry is filled in anew on each call and describes a pointer to bytes, in line with the
  // uint8 type in the command's row.
  lastCdbEntry_.type = kTypeUInt8;
  lastCdbEntry_.kind = kKindBuffer;
  lastCdbEntry_.pointerDepth = 1;
  lastCdbEntry_.dimensions.clear();
  lastCdbEntry_.variable = &lastCdb_;
  // Refers to a member of the plug-in, so it holds only as long as the plug-in lives.
  return Reference{&lastCdbEntry_, 0};
}

void P::mtAuto() { library([] { mt_auto(); }); }
void P::mtDisp(std::int16_t start, std::int16_t end) { library([&] { mt_disp(start, end); }); }
std::int16_t P::mtFindFreeSeg(std::int16_t minSeg, std::int16_t maxSeg) {
  return library([&] { return mt_find_free_seg(minSeg, maxSeg); });
}

// One body for the ten mt_get_thread commands that return a single field. Field is a pointer to
// member fixed at compile time, and T is the type declared in the table row.
template <class T, auto Field>
T P::mtThreadField(std::int16_t threadId) {
  return library([&]() -> T {
    const MTElementPublic* element = mt_get_thread(threadId, nullptr);
    // An unknown thread id gives 0, which a script cannot tell from a field that is really 0.
    return element != nullptr ? static_cast<T>(element->*Field) : T{0};
  });
}

namespace {

// Copies one array of an element's public part into the script's buffer, which must
// hold all of it.
template <std::size_t N>
ePlugInError copyElementArray(const Reference& buffer, std::int16_t threadId, const char* nullText,
                              const char* smallText, std::array<std::uint8_t, N> MTElementPublic::*field) {
  // N is deduced from the member pointer, so the size that is checked follows the array's
  // declaration.
  const ReferencedBytes b = buffer.bytes();
  if (!b.named) return PLUGIN_INVALID_VARIABLE_LIST;
  PlugInBase::runLibraryCall([&] {
    // Missing storage and a buffer that is too small are reported through the library's log; the
    // command itself still answers PLUGIN_NO_ERROR.
    if (b.data == nullptr) {
      fail_program_logic("%s", nullText);
      return;
    }
    if (b.size < N) {
      // smallText is used as the format string, so a caller's text must contain exactly one %u,
      // which shows the required size.
      fail_program_logic(smallText, static_cast<unsigned>(N));
      return;
    }
    // When no element belongs to the thread id, the script's buffer is left as it was and nothing
    // is reported here.
    if (const MTElementPublic* element = mt_get_thread(threadId, nullptr))
      std::copy_n((element->*field).begin(), N, b.data);
  });
  return PLUGIN_NO_ERROR;
}

}  // namespace

// Requires a buffer for the whole cmd array, PVN_MAX_LAST_CDB_SIZE bytes, even if the command
// issued was shorter.
ePlugInError P::mtThreadCmd(std::int16_t threadId, const Reference& cdb) {
  return copyElementArray(cdb, threadId, "mt_get_thread_cmd() recieved NULL cdb ptr",
                          "mt_get_thread_cmd() received cdb buffer that is too small - require %u",
                          &MTElementPublic::cmd);
}
// The same copy for the sense data; the required size is that of the sense_data array.
ePlugInError P::mtThreadSenseData(std::int16_t threadId, const Reference& sense) {
  return copyElementArray(sense, threadId, "mt_get_thread_sense_data() recieved NULL sense ptr",
                          "mt_get_thread_sense_data() received sense buffer that is too small - require %u",
                          &MTElementPublic::sense_data);
}
std::uint16_t P::mtPoll() { return library([] { return mt_poll(); }); }
std::int16_t P::mtQueued(std::uint32_t id) { return library([&] { return mt_queued(id); }); }
std::uint16_t P::mtRelieve() { return library([] { return mt_relieve(); }); }
std::uint16_t P::mtResize(std::uint16_t tableSize) { return library([&] { return mt_resize(tableSize); }); }
void P::mtStack() { library([] { mt_stack(); }); }
// Calls mt_term once. The repetition, the deadline and the fallback to a reset belong to
// finishOutstandingCommands and do not apply to a script's own call.
std::uint16_t P::mtTerm() { return library([] { return mt_term(); }); }
// The library functions take a 16-bit argument, but the script commands have no parameter and so
// pass 0 each time.
template <void (*Queue)(std::uint16_t)>
void P::queueCommand() {
  library([] { Queue(0); });
}
void P::queueTerm() { library([] { queue_term(); }); }
void P::taskMgmt(std::uint32_t taskType) { library([&] { task_mgmt(taskType); }); }
void P::taskAbort(std::int16_t threadId) { library([&] { task_abort(threadId); }); }
