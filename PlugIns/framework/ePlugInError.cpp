/*
 * Looks up the fixed text for a plug-in result code.
 */
#include "PlugIns/framework/ePlugInError.h"

#include <array>

namespace {

// The code is the index, so the texts must stay in the order of the enum values. A new code needs
// its text at the same position; PLUGIN_ERROR stays last, at 24.
constexpr std::array<const char*, PLUGIN_ERROR + 1> kTexts = {
    "",
    "Fatal Error!\n",
    "Runtime boundary condition!\n",
    "Invalid variable list!\n",
    "Command not found!\n",
    "Command not found!\n",
    "Attempted to access write protected variable!\n",
    "Error handler not found!\n",
    "Error handler parameter mismatch!\n",
    "No Error handler defined!\n",
    "Command not executed!\n",
    "Command not implemented!\n",
    "Runtime boundary condition!\n",
    "Invalid file handle!\n",
    "Illegal parameter passed on stack!\n",
    "Script aborted!\n",
    "Constant not found!\n",
    "Type not found!\n",
    "Insufficient buffer size!\n",
    "Unload of PlugIn vetoed!\n",
    "Stack corrupted!\n",
    "No callbacks supported!\n",
    "Cannot find script function!\n",
    "Function does not match prototype!\n",
    "Fatal Error!\n",
};

}  // namespace

const char* PlugInErrorText(std::uint32_t code) {
  // Codes 25 and up all read entry 24, so no value indexes past the table.
  return kTexts[code < kTexts.size() ? code : PLUGIN_ERROR];
}
