// Deciphered archive streams made by hand, for archives that ArchiveWriter
// would not write (bad sizes, unknown methods, damaged zlib data), and the
// archive file that holds one.
#pragma once

#include <cstddef>
#include <string>

// The 128-byte name field of an entry.
std::string NameField(const std::string& name);
// Eight upper-case hexadecimal digits.
std::string Hex8(std::size_t value);
// A raw entry.
std::string Raw(const std::string& name, const std::string& content);
// zlib's compress() of the content.
std::string Deflate(const std::string& content);
// A zlib entry whose unpacked size field says `unpacked`, with the method
// field `method`.
std::string Zlib(const std::string& name, const std::string& content, std::size_t unpacked,
                 const std::string& method = "zlib");
// A zlib entry with its true unpacked size.
std::string Zlib(const std::string& name, const std::string& content);

// Writes an archive file (checksum header and enciphered body) whose
// deciphered body is `stream`; a failure is a fatal test failure.
void WriteStream(const std::string& path, const std::string& key, const std::string& stream);
