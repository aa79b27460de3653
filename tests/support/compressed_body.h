// Bodies compressed as a server sends them under a content coding.
#pragma once

#include <string>

// `data` compressed as a stream of zlib's windowBits: 31 gzip, 15 zlib,
// -15 raw deflate; a failure is a test failure.
std::string Compress(const std::string& data, int windowBits);
// `data` as a gzip stream.
std::string Gzip(const std::string& data);
