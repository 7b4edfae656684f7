// The LabJack UD driver library (labjackud.dll) as the LabJack plug-in calls it,
// in place of loading it from the Windows folder: its functions with the same names
// and arguments, each answering an LJE_ error code (0 success). Pointer arguments
// are views the call reads or fills within their size; the plug-in checks them
// against the script's buffers first.
// Nothing is loaded from a path: the lab installs the devices it simulates, and
// with none installed the library counts as not installed.
//
// The library's constants are one table (kLabJackConstants), which StringToConstant
// reads too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// One name with its number. Numbers repeat across the table: 10 belongs to LJ_ioGET_AIN,
// LJ_chHARDWARE_VERSION, LJ_tc2MHZ and LJE_INVALID_PARAMETER, among others. Going from a number
// back to a name therefore needs a prefix to narrow the search. The LJE_ entries do not repeat a
// number among themselves, so an error code has at most one name.
struct LabJackConstant {
  // Points at a string literal, so the views labJackErrorName returns stay valid for the whole
  // run. A name kept in a temporary buffer would leave them dangling.
  const char* name;
  // Signed, because some entries are below zero: LJE_DEVICE_NOT_CALIBRATED is -1 and
  // LJE_UNABLE_TO_READ_CALDATA is -2. A check for failure has to compare with 0, not look for
  // positive codes.
  std::int32_t value;
};

