// The archive harnesses' common check: both readers over one archive file,
// compared with a model of the decrypted stream.
//
// The model walks the plaintext itself, without SecureFile or its segments:
// the identifier, then per entry the name field (to its first NUL), the
// stored size (ParseHex8), the method, the unpacked size of "zlib" entries
// and the data. A recording reader (no files) must see exactly the model's
// entries, contents and result. The ArchiveExtractor, run in the scratch
// directory, must give the model's result as far as its safe form allows:
// it refuses names that leave the directory, and the file system may refuse
// a name ("Fatal: Unable to extract file: %s"); the files of completed
// entries must hold their contents (the last entry of a name wins), a failed
// entry must leave the earlier file alone, and no temporary file may remain.
#pragma once

#include <string>

// Key text of the archive name `archiveName`, segments of 1024 bytes each
// enciphered (encipher true) or deciphered on their own from a zero vector.
std::string CipherBody(const std::string& body, const char* archiveName, bool encipher);

// Runs the checks on the archive file at `path` (in the scratch directory,
// which must be current), opened with the key of `archiveName`. `fileBytes`
// are the file's bytes: the 24-character header and the enciphered body.
void CheckArchive(const char* path, const char* archiveName, const std::string& fileBytes);
