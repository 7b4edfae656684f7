// The OpenSSL plug-in's refusals, one short script each through a complete headless
// engine: the plug-in's message, the run-time error, and nothing written (a second
// command of the session prints what the failed call would have written).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ScriptRunner.h"

namespace {

// Picks the run-time error text that runTimeError builds. kBoundary has a text of its own with an
// extra line; the other two share one shape and differ in their opening words.
enum class Error { kBoundary, kIllegalParameter, kNotExecuted };

// One refusal: two commands for one session and the texts they must produce. The variables
// declared by script are still there for check, although script ended in a run-time error.
struct ErrorCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Sets known values before the failing call, such as n = 7 or a buffer filled with 0x5A. Finding
  // them unchanged afterwards is the proof that the call wrote nothing.
  const char* script;   // ends with the call that fails
  // Where the call has no output to look at, this prints only "checked", which still shows that
  // the session goes on after the error.
  const char* check;    // runs after it, in the same session
  // Must end in a newline, because the test joins checked directly to it.
  const char* message;  // the plug-in's message
  const char* checked;  // what the check prints
  Error error;
  // In lower case, although the script calls the command in mixed case: EVP_DigestFinal is
  // reported as evp_digestfinal.
  const char* command;  // as the run-time error names it
};

// Builds the complete error text, since the test compares for equality. For kIllegalParameter and
// "evp_blocksize" it gives "Illegal parameter passed to function OpenSSL - evp_blocksize", a
// newline and the fatal line with its two spaces.
std::string runTimeError(Error error, const std::string& command) {
  if (error == Error::kBoundary)
    return "Script attempted illegal boundary dereference at runtime OpenSSL - " + command +
           "\nUser attempted NULL pointer deref.\nFatal  runtime error.\n";
  // Whatever is not kIllegalParameter ends up as "Command not executed", so a new enumerator needs
  // a branch of its own.
  const char* text = error == Error::kIllegalParameter ? "Illegal parameter passed to function" : "Command not executed";
  // The parentheses make a std::string first; text and the literal are both plain character
  // pointers and could not be added.
  return text + (" OpenSSL - " + command) + "\nFatal  runtime error.\n";
}

// In the rows below, B goes with sizes, lengths and output pointers, P with contexts and digest
// names, and X with the one unknown cipher.
constexpr Error B = Error::kBoundary, P = Error::kIllegalParameter, X = Error::kNotExecuted;
// Reads out[31], so a script using it must declare n and at least 32 bytes of out. Rows with a
// smaller out bring their own check, for example out[15] for 16 bytes.
constexpr const char* kOutAndN = "printf(\"%02X %02X %d\\n\", out[0], out[31], n)";