// The constants of the library's published header, by name.
inline constexpr LabJackConstant kLabJackConstants[] = {
    {"LJ_dtUE9", 9}, {"LJ_dtU3", 3}, {"LJ_ctUSB", 1}, {"LJ_ctETHERNET", 2}, {"LJ_ctUSB_RAW", 101},
    {"LJ_ctETHERNET_RAW", 102}, {"LJ_ioGET_AIN", 10}, {"LJ_ioGET_AIN_DIFF", 15}, {"LJ_ioPUT_AIN_RANGE", 2000},
    {"LJ_ioGET_AIN_RANGE", 2001}, {"LJ_ioPUT_ANALOG_ENABLE_BIT", 2013}, {"LJ_ioGET_ANALOG_ENABLE_BIT", 2014},
    {"LJ_ioPUT_ANALOG_ENABLE_PORT", 2015}, {"LJ_ioGET_ANALOG_ENABLE_PORT", 2016}, {"LJ_ioPUT_DAC", 20},
    {"LJ_ioPUT_DAC_ENABLE", 2002}, {"LJ_ioGET_DAC_ENABLE", 2003}, {"LJ_ioGET_DIGITAL_BIT", 30},
    {"LJ_ioGET_DIGITAL_BIT_DIR", 31}, {"LJ_ioGET_DIGITAL_BIT_STATE", 32}, {"LJ_ioGET_DIGITAL_PORT", 35},
    {"LJ_ioGET_DIGITAL_PORT_DIR", 36}, {"LJ_ioGET_DIGITAL_PORT_STATE", 37}, {"LJ_ioPUT_DIGITAL_BIT", 40},
    {"LJ_ioPUT_DIGITAL_PORT", 45}, {"LJ_ioPUT_WAIT", 70}, {"LJ_ioGET_COUNTER", 50},
    {"LJ_ioPUT_COUNTER_ENABLE", 2008}, {"LJ_ioGET_COUNTER_ENABLE", 2009}, {"LJ_ioPUT_COUNTER_RESET", 2012},
    {"LJ_ioGET_TIMER", 60}, {"LJ_ioPUT_TIMER_VALUE", 2006}, {"LJ_ioPUT_TIMER_MODE", 2004},
    {"LJ_ioGET_TIMER_MODE", 2005}, {"LJ_ioSHT_GET_READING", 500}, {"LJ_ioSHT_DATA_CHANNEL", 501},
    {"LJ_ioSHT_CLOCK_CHANNEL", 502}, {"LJ_ioSPI_COMMUNICATION", 503}, {"LJ_ioPIN_CONFIGURATION_RESET", 2017},
    {"LJ_ioRAW_OUT", 100}, {"LJ_ioRAW_IN", 101}, {"LJ_ioSET_DEFAULTS", 103}, {"LJ_ioADD_STREAM_CHANNEL", 200},
    {"LJ_ioADD_STREAM_CHANNEL_DIFF", 206}, {"LJ_ioCLEAR_STREAM_CHANNELS", 201}, {"LJ_ioSTART_STREAM", 202},
    {"LJ_ioSTOP_STREAM", 203}, {"LJ_ioGET_STREAM_DATA", 204}, {"LJ_ioSET_STREAM_CALLBACK", 205},
    {"LJ_ioBUZZER", 300}, {"LJ_ioPUT_CONFIG", 1000}, {"LJ_ioGET_CONFIG", 1001}, {"LJ_ioSWDT_CONFIG", 504},
    {"LJ_ioANALOG_INPUT", 10}, {"LJ_ioANALOG_OUTPUT", 20}, {"LJ_ioDIGITAL_BIT_IN", 30}, {"LJ_ioDIGITAL_PORT_IN", 35},
    {"LJ_ioDIGITAL_BIT_OUT", 40}, {"LJ_ioDIGITAL_PORT_OUT", 45}, {"LJ_ioCOUNTER", 50}, {"LJ_ioTIMER", 60},
    {"LJ_ioPUT_COUNTER_MODE", 2010}, {"LJ_ioGET_COUNTER_MODE", 2011}, {"LJ_ioGET_TIMER_VALUE", 2007},
    {"LJ_ioCYCLE_PORT", 102}, {"LJ_ioPUT_CAL_CONSTANTS", 400}, {"LJ_ioGET_CAL_CONSTANTS", 401},
    {"LJ_ioPUT_USER_MEM", 402}, {"LJ_ioGET_USER_MEM", 403}, {"LJ_ioPUT_USB_STRINGS", 404},
    {"LJ_ioGET_USB_STRINGS", 405}, {"LJ_chLOCALID", 0}, {"LJ_chHARDWARE_VERSION", 10}, {"LJ_chSERIAL_NUMBER", 12},
    {"LJ_chFIRMWARE_VERSION", 11}, {"LJ_chBOOTLOADER_VERSION", 15}, {"LJ_chCOMM_POWER_LEVEL", 1},
    {"LJ_chIP_ADDRESS", 2}, {"LJ_chGATEWAY", 3}, {"LJ_chSUBNET", 4}, {"LJ_chPORTA", 5}, {"LJ_chPORTB", 6},
    {"LJ_chDHCP", 7}, {"LJ_chPRODUCTID", 8}, {"LJ_chMACADDRESS", 9}, {"LJ_chCOMM_FIRMWARE_VERSION", 11},
    {"LJ_chCONTROL_POWER_LEVEL", 13}, {"LJ_chCONTROL_FIRMWARE_VERSION", 14}, {"LJ_chCONTROL_BOOTLOADER_VERSION", 15},
    {"LJ_chCONTROL_RESET_SOURCE", 16}, {"LJ_chUE9_PRO", 19}, {"LJ_chLED_STATE", 17}, {"LJ_chSDA_SCL", 18},
    {"LJ_chCAL_CONSTANTS", 400}, {"LJ_chUSER_MEM", 402}, {"LJ_chUSB_STRINGS", 404},
    {"LJ_chNUMBER_TIMERS_ENABLED", 1000}, {"LJ_chTIMER_CLOCK_BASE", 1001}, {"LJ_chTIMER_CLOCK_DIVISOR", 1002},
    {"LJ_chTIMER_COUNTER_PIN_OFFSET", 1003}, {"LJ_chAIN_RESOLUTION", 2000}, {"LJ_chAIN_SETTLING_TIME", 2001},
    {"LJ_chAIN_BINARY", 2002}, {"LJ_chDAC_BINARY", 3000}, {"LJ_chSHT_TEMP", 5000}, {"LJ_chSHT_RH", 5001},
    {"LJ_chSPI_AUTO_CS", 5100}, {"LJ_chSPI_DISABLE_DIR_CONFIG", 5101}, {"LJ_chSPI_MODE", 5102},
    {"LJ_chSPI_CLOCK_FACTOR", 5103}, {"LJ_chSPI_MOSI_PINNUM", 5104}, {"LJ_chSPI_MISO_PINNUM", 5105},
    {"LJ_chSPI_CLK_PINNUM", 5106}, {"LJ_chSPI_CS_PINNUM", 5107}, {"LJ_chSTREAM_SCAN_FREQUENCY", 4000},
    {"LJ_chSTREAM_BUFFER_SIZE", 4001}, {"LJ_chSTREAM_CLOCK_OUTPUT", 4002}, {"LJ_chSTREAM_EXTERNAL_TRIGGER", 4003},
    {"LJ_chSTREAM_WAIT_MODE", 4004}, {"LJ_chSTREAM_DISABLE_AUTORECOVERY", 4005}, {"LJ_chSTREAM_BACKLOG_COMM", 4105},
    {"LJ_chSTREAM_BACKLOG_CONTROL", 4106}, {"LJ_chSTREAM_BACKLOG_UD", 4107},
    {"LJ_chSTREAM_SAMPLES_PER_PACKET", 4108}, {"LJ_chALL_CHANNELS", -1}, {"LJ_chSWDT_RESET_COMM", 5200},
    {"LJ_chSWDT_RESET_CONTROL", 5201}, {"LJ_chSWDT_UDPATE_DIO0", 5202}, {"LJ_chSWDT_UPDATE_DIO1", 5203},
    {"LJ_chSWDT_DIO0", 5204}, {"LJ_chSWDT_DIO1", 5205}, {"LJ_chSWDT_UPDATE_DAC0", 5206},
    {"LJ_chSWDT_UPDATE_DAC1", 5207}, {"LJ_chSWDT_DAC0", 5208}, {"LJ_chSWDT_DAC1", 5209},
    {"LJ_chSWDT_DACS_ENABLE", 5210}, {"LJ_chSWDT_ENABLE", 5211}, {"LJ_chSWDT_DISABLE", 5212},
    {"LJ_chTIMER_CLOCK_CONFIG", 1001}, {"LJ_INVALID_CONSTANT", -999}, {"LJ_ttB", 6001}, {"LJ_ttE", 6002},
    {"LJ_ttJ", 6003}, {"LJ_ttK", 6004}, {"LJ_ttN", 6005}, {"LJ_ttR", 6006}, {"LJ_ttS", 6007}, {"LJ_ttT", 6008},
    {"LJ_rgBIP20V", 1}, {"LJ_rgBIP10V", 2}, {"LJ_rgBIP5V", 3}, {"LJ_rgBIP4V", 4}, {"LJ_rgBIP2P5V", 5},
    {"LJ_rgBIP2V", 6}, {"LJ_rgBIP1P25V", 7}, {"LJ_rgBIP1V", 8}, {"LJ_rgBIPP625V", 9}, {"LJ_rgUNI20V", 101},
    {"LJ_rgUNI10V", 102}, {"LJ_rgUNI5V", 103}, {"LJ_rgUNI4V", 104}, {"LJ_rgUNI2P5V", 105}, {"LJ_rgUNI2V", 106},
    {"LJ_rgUNI1P25V", 107}, {"LJ_rgUNI1V", 108}, {"LJ_rgUNIP625V", 109}, {"LJ_rgUNIP500V", 110},
    {"LJ_rgUNIP3125V", 111}, {"LJ_tmPWM16", 0}, {"LJ_tmPWM8", 1}, {"LJ_tmRISINGEDGES32", 2},
    {"LJ_tmFALLINGEDGES32", 3}, {"LJ_tmDUTYCYCLE", 4}, {"LJ_tmFIRMCOUNTER", 5}, {"LJ_tmFIRMCOUNTERDEBOUNCE", 6},
    {"LJ_tmFREQOUT", 7}, {"LJ_tmQUAD", 8}, {"LJ_tmTIMERSTOP", 9}, {"LJ_tmSYSTIMERLOW", 10},
    {"LJ_tmSYSTIMERHIGH", 11}, {"LJ_tmRISINGEDGES16", 12}, {"LJ_tmFALLINGEDGES16", 13}, {"LJ_tc750KHZ", 0},
    {"LJ_tcSYS", 1}, {"LJ_tc2MHZ", 10}, {"LJ_tc6MHZ", 11}, {"LJ_tc24MHZ", 12}, {"LJ_tc500KHZ_DIV", 13},
    {"LJ_tc2MHZ_DIV", 14}, {"LJ_tc6MHZ_DIV", 15}, {"LJ_tc24MHZ_DIV", 16}, {"LJ_tc4MHZ", 20}, {"LJ_tc12MHZ", 21},
    {"LJ_tc48MHZ", 22}, {"LJ_tc1MHZ_DIV", 23}, {"LJ_tc4MHZ_DIV", 24}, {"LJ_tc12MHZ_DIV", 25}, {"LJ_tc48MHZ_DIV", 26},
    {"LJ_swNONE", 1}, {"LJ_swALL_OR_NONE", 2}, {"LJ_swPUMP", 11}, {"LJ_swSLEEP", 12}, {"LJE_NOERROR", 0},
    {"LJE_INVALID_CHANNEL_NUMBER", 2}, {"LJE_INVALID_RAW_INOUT_PARAMETER", 3}, {"LJE_UNABLE_TO_START_STREAM", 4},
    {"LJE_UNABLE_TO_STOP_STREAM", 5}, {"LJE_NOTHING_TO_STREAM", 6}, {"LJE_UNABLE_TO_CONFIG_STREAM", 7},
    {"LJE_BUFFER_OVERRUN", 8}, {"LJE_STREAM_NOT_RUNNING", 9}, {"LJE_INVALID_PARAMETER", 10},
    {"LJE_INVALID_STREAM_FREQUENCY", 11}, {"LJE_INVALID_AIN_RANGE", 12}, {"LJE_STREAM_CHECKSUM_ERROR", 13},
    {"LJE_STREAM_COMMAND_ERROR", 14}, {"LJE_STREAM_ORDER_ERROR", 15}, {"LJE_AD_PIN_CONFIGURATION_ERROR", 16},
    {"LJE_REQUEST_NOT_PROCESSED", 17}, {"LJE_SCRATCH_ERROR", 19}, {"LJE_DATA_BUFFER_OVERFLOW", 20},
    {"LJE_ADC0_BUFFER_OVERFLOW", 21}, {"LJE_FUNCTION_INVALID", 22}, {"LJE_SWDT_TIME_INVALID", 23},
    {"LJE_FLASH_ERROR", 24}, {"LJE_STREAM_IS_ACTIVE", 25}, {"LJE_STREAM_TABLE_INVALID", 26},
    {"LJE_STREAM_CONFIG_INVALID", 27}, {"LJE_STREAM_BAD_TRIGGER_SOURCE", 28}, {"LJE_STREAM_INVALID_TRIGGER", 30},
    {"LJE_STREAM_ADC0_BUFFER_OVERFLOW", 31}, {"LJE_STREAM_SAMPLE_NUM_INVALID", 33},
    {"LJE_STREAM_BIPOLAR_GAIN_INVALID", 34}, {"LJE_STREAM_SCAN_RATE_INVALID", 35}, {"LJE_TIMER_INVALID_MODE", 36},
    {"LJE_TIMER_QUADRATURE_AB_ERROR", 37}, {"LJE_TIMER_QUAD_PULSE_SEQUENCE", 38}, {"LJE_TIMER_BAD_CLOCK_SOURCE", 39},
    {"LJE_TIMER_STREAM_ACTIVE", 40}, {"LJE_TIMER_PWMSTOP_MODULE_ERROR", 41}, {"LJE_TIMER_SEQUENCE_ERROR", 42},
    {"LJE_TIMER_SHARING_ERROR", 43}, {"LJE_TIMER_LINE_SEQUENCE_ERROR", 44}, {"LJE_EXT_OSC_NOT_STABLE", 45},
    {"LJE_INVALID_POWER_SETTING", 46}, {"LJE_PLL_NOT_LOCKED", 47}, {"LJE_INVALID_PIN", 48},
    {"LJE_IOTYPE_SYNCH_ERROR", 49}, {"LJE_INVALID_OFFSET", 50}, {"LJE_FEEDBACK_IOTYPE_NOT_VALID", 51},
    {"LJE_CANT_CONFIGURE_PIN_FOR_ANALOG", 67}, {"LJE_CANT_CONFIGURE_PIN_FOR_DIGITAL", 68}, {"LJE_SHT_CRC", 52},
    {"LJE_SHT_MEASREADY", 53}, {"LJE_SHT_ACK", 54}, {"LJE_SHT_SERIAL_RESET", 55}, {"LJE_SHT_COMMUNICATION", 56},
    {"LJE_AIN_WHILE_STREAMING", 57}, {"LJE_STREAM_TIMEOUT", 58}, {"LJE_STREAM_CONTROL_BUFFER_OVERFLOW", 59},
    {"LJE_STREAM_SCAN_OVERLAP", 60}, {"LJE_FIRMWARE_VERSION_IOTYPE", 61}, {"LJE_FIRMWARE_VERSION_CHANNEL", 62},
    {"LJE_FIRMWARE_VERSION_VALUE", 63}, {"LJE_HARDWARE_VERSION_IOTYPE", 64}, {"LJE_HARDWARE_VERSION_CHANNEL", 65},
    {"LJE_HARDWARE_VERSION_VALUE", 66}, {"LJE_MIN_GROUP_ERROR", 1000}, {"LJE_UNKNOWN_ERROR", 1001},
    {"LJE_INVALID_DEVICE_TYPE", 1002}, {"LJE_INVALID_HANDLE", 1003}, {"LJE_DEVICE_NOT_OPEN", 1004},
    {"LJE_NO_DATA_AVAILABLE", 1005}, {"LJE_NO_MORE_DATA_AVAILABLE", 1006}, {"LJE_LABJACK_NOT_FOUND", 1007},
    {"LJE_COMM_FAILURE", 1008}, {"LJE_CHECKSUM_ERROR", 1009}, {"LJE_DEVICE_ALREADY_OPEN", 1010},
    {"LJE_COMM_TIMEOUT", 1011}, {"LJE_USB_DRIVER_NOT_FOUND", 1012}, {"LJE_INVALID_CONNECTION_TYPE", 1013},
    {"LJE_INVALID_MODE", 1014}, {"LJE_DEVICE_NOT_CALIBRATED", -1}, {"LJE_UNABLE_TO_READ_CALDATA", -2},
};
// Stops the build when an entry is added or lost without this count being changed too. It checks
// only the number of entries: a mistyped value or a name entered twice in place of another still
// passes.
static_assert(std::size(kLabJackConstants) == 284);

