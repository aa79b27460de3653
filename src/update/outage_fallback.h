// The way to the game when no server can be reached: with the command file
// in use being the local copy (no server gave one), an archive whose first
// whole pass of downloads fails is taken from its installed copy when that
// verifies. Worker thread only.
#pragma once

struct FileDigest;

// True, with the warning "Warning: No server could be reached; using the
// installed copy of <name>", when the installed copy `fileName` of the
// archive `name` verifies (and, given `expected`, is the signed one). False
// otherwise: the passes go on, paced as ever.
bool UseInstalledCopy(const char* name, const char* fileName, const FileDigest* expected);