// Several rows sit just past a limit. 63 bytes of out are refused even for md5, whose digest takes
// 16; 8 bytes of input with 15 of output are one short of input plus an 8-byte block; and a final
// into 7 bytes is one short of a block.
const ErrorCase kCases[] = {
    {"DigestFinalIntoThirtyTwoBytes",
     "uint8 out[32]; int32 n = 7; memset(out, 0x5A, 32); EVP_DigestInit(); "
     "EVP_DigestUpdate(evpMDContext, \"abc\", 3); EVP_DigestFinal(evpMDContext, out, &n)",
     kOutAndN, "ERROR: EVP_DigestFinal(): buffer too small for digest result.\n", "5A 5A 7\n", B, "evp_digestfinal"},
    {"DigestFinalShortOutl",
     "uint8 out[64]; uint8 n[2]; memset(out, 0x5A, 64); EVP_DigestInit(); EVP_DigestFinal(evpMDContext, out, n)",
     "printf(\"%02X %02X\\n\", out[0], n[0])", "ERROR: EVP_DigestFinal(): invalid pointer for outl.\n", "5A 00\n", B,
     "evp_digestfinal"},
    {"DigestUpdateLengthBeyondItsBuffer", "uint8 in[4]; EVP_DigestInit(); EVP_DigestUpdate(evpMDContext, in, 5)",
     "printf(\"checked\\n\")", "ERROR: EVP_DigestUpdate(): length longer than buffer.\n", "checked\n", B,
     "evp_digestupdate"},
    {"SimpleDigestLengthBeyondItsBuffer",
     "uint8 in[3]; uint8 out[64]; int32 n = 7; memset(out, 0x5A, 64); n = EVP_SimpleDigest(\"sha1\", in, 4, out)",
     kOutAndN, "ERROR: EVP_SimpleDigest(): length longer than buffer.\n", "5A 5A 7\n", B, "evp_simpledigest"},
    {"SimpleDigestNegativeLength",
     "uint8 in[3]; uint8 out[64]; int32 n = 7; memset(out, 0x5A, 64); n = EVP_SimpleDigest(\"sha1\", in, -1, out)",
     kOutAndN, "ERROR: EVP_SimpleDigest(): length longer than buffer.\n", "5A 5A 7\n", B, "evp_simpledigest"},
    {"SimpleDigestUnknownName",
     "uint8 out[64]; int32 n = 7; memset(out, 0x5A, 64); n = EVP_SimpleDigest(\"sha7\", \"abc\", 3, out)", kOutAndN,
     "ERROR: EVP_SimpleDigest(): unknown digest type.\n", "5A 5A 7\n", P, "evp_simpledigest"},
    {"SimpleDigestShortOut",
     "uint8 out[63]; int32 n = 7; memset(out, 0x5A, 63); n = EVP_SimpleDigest(\"md5\", \"abc\", 3, out)", kOutAndN,
     "ERROR: EVP_SimpleDigest(): buffer too small for digest result.\n", "5A 5A 7\n", B, "evp_simpledigest"},
    // Contexts are handles of the plug-in: any other value names none.
    {"BogusCipherContext", "int32 n = 7; n = EVP_BlockSize(evpContext + 1000)", "printf(\"%d\\n\", n)",
     "ERROR: NULL context not valid.\n", "7\n", P, "evp_blocksize"},
    {"DigestContextGivenForTheCipher", "int32 n = 7; n = EVP_EncryptInit(evpMDContext)", "printf(\"%d\\n\", n)",
     "ERROR: NULL context not valid.\n", "7\n", P, "evp_encryptinit"},
    {"ZeroDigestContext", "EVP_DigestInit(0)", "printf(\"checked\\n\")", "ERROR: NULL context not valid.\n",
     "checked\n", P, "evp_digestinit"},
    {"CipherContextWithoutACipher", "int32 n = 7; n = EVP_KeyLength()", "printf(\"%d\\n\", n)",
     "ERROR: Context has no selected cipher.\n", "7\n", P, "evp_keylength"},
    // An unknown digest handle leaves the context without a digest; so does a final.
    {"DigestContextWithoutADigest",
     "uint8 in[4]; EVP_DigestInit(evpMDContext, EVP_sha1() + 1); EVP_DigestUpdate(evpMDContext, in, 4)",
     "printf(\"checked\\n\")", "ERROR: Context has no selected cipher.\n", "checked\n", P, "evp_digestupdate"},
    {"DigestFinalTwice",
     "uint8 out[64]; int32 n = 7; EVP_DigestInit(); EVP_DigestFinal(evpMDContext, out, &n); memset(out, 0x5A, 64); "
     "n = 7; EVP_DigestFinal(evpMDContext, out, &n)",
     kOutAndN, "ERROR: Context has no selected cipher.\n", "5A 5A 7\n", P, "evp_digestfinal"},
    // Padding adds a block: 16 bytes need 24.
    {"InPlaceSixteenBytesInSixteen",
     "uint8 out[16]; int32 n = 7; memset(out, 0x5A, 16); n = EVP_EncryptInPlace(out, 16)",
     "printf(\"%02X %02X %d\\n\", out[0], out[15], n)", "ERROR: Buffer not large enough for encrypted result.\n",
     "5A 5A 7\n", B, "evp_encryptinplace"},
    {"InPlaceLengthBeyondItsBuffer",
     "uint8 out[32]; int32 n = 7; memset(out, 0x5A, 32); n = EVP_EncryptInPlace(out, 33)", kOutAndN,
     "ERROR: EVP_EncryptInPlace(): length longer than buffer.\n", "5A 5A 7\n", B, "evp_encryptinplace"},
    {"InPlaceShortKey",
     "uint8 out[32]; uint8 key[15]; int32 n = 7; memset(out, 0x5A, 32); n = EVP_DecryptInPlace(out, 8, key)",
     kOutAndN, "ERROR: EVP_DecryptInPlace(): key shorter than the cipher's key.\n", "5A 5A 7\n", B,
     "evp_decryptinplace"},
    {"InPlaceUnknownCipher",
     "uint8 out[32]; int32 n = 7; memset(out, 0x5A, 32); n = EVP_EncryptInPlace(out, 8, evpKey, evpCipher + 1)",
     kOutAndN, "ERROR: Unable to initialize context.\n", "5A 5A 7\n", X, "evp_encryptinplace"},
    {"InitShortKey", "uint8 key[8]; int32 n = 7; n = EVP_EncryptInit(evpContext, evpCipher, key)",
     "printf(\"%d\\n\", n)", "ERROR: EVP_EncryptInit(): key shorter than the cipher's key.\n", "7\n", B,
     "evp_encryptinit"},
    {"UpdateLengthBeyondItsBuffer",
     "uint8 out[64]; int32 n = 7; memset(out, 0x5A, 64); EVP_EncryptInit(); "
     "EVP_EncryptUpdate(evpContext, out, &n, \"abc\", 5)",
     kOutAndN, "ERROR: EVP_EncryptUpdate(): length longer than buffer.\n", "5A 5A 7\n", B, "evp_encryptupdate"},
    {"UpdateOutWithoutRoomForABlockMore",
     "uint8 in[8]; uint8 out[15]; int32 n = 7; memset(out, 0x5A, 15); EVP_DecryptInit(); "
     "EVP_DecryptUpdate(evpContext, out, &n, in, 8)",
     "printf(\"%02X %02X %d\\n\", out[0], out[14], n)", "ERROR: EVP_DecryptUpdate(): buffer too small for result.\n",
     "5A 5A 7\n", B, "evp_decryptupdate"},
    {"UpdateShortOutl",
     "uint8 in[8]; uint8 out[32]; uint8 n[2]; memset(out, 0x5A, 32); EVP_EncryptInit(); "
     "EVP_EncryptUpdate(evpContext, out, n, in, 8)",
     "printf(\"%02X %02X\\n\", out[0], n[0])", "ERROR: EVP_EncryptUpdate(): invalid pointer for outl.\n", "5A 00\n", B,
     "evp_encryptupdate"},
    {"FinalShortOut",
     "uint8 out[7]; int32 n = 7; memset(out, 0x5A, 7); EVP_EncryptInit(); EVP_EncryptFinal(evpContext, out, &n)",
     "printf(\"%02X %02X %d\\n\", out[0], out[6], n)", "ERROR: EVP_EncryptFinal(): buffer too small for result.\n",
     "5A 5A 7\n", B, "evp_encryptfinal"},
};

// Holds no state: each case gets its session from its own runCommands call.
class OpenSSLErrors : public testing::TestWithParam<ErrorCase> {};

// Runs one row and compares both output streams in full, so an extra line anywhere fails the case
// as surely as a missing one.
TEST_P(OpenSSLErrors, MessageRunTimeErrorAndNothingWritten) {
  const ErrorCase& c = GetParam();
  // Both commands go into one call because check reads variables that script declared.
  const zkvtest::RunResult result = zkvtest::runCommands({c.script, c.check});
  // The message must come first and be followed at once by the check's output, with no text from
  // the failed command in between.
  EXPECT_EQ(result.session, std::string(c.message) + c.checked);
  EXPECT_EQ(result.global, runTimeError(c.error, c.command));
}

// The lambda names each case after its row instead of its index, so a failure reads as
// .../DigestFinalTwice.
INSTANTIATE_TEST_SUITE_P(Table, OpenSSLErrors, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
