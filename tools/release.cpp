// Reading a release folder back: the command file's lines and comments, and
// the entries of every archive it queues.
#include "release.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "archive/checksum.h"
#include "archive/entry_name.h"
#include "archive/local_name.h"
#include "archive/reader.h"
#include "base/stdio_file.h"
#include "base/text.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "progress.h"
#include "run_program.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// An array rather than a pointer, so that sizeof gives the prefix's length plus its NUL. The
// trailing space is part of the prefix: "; releases 3" does not match and is skipped as a plain
// comment. ReleaseLine writes with the same constant that ReadCommandFileOf compares against, so
// the two cannot drift apart.
const char kReleaseComment[] = "; release ";
const char kPatchComment[] = "; patch ";

// Digests every entry and keeps nothing else of it.
class ArchiveDigester final : public ArchiveReader {
 public:
  // `files` is held by reference and filled during Extract, so it must outlive the digester.
  ArchiveDigester(const char* path, const char* name, FileMap& files)
      : ArchiveReader(path, name), files_(files) {}

 protected:
  // The launcher refuses such an entry, and the archive's later entries with
  // it; so does the tool.
  bool BeginEntry(const char* name) override {
    // A null result means the name is accepted. Anything else is kept as the text that
    // RefusalReason gives, and an accepted entry clears the reason again.
    refusal_ = CheckEntryName(name, true);
    return refusal_ == nullptr;
  }
  std::int32_t EntryData(const unsigned char* data, std::int32_t size) override {
    // Each call replaces the digest under the entry's name instead of extending it, so `data` has
    // to be the entry's whole content. The same replacement makes the later of two entries with
    // one name win.
    if (!DigestOf(data, static_cast<std::size_t>(size), files_[EntryName()])) {
      refusal_ = "SHA-256 failed in libcrypto";
      return -1;
    }
    return size;
  }
  void EndEntry() override {}
  const char* RefusalReason() const override { return refusal_; }

 private:
  FileMap& files_;
  const char* refusal_ = nullptr;
};

// Splits at runs of white space, so leading, trailing and doubled blanks give no empty words: " a
// b " gives "a" and "b". The casts keep bytes above 127 from reaching isspace as negative values,
// which is undefined.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
      ++at;
    std::size_t end = at;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
      ++end;
    if (end > at)
      words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// The lengths are compared first, so the loop can index both strings by `i` without running past
// the end of `b`.
bool EqualIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b))
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Reads the archive's size, header and entries; empty, or what is wrong
// with it. Any thread. (Its checksum is checked apart: see ReadRelease.)
std::string DigestArchive(const fs::path& folder, ReleaseArchive& archive) {
  const std::string path = (folder / archive.local).string();
  std::error_code error;
  // The error_code overload reports a missing file as this archive's problem instead of throwing
  // out of a worker's task.
  archive.size = fs::file_size(path, error);
  if (error)
    return path + ": " + error.message();
  {
    // A file that does not open or is shorter than its header is told by
    // the checksum's check; the digester's reader would stop the process.
    StdioFile file(std::fopen(path.c_str(), "rb"));
    char header[kArchiveHeaderSize];
    if (file == nullptr || std::fread(header, 1, sizeof header, file.get()) != sizeof header)
      return path + ": cannot read the file";
    // The buffer has no terminating NUL and the header is binary, so its length is passed
    // explicitly.
    archive.header.assign(header, sizeof header);
  }
  ArchiveDigester digester(path.c_str(), archive.name.c_str(), archive.files);
  if (const char* failure = digester.Extract()) {
    std::string problem = path + " (" + archive.name + "): ";
    // The entry's name is added only when there is one; otherwise the message names just the file
    // and the archive.
    if (digester.EntryName()[0] != '\0')
      problem += std::string("entry ") + digester.EntryName() + ": ";
    return problem + failure;
  }
  return "";
}

}  // namespace

std::string LocalNameOf(const std::string& archiveName) {
  char local[kLocalArchiveNameLength + 1];
  LocalArchiveName(archiveName.c_str(), local);
  return local;
}

// `size` is set even when the digest fails, so `digest` is to be used only after true. The SHA-256
// is kept as raw bytes, not hex, and may contain zero bytes; hence the assign with a length.
bool DigestOf(const unsigned char* data, std::size_t size, FileDigest& digest) {
  digest.size = size;
  unsigned char sha[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, sha, &length, EVP_sha256(), nullptr) != 1)
    return false;
  digest.sha256.assign(reinterpret_cast<const char*>(sha), length);
  return true;
}

const ReleaseArchive* Release::Find(const std::string& name) const {
  for (const ReleaseArchive& archive : archives) {
    if (archive.name == name)
      return &archive;
  }
  return nullptr;
}

