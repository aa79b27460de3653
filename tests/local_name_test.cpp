/*
 * Checks how archive names are taken apart and turned into local file names. SplitPath cuts a path
 * into drive, directory, base name and extension, each of limited length. LocalArchiveName gives
 * "hva", 40 hex digits and ".hva", where the digits are the SHA-1 of the base name in lower case.
 * Folder, extension and letter case therefore do not count, and "ABC.dat" and "Data\abc.zip" share
 * one local name.
 */
#include "archive/local_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(SplitPathTest, Parts) {
  struct Case {
    const char* path;
    const char* drive;
    const char* directory;
    const char* baseName;
    const char* extension;
  };
  // The cuts are at the last backslash and the last dot; a slash is an ordinary character. A
  // backslash or dot that opens the path stays in the base name, and a drive must be a letter.
  const Case cases[] = {
      {"C:", "C:", "", "", ""},
      {"a\\b\\c.txt", "", "a\\b", "c", ".txt"},
      {"C:\\games\\data.pak", "C:", "\\games", "data", ".pak"},
      {"archive.tar.gz", "", "", "archive.tar", ".gz"},
      {".profile", "", "", ".profile", ""},
      {"\\file.txt", "", "", "\\file", ".txt"},
      {"dir.d\\name", "", "dir.d", "name", ""},
      {"a\\", "", "a", "", ""},
      {"client/data.bin", "", "", "client/data", ".bin"},
      {"x", "", "", "x", ""},
      {"C:x", "C:", "", "x", ""},
      {".", "", "", ".", ""},
      {"\\", "", "", "\\", ""},
      {"", "", "", "", ""},
      {"1:x", "", "", "1:x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts parts = SplitPath(c.path);
    EXPECT_STREQ(parts.drive, c.drive);
    EXPECT_STREQ(parts.directory, c.directory);
    EXPECT_STREQ(parts.baseName, c.baseName);
    EXPECT_STREQ(parts.extension, c.extension);
    EXPECT_STREQ(parts.wholePath, c.path);
  }
  EXPECT_STREQ(SplitPath(nullptr).wholePath, "");
}

TEST(SplitPathTest, LongPartsAreCut) {
  const std::string longName(300, 'n');
  const std::string longExtension = "." + std::string(300, 'e');
  struct Case {
    std::string path;
    std::size_t directory, baseName, extension, wholePath;
  };
  // The path is cut to 260 characters before it is split. "d\" and 300 n's leave 258 n's, of which
  // the base name keeps 256; without a directory it keeps 255.
  const Case cases[] = {
      {longName, 0, 255, 0, 260},
      {"d\\" + longName, 1, 256, 0, 260},
      {std::string(300, 'd') + "\\x", 0, 255, 0, 260},  // the backslash is cut off
      {std::string(258, 'd') + "\\x", 255, 1, 0, 260},
      {"b" + longExtension, 0, 1, 256, 260},
  };
  for (const Case& c : cases) {
    PathParts parts = SplitPath(c.path.c_str());
    EXPECT_EQ(std::strlen(parts.directory), c.directory) << c.path.size();
    EXPECT_EQ(std::strlen(parts.baseName), c.baseName) << c.path.size();
    EXPECT_EQ(std::strlen(parts.extension), c.extension) << c.path.size();
    EXPECT_EQ(std::strlen(parts.wholePath), c.wholePath) << c.path.size();
  }
}

TEST(LocalArchiveNameTest, Names) {
  struct Case {
    const char* archiveName;
    const char* localName;
  };
  const Case cases[] = {
      {"ABC.dat", "hvaa9993e364706816aba3e25717850c26c9cd0d89d.hva"},
      {"abc.bin", "hvaa9993e364706816aba3e25717850c26c9cd0d89d.hva"},
      {"Data\\abc.zip", "hvaa9993e364706816aba3e25717850c26c9cd0d89d.hva"},
      {"C:\\games\\data.pak", "hvaa17c9aaa61e80a1bf71d0d850af4e5baa9800bbd.hva"},
      {"archive.tar.gz", "hva4c79c71efea865c8fccfb3a89b8a3a36ba1d0b88.hva"},
      {".profile", "hvaf765d7f57849a10d864317510d2a7ad6f1593ff0.hva"},
      {"client/data.bin", "hva67051b28fdd30243ea3110eca7de37d305fe02a2.hva"},
      {"Small.dat", "hva89f6229a11ac4ebaa553c1a3ea96d78fa7483735.hva"},
      {"Data\\Mixed.PAK", "hvab746d79201944bf54f6a239c59d0b4a71be42873.hva"},
  };
  for (const Case& c : cases) {
    char local[kLocalArchiveNameLength + 1];
    // The filler keeps a zero byte that happens to be in the buffer from hiding a missing
    // terminator.
    std::memset(local, 'x', sizeof local);
    LocalArchiveName(c.archiveName, local);
    EXPECT_STREQ(local, c.localName) << c.archiveName;
  }
}

}  // namespace
