// The first bytes of a file, read at once. Any thread.
#pragma once

// True when the file opened and its first `count` bytes were read into
// `buffer`; false for a missing, unreadable or shorter file, or a negative
// count.
bool ReadFilePrefix(const char* path, unsigned char* buffer, int count);