namespace labjack {

// These repeat values from the table so that code can compare against a name the compiler checks,
// with no string lookup at run time. Nothing ties the two together: a value changed here must be
// changed in kLabJackConstants too, or labJackErrorName would no longer give the matching name.
constexpr std::int32_t LJE_NOERROR = 0;
constexpr std::int32_t LJE_INVALID_PARAMETER = 10;
// The codes from here to 1007 lie above the table's LJE_MIN_GROUP_ERROR (1000), which in the UD
// driver separates errors that concern a whole group of requests from those of a single request,
// such as 10 and 22.
constexpr std::int32_t LJE_INVALID_DEVICE_TYPE = 1002;
constexpr std::int32_t LJE_INVALID_HANDLE = 1003;
constexpr std::int32_t LJE_DEVICE_NOT_OPEN = 1004;
constexpr std::int32_t LJE_NO_DATA_AVAILABLE = 1005;
constexpr std::int32_t LJE_NO_MORE_DATA_AVAILABLE = 1006;
constexpr std::int32_t LJE_LABJACK_NOT_FOUND = 1007;
constexpr std::int32_t LJE_FUNCTION_INVALID = 22;
// A lookup result rather than an error code. Its name lacks the LJE_ prefix, so
// labJackErrorName(-999) finds nothing.
constexpr std::int32_t LJ_INVALID_CONSTANT = -999;

}  // namespace labjack

