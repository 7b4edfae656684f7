// Buffer files: the fill buffer saved to and loaded from a text hex dump or raw
// bytes. Only regular files are read or written (a device node, FIFO or folder gets
// the function's open-failure report). A length of 0 means the rest of the buffer.
#pragma once

#include <cstdint>

// Lines "%8.8lX: " with the buffer offset and 16 bytes " %2.2X" (an extra space
// after the eighth). Bytes written; 0 on error.
std::uint32_t savebuf(const char* filename, std::uint32_t st_add, std::uint32_t length);
// Reads such a dump into the fill buffer from st_add (the offset labels are not
// used). Bytes stored, also after an error.
std::uint32_t loadbuf(const char* filename, std::uint32_t st_add, std::uint32_t length);
// Writes the bytes raw at file offset file_of of an existing file (its other bytes
// kept) or a new one. Bytes written; 0 on error.
std::int32_t savebinbuf(const char* file, std::uint32_t st_add, std::uint32_t length, std::uint32_t file_of);
// Reads up to `length` raw bytes from file offset file_of. Bytes read; 0 on error.
std::int32_t loadbinbuf(const char* file, std::uint32_t st_add, std::uint32_t length, std::uint32_t file_of);