// Patches are passed over, so the result is an archive written whole. If several versions are
// queued, the first in queueing order is given.
const ReleaseArchive* Release::FindVersion(const std::string& name) const {
  for (const ReleaseArchive& archive : archives) {
    if (archive.patchOf.empty() && IsVersionOf(archive.name, name))
      return &archive;
  }
  return nullptr;
}

// `base` must not be empty: an archive that is no patch has an empty patchOf and would match it.
const ReleaseArchive* Release::PatchOf(const std::string& base) const {
  for (const ReleaseArchive& archive : archives) {
    if (archive.patchOf == base)
      return &archive;
  }
  return nullptr;
}

// Relies on `archives` being in queueing order: each assignment overwrites what an earlier archive
// left under the same name, so a patch queued after its base replaces the base's files.
FileMap Release::InstalledFiles() const {
  FileMap installed;
  for (const ReleaseArchive& archive : archives) {
    for (const auto& file : archive.files)
      installed[file.first] = file.second;
  }
  return installed;
}

// ReadCommandFileOf skips this line like any other comment, so a Release does not tell whether it
// was there.
const char kRunOutsideLine[] = "; run-outside\n";

// "bin/game.exe -w" gives "bin\game.exe". A command without blanks is taken whole, and one that
// begins with a blank gives an empty name.
std::string RunProgramEntry(const std::string& run) {
  std::string program = run.substr(0, run.find_first_of(" \t"));
  std::replace(program.begin(), program.end(), '/', '\\');
  return program;
}

// Scans all names instead of looking one up, because the map's keys are ordered by exact bytes and
// the match must ignore letter case.
bool ReleaseInstalls(const fs::path& folder, const std::string& program) {
  const FileMap installed = ReadRelease(folder).InstalledFiles();
  return std::any_of(installed.begin(), installed.end(), [&program](const auto& file) {
    return CompareNoCase(file.first.c_str(), program.c_str()) == 0;
  });
}