// The value of a constant's name (exact), none for an unknown one.
std::optional<std::int32_t> labJackConstant(std::string_view name);
// The name of an error code ("LJE_..."), none for a code without one.
std::optional<std::string_view> labJackErrorName(std::int32_t code);

// The driver's calls as an abstract interface, so that a simulated device can answer them. Work
// goes one of two ways: requests are queued with AddRequest, run with Go or GoOne and read back
// with the result calls, or a single call whose name starts with "e" does the whole job. Results
// come back through reference and span arguments, since the return value is mostly taken by the
// error code. The lock in installedLabJackUd is gone before a method is called, so it does not
// keep calls from different threads apart.
class LabJackUd {
 public:
  // Runs when the last shared reference goes. After another library was installed, that can be in
  // a caller that still holds the earlier one.
  virtual ~LabJackUd() = default;

  // The handle comes back through the last argument and is what the later device calls take; use
  // it only when the return value is 0. Device and connection types are numbers from the table: a
  // U3 over USB is 3 (LJ_dtU3) with 1 (LJ_ctUSB). A non-zero firstFound asks for the first device
  // found, whatever the address.
  virtual std::int32_t OpenLabJack(std::int32_t deviceType, std::int32_t connectionType, const std::string& address,
                                   std::int32_t firstFound, std::int32_t& handle) = 0;
  // Up to 128 devices; the arrays hold as many entries as the call may write.
  virtual std::int32_t ListAll(std::int32_t deviceType, std::int32_t connectionType, std::int32_t& numFound,
                               std::span<std::int32_t> serialNumbers, std::span<std::int32_t> ids,
                               std::span<double> addresses) = 0;
  virtual std::int32_t ResetLabJack(std::int32_t handle) = 0;
  // Only queues the request; the device is not touched until Go or GoOne. To set the first analog
  // output to 2.5 V, ioType is 20 (LJ_ioPUT_DAC), channel 0 and value 2.5. userData takes no part
  // in the request and comes back with its result, so a caller can tell requests apart. x1 has 32
  // bits and cannot carry a 64-bit pointer.
  virtual std::int32_t AddRequest(std::int32_t handle, std::int32_t ioType, std::int32_t channel, double value,
                                  std::int32_t x1, double userData) = 0;
  // Runs the queued requests of every open device, where GoOne runs those of one handle. Success
  // here does not mean that each request succeeded: their own errors come with their results.
  virtual std::int32_t Go() = 0;
  virtual std::int32_t GoOne(std::int32_t handle) = 0;
  // Queues, runs and reads back one request in a single call. value goes both ways, because some
  // request types take an input from it, so set it before the call even when only the result
  // matters.
  virtual std::int32_t eGet(std::int32_t handle, std::int32_t ioType, std::int32_t channel, double& value,
                            std::int32_t x1) = 0;
  // Takes value by copy, so nothing but the error code comes back. A request that answers with a
  // reading needs eGet.
  virtual std::int32_t ePut(std::int32_t handle, std::int32_t ioType, std::int32_t channel, double value,
                            std::int32_t x1) = 0;
  // Finds a result of the last run by its ioType and channel, so both must match what was queued.
  // The return value is the error of that one request, and value is meaningful only when it is 0.
  virtual std::int32_t GetResult(std::int32_t handle, std::int32_t ioType, std::int32_t channel, double& value) = 0;
  // Starts a walk over the results, for callers that do not know which requests were queued.
  // ioType, channel, x1 and userData are outputs here and identify the request that the value
  // belongs to.
  virtual std::int32_t GetFirstResult(std::int32_t handle, std::int32_t& ioType, std::int32_t& channel, double& value,
                                      std::int32_t& x1, double& userData) = 0;
  // Continues the walk that GetFirstResult began; LJE_NO_MORE_DATA_AVAILABLE (1006) marks its end.
  // Other codes can be the error of the one request just returned, so a loop that stops at the
  // first non-zero code would miss the results after it.
  virtual std::int32_t GetNextResult(std::int32_t handle, std::int32_t& ioType, std::int32_t& channel, double& value,
                                     std::int32_t& x1, double& userData) = 0;
  // range is a code from the LJ_rg entries, not a number of volts: plus or minus 10 V is 2
  // (LJ_rgBIP10V), while 10 is no range in the table. With binary non-zero, voltage receives the
  // raw converter reading instead of volts.
  virtual std::int32_t eAIN(std::int32_t handle, std::int32_t channelP, std::int32_t channelN, double& voltage,
                            std::int32_t range, std::int32_t resolution, std::int32_t settling, std::int32_t binary,
                            std::int32_t reserved1, std::int32_t reserved2) = 0;
  // binary changes the meaning of voltage as in eAIN: when it is non-zero, the number is a raw
  // converter value, so passing volts with it would set a quite different output.
  virtual std::int32_t eDAC(std::int32_t handle, std::int32_t channel, double voltage, std::int32_t binary,
                            std::int32_t reserved1, std::int32_t reserved2) = 0;
  // The level read comes back in state and the return value is only the error code. Mixing them up
  // is easy to miss, since 0 is both a low level and success.
  virtual std::int32_t eDI(std::int32_t handle, std::int32_t channel, std::int32_t& state) = 0;
  virtual std::int32_t eDO(std::int32_t handle, std::int32_t channel, std::int32_t state) = 0;
  // The arrays hold numRequests entries each.
  virtual std::int32_t eAddGoGet(std::int32_t handle, std::span<const std::int32_t> ioTypes,
                                 std::span<const std::int32_t> channels, std::span<double> values,
                                 std::span<const std::int32_t> x1s, std::span<std::int32_t> requestErrors,
                                 std::int32_t& goError, std::span<std::int32_t> resultErrors) = 0;
  // Timers and counters: 6 timers and 2 counters of each array.
  virtual std::int32_t eTCConfig(std::int32_t handle, std::span<const std::int32_t> enableTimers,
                                 std::span<const std::int32_t> enableCounters, std::int32_t tcPinOffset,
                                 std::int32_t timerClockBaseIndex, std::int32_t timerClockDivisor,
                                 std::span<const std::int32_t> timerModes, std::span<const double> timerValues) = 0;
  // Entries with the same index belong to the same timer or counter, with the array sizes of
  // eTCConfig. timerValues goes both ways: it brings the new values for the timers to be updated
  // and receives the readings, so a caller that needs its inputs afterwards must keep a copy.
  virtual std::int32_t eTCValues(std::int32_t handle, std::span<const std::int32_t> readTimers,
                                 std::span<const std::int32_t> updateResetTimers,
                                 std::span<const std::int32_t> readCounters, std::span<const std::int32_t> resetCounters,
                                 std::span<double> timerValues, std::span<double> counterValues) = 0;
  // Takes no handle, as it is a calculation that needs no open device. Both temperatures are in
  // kelvin, so a cold junction at 25 degrees Celsius is passed as 298.15. tcType is one of the
  // LJ_tt entries, for example 6004 for type K.
  virtual std::int32_t TCVoltsToTemp(std::int32_t tcType, double tcVolts, double cjTempK, double& tcTempK) = 0;
  // Returns the version itself, not an error code, so a non-zero result is no failure and must not
  // go to labJackErrorName.
  virtual double GetDriverVersion() = 0;
  // The text is zero-terminated within the view.
  virtual void ErrorToString(std::int32_t errorCode, std::span<char> text) = 0;
  // Returns the constant's number, not an error code: "LJ_ioPUT_DAC" gives 20. An unknown name
  // gives LJ_INVALID_CONSTANT (-999), where labJackConstant returns an empty optional.
  virtual std::int32_t StringToConstant(const std::string& text) = 0;
  // Writes a numeric network address as dotted text, in hexadecimal parts when hexDot is non-zero.
  // The longest decimal form has four parts of three digits, three dots and the terminator, 16
  // characters in all.
  virtual std::int32_t DoubleToStringAddress(double number, std::span<char> text, std::int32_t hexDot) = 0;
  // The reverse of DoubleToStringAddress; hexDot must match the form of the text, or the same
  // digits give another number. A double holds any 32-bit address exactly.
  virtual std::int32_t StringToDoubleAddress(const std::string& text, double& number, std::int32_t hexDot) = 0;
};

// Null: the library is not installed.
void installLabJackUd(std::shared_ptr<LabJackUd> library);
// Returns a shared reference that keeps the library alive even if another is installed meanwhile.
// Test it for null, and keep the same one for a whole sequence of calls: a second fetch may return
// a different library, to which handles opened on the first need mean nothing.
std::shared_ptr<LabJackUd> installedLabJackUd();

}  // namespace platform
