// The way to the game when the servers fail it: with the install state's
// release complete and being the one in use, an archive whose first whole
// pass of downloads fails is taken from its installed copy when that
// verifies, or when the install state vouches for it. Worker thread only.
#pragma once

struct FileDigest;

// True, with the warning "Warning: No server could be reached; using the
// installed copy of <name>", when the installed copy `fileName` of the
// archive `name` is `vouched` for, or verifies (and, given `expected`, is
// the signed one). False otherwise: the passes go on, paced as ever.
bool UseInstalledCopy(const char* name, const char* fileName, const FileDigest* expected,
                      bool vouched);
