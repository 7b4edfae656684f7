// Reading a parameter file into a ParamFile_s, and fetching a file that is missing
// locally from the network root. Every problem is reported to the test log as an
// explicit failure with detail lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "TestBase/source/Pf/ParamFile_s.h"

namespace ParamFile_n {

// Reads the file at `path` ('\' taken as '/', relative to the working folder) into
// `pf`, which must be new. On failure `pf` keeps what was read before it.
bool readParameterFile(const std::string& path, ParamFile_s& pf);
// The same from an open text stream.
bool parseParameterFile(std::FILE* file, ParamFile_s& pf);

// Makes `path` available before it is read: true when it opens locally, or when
// it is a name that is not looked for on the network (an absolute one, one with a
// ".." part, one that exists but is no regular file, or any name while
// `networkRoot` is empty), so that the read reports it. Otherwise the file is
// looked for under `networkRoot`, in the folder named by `modelName` (the drive's
// 16-character model name), and copied to `path` through a temporary file renamed
// into place; false, reported, when it is not there or the copy failed.
bool fetchParameterFile(const std::string& path, std::string_view modelName, const std::string& networkRoot);

// The folder of `modelName` on the network: the name without its first two
// characters, cut after the first 'L', 'F' or 'S'; empty with none of them.
std::string networkFolder(std::string_view modelName);

// "%4.4x.P01" of the customer number.
std::string defaultParameterFileName(ui16 customer);

}  // namespace ParamFile_n