namespace {

// NAME as STEM and EXTENSION (".pak", or empty), split at the last dot of
// its last path part.
std::pair<std::string, std::string> SplitExtension(const std::string& name) {
  // A dot before the last separator belongs to a folder: "data.v2\maps" has no extension. Neither
  // has a name whose only dot is its first character. The two parts joined always give the name
  // back.
  const std::size_t dot = name.rfind('.');
  const std::size_t part = name.find_last_of("\\/");
  if (dot == std::string::npos || dot == 0 || (part != std::string::npos && dot < part))
    return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

// For "Maps.pak" and number 3, attempt 0 gives "Maps-r3.pak" and attempt 1 "Maps-r3-1.pak".
// IsVersionOf has to accept whatever is built here, so change the two together.
std::string RenamedArchive(const std::string& name, int number, int attempt) {
  const auto parts = SplitExtension(name);
  std::string renamed = parts.first + "-r" + std::to_string(number);
  if (attempt > 0)
    renamed += "-" + std::to_string(attempt);
  return renamed + parts.second;
}

bool IsVersionOf(const std::string& candidate, const std::string& name) {
  if (candidate == name)
    return true;
  const auto parts = SplitExtension(name);
  const std::string head = parts.first + "-r";
  // The size test comes first: it keeps head and extension from overlapping and leaves at least
  // one character between them, which front() below needs. "Maps-r.pak" is no longer than "Maps-r"
  // and ".pak" together and is refused.
  if (candidate.size() <= head.size() + parts.second.size() ||
      candidate.compare(0, head.size(), head) != 0 ||
      candidate.compare(candidate.size() - parts.second.size(), parts.second.size(),
                        parts.second) != 0)
    return false;
  // For "Maps-r3-1.pak" against "Maps.pak" this is "3-1". A name such as "Maps-red.pak" fails on
  // its letters and stays an archive of its own.
  const std::string middle =
      candidate.substr(head.size(), candidate.size() - head.size() - parts.second.size());
  return std::all_of(middle.begin(), middle.end(),
                     [](char c) { return IsAsciiDigit(c) || c == '-'; }) &&
         IsAsciiDigit(middle.front());
}

std::string ReleaseLine(int number) {
  return kReleaseComment + std::to_string(number) + "\n";
}

std::string PatchLine(const std::string& patch, const std::string& base) {
  return kPatchComment + patch + " " + base + "\n";
}

Release ReadCommandFileOf(const fs::path& folder) {
  Release release;
  release.folder = folder;
  const std::string commandFile = (folder / "halvoran.lc").string();
  errno = 0;
  StdioFile file(std::fopen(commandFile.c_str(), "rb"));
  if (file == nullptr)
    Fail("%s: %s", commandFile.c_str(), std::strerror(errno));
  // Collected here and applied after the loop, so a patch line may stand before or after the
  // update lines it speaks of.
  std::map<std::string, std::string> patchOf;
  // Lines as the launcher reads them: up to the first CR or LF.
  std::string text;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    text.append(chunk, got);
  if (std::ferror(file.get()))
    Fail("%s: %s", commandFile.c_str(), std::strerror(errno));
  release.commandFileSize = text.size();
  std::size_t at = 0;
  while (at < text.size()) {
    // A last line without LF ends at the text's end; `at` then passes the size and the loop stops.
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    line = line.substr(0, line.find('\r'));
    // The release and patch lines must be tested before the general ";" test below, which would
    // skip them.
    if (line.compare(0, sizeof kReleaseComment - 1, kReleaseComment) == 0) {
      const std::string number = line.substr(sizeof kReleaseComment - 1);
      char* rest = nullptr;
      long value = std::strtol(number.c_str(), &rest, 10);
      // The whole rest of the line must be a number; "3a" fails. The upper bound keeps the value
      // within int for the cast below.
      if (number.empty() || *rest != '\0' || value < 1 || value > 1000000000)
        Fail("%s: bad release line '%s'", commandFile.c_str(), line.c_str());
      release.number = static_cast<int>(value);
      continue;
    }
    if (line.compare(0, sizeof kPatchComment - 1, kPatchComment) == 0) {
      std::vector<std::string> words = Words(line.substr(sizeof kPatchComment - 1));
      if (words.size() != 2)
        Fail("%s: bad patch line '%s'", commandFile.c_str(), line.c_str());
      patchOf[words[0]] = words[1];
      continue;
    }
    if (!line.empty() && line[0] == ';')
      continue;
    std::vector<std::string> words = Words(line);
    // A keyword without an argument is ignored. Of a longer line only the first argument is used.
    if (words.size() < 2)
      continue;
    if (EqualIgnoringCase(words[0], "win32-x86-update")) {
      ReleaseArchive archive;
      archive.name = words[1];
      char local[kLocalArchiveNameLength + 1];
      LocalArchiveName(archive.name.c_str(), local);
      archive.local = local;
      release.archives.push_back(archive);
    } else if (EqualIgnoringCase(words[0], "win32-x86-delete")) {
      release.deletes.push_back(words[1]);
    }
  }
  for (ReleaseArchive& archive : release.archives) {
    // A patch line for an archive that is not queued has no effect, whereas a queued patch whose
    // base is missing is an error.
    auto patch = patchOf.find(archive.name);
    if (patch != patchOf.end()) {
      if (release.Find(patch->second) == nullptr)
        Fail("%s: patch %s of %s, which is not queued", commandFile.c_str(), archive.name.c_str(),
             patch->second.c_str());
      archive.patchOf = patch->second;
    }
  }
  return release;
}

Release ReadRelease(const fs::path& folder) {
  Release release = ReadCommandFileOf(folder);
  // The largest first, so that the last to finish is a small one.
  std::vector<ReleaseArchive*> order;
  std::uintmax_t bytes = 0;
  for (ReleaseArchive& archive : release.archives) {
    // These pointers stay valid only while release.archives is not resized. Sorting them instead
    // of the archives keeps the queueing order that InstalledFiles depends on.
    order.push_back(&archive);
    std::error_code error;
    archive.size = fs::file_size(folder / archive.local, error);
    // On an error file_size gives the largest value, which would spoil the total; the tasks below
    // tell the problem itself.
    bytes += error ? 0 : archive.size;
  }
  std::stable_sort(
      order.begin(), order.end(),
      [](const ReleaseArchive* a, const ReleaseArchive* b) { return a->size > b->size; });
  // Each archive's checksum and its entries are read by two tasks of their
  // own, which run at once where processors are free. The checksum's
  // problem, when there is one, is the one told.
  const std::size_t count = order.size();
  // One slot per archive and task, so the workers write to separate strings and need no lock.
  std::vector<std::string> checked(count);
  std::vector<std::string> digested(count);
  ProgressLine progress("reading " + folder.string(), count, bytes);
  platform::WorkerPool pool(platform::UsableProcessorCount() - 1);
  // Task 6 checks the checksum of order[3] and task 7 digests it. The first only reads `local` and
  // the second fills the other fields, so the pair can run at once.
  pool.ForEach(2 * count, [&](std::size_t i) {
    if (i % 2 == 0) {
      checked[i / 2] = ArchiveFileProblem((folder / order[i / 2]->local).string());
      return;
    }
    digested[i / 2] = DigestArchive(folder, *order[i / 2]);
    // Counted by the digesting task alone, so that each archive's bytes enter the progress once.
    progress.Add(order[i / 2]->size);
  });
  // Problems are told only after the tasks are done, in the sorted order whatever order they
  // finished in. EndIfProblems follows the loop so that every bad archive is named, not just the
  // first.
  for (std::size_t k = 0; k < count; ++k) {
    const std::string& problem = checked[k].empty() ? digested[k] : checked[k];
    if (!problem.empty())
      Problem("%s", problem.c_str());
  }
  EndIfProblems();
  return release;
}
