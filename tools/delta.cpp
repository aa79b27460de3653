// publish --previous and --dry-run: a release planned against the one
// before it, so that its players download only what changed.
//
// Every launcher extracts every queued archive in order on every run, so
// the files a player ends with are the archives' entries, later archives
// over earlier ones. A base archive is therefore kept byte for byte (its
// header matches the players' copies, nothing is downloaded) for as long as
// it holds no file that the release no longer has; the files that differ
// from it travel in one cumulative patch queued right behind it. A base that
// is written afresh carries a new header and is downloaded whole, and its
// patch leaves the release.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/entry_name.h"
#include "archive/local_name.h"
#include "archive/reader.h"
#include "diff.h"
#include "options.h"
#include "pack.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "progress.h"
#include "publish.h"
#include "release.h"
#include "tool.h"

namespace fs = std::filesystem;

namespace {

// The launcher queues at most this many archives.
constexpr std::size_t kMaxArchives = 20;

// One file of the new content.
struct SourceFile {
  PackItem item;
  FileDigest digest;
};

struct PlannedArchive {
  std::string name;
  std::string local;
  std::string what;                        // for the report
  std::string patchOf;                     // for a patch: its base archive
  const ReleaseArchive* copyOf = nullptr;  // kept byte for byte; else written
  std::vector<const SourceFile*> files;    // what is written
  std::uintmax_t size = 0;                 // of the archive file
};

// One ARCHIVE-NAME=PATH with its content and what the previous release
// held of it.
struct ArchivePlan {
  std::string name;
  std::vector<SourceFile> sources;
  const ReleaseArchive* oldBase = nullptr;
  const ReleaseArchive* oldPatch = nullptr;
  PlannedArchive base;
  bool hasPatch = false;
  PlannedArchive patch;
};

// Bytes of the archive entry ArchiveWriter writes for this content with
// EntryMethod::kSmaller: zlib at its best level unless "raw " is no larger.
std::uintmax_t EntryBytes(const std::vector<unsigned char>& content) {
  uLongf packed = compressBound(static_cast<uLong>(content.size()));
  std::vector<unsigned char> buffer(packed);
  if (compress2(buffer.data(), &packed, content.data(), static_cast<uLong>(content.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    Fail("zlib cannot compress");
  }
  const std::uintmax_t header = kEntryNameSize + kSizeFieldSize + kMethodFieldSize;
  if (content.size() <= packed + kSizeFieldSize)
    return header + content.size();
  return header + kSizeFieldSize + packed;
}

// Bytes of the archive file holding these files: the checksum header, the
// identifier, the entries and the empty name field that ends the stream
// (the cipher keeps the body's length).
std::uintmax_t ArchiveBytes(const std::vector<const SourceFile*>& files) {
  std::uintmax_t bytes = kArchiveHeaderSize + kArchiveIdSize + kEntryNameSize;
  for (const SourceFile* file : files)
    bytes += EntryBytes(ReadWholeFile(file->item));
  return bytes;
}

FileMap FileMapOf(const std::vector<const SourceFile*>& files) {
  FileMap map;
  for (const SourceFile* file : files)
    map[file->item.name] = file->digest;
  return map;
}

// Reads and digests every file of the new content on all processors.
void ReadSources(std::vector<ArchivePlan>& plans,
                 const std::vector<std::vector<PackItem>>& contents) {
  std::vector<SourceFile*> files;
  std::uintmax_t bytes = 0;
  for (std::size_t k = 0; k < plans.size(); ++k) {
    plans[k].sources.resize(contents[k].size());
    for (std::size_t i = 0; i < contents[k].size(); ++i) {
      plans[k].sources[i].item = contents[k][i];
      files.push_back(&plans[k].sources[i]);
      bytes += contents[k][i].size;
    }
  }
  std::vector<std::string> problems(files.size());
  ProgressLine progress("reading the new release", files.size(), bytes);
  platform::WorkerPool pool(platform::UsableProcessorCount() - 1);
  pool.ForEach(files.size(), [&](std::size_t i) {
    std::vector<unsigned char> content = ReadWholeFile(files[i]->item, problems[i]);
    if (problems[i].empty() && !DigestOf(content.data(), content.size(), files[i]->digest))
      problems[i] = files[i]->item.shown + ": SHA-256 failed in libcrypto";
    progress.Add(content.size());
  });
  for (const std::string& problem : problems) {
    if (!problem.empty())
      Problem("%s", problem.c_str());
  }
  EndIfProblems();
}

void WriteWhole(ArchivePlan& plan, const std::string& why) {
  plan.base.name = plan.name;  // the release writer may give it a new one
  plan.base.local = LocalNameOf(plan.name);
  plan.base.copyOf = nullptr;
  plan.base.size = 0;  // known once written (or sized for a dry run)
  plan.base.what = why;
  plan.base.files.clear();
  for (const SourceFile& source : plan.sources)
    plan.base.files.push_back(&source);
  plan.hasPatch = false;
}

// Decides how the archive travels: copied, copied with a patch, or written
// whole.
void PlanArchive(ArchivePlan& plan, int percent) {
  plan.base.name = plan.name;
  plan.base.local = LocalNameOf(plan.name);
  if (plan.oldBase == nullptr) {
    WriteWhole(plan, "new archive");
    return;
  }
  std::set<std::string> names;
  for (const SourceFile& source : plan.sources)
    names.insert(source.item.name);
  std::size_t removed = 0;
  for (const auto& file : plan.oldBase->files)
    removed += names.count(file.first) == 0 ? 1 : 0;
  if (plan.oldPatch != nullptr) {
    for (const auto& file : plan.oldPatch->files) {
      if (plan.oldBase->files.count(file.first) == 0 && names.count(file.first) == 0)
        ++removed;
    }
  }
  if (removed > 0) {
    WriteWhole(plan, "written whole: " + std::to_string(removed) + " file(s) removed");
    return;
  }
  // A copy keeps the name its bytes were enciphered with.
  plan.base.name = plan.oldBase->name;
  plan.base.local = plan.oldBase->local;
  plan.base.copyOf = plan.oldBase;
  plan.base.size = plan.oldBase->size;
  plan.base.what = "unchanged, copied";
  std::vector<const SourceFile*> differing;
  for (const SourceFile& source : plan.sources) {
    auto old = plan.oldBase->files.find(source.item.name);
    if (old == plan.oldBase->files.end() || old->second != source.digest)
      differing.push_back(&source);
  }
  if (differing.empty())
    return;
  plan.hasPatch = true;
  plan.patch.patchOf = plan.base.name;
  plan.patch.files = differing;
  if (plan.oldPatch != nullptr && plan.oldPatch->files == FileMapOf(differing)) {
    plan.patch.name = plan.oldPatch->name;
    plan.patch.local = plan.oldPatch->local;
    plan.patch.copyOf = plan.oldPatch;
    plan.patch.size = plan.oldPatch->size;
    plan.patch.what = "patch of " + plan.name + ", unchanged, copied";
    return;
  }
  plan.patch.size = ArchiveBytes(differing);
  plan.patch.what = "patch of " + plan.name + ", " + std::to_string(differing.size()) + " file(s)";
  // Whole numbers: patch / base >= percent / 100.
  if (plan.patch.size * 100 >= static_cast<std::uintmax_t>(percent) * plan.oldBase->size) {
    WriteWhole(plan, "written whole: its patch would be " +
                         std::to_string(plan.patch.size * 100 / plan.oldBase->size) + "% of it");
  }
}

// Folds patches into their bases, the cheapest for players first (the base
// bytes they download instead of the patch), until the release fits.
void KeepWithinArchiveLimit(std::vector<ArchivePlan>& plans) {
  for (;;) {
    std::size_t count = 0;
    ArchivePlan* cheapest = nullptr;
    std::uintmax_t cheapestCost = 0;
    for (ArchivePlan& plan : plans) {
      count += plan.hasPatch ? 2 : 1;
      if (!plan.hasPatch)
        continue;
      std::uintmax_t cost = plan.base.size > plan.patch.size ? plan.base.size - plan.patch.size : 0;
      if (cheapest == nullptr || cost < cheapestCost) {
        cheapest = &plan;
        cheapestCost = cost;
      }
    }
    if (count <= kMaxArchives || cheapest == nullptr)
      return;
    WriteWhole(*cheapest, "written whole: the release would queue more than 20 archives");
  }
}

// Gives each new patch a name whose local archive name no other archive of
// the release has: the local name hashes the base name without its
// extension, so "Maps.p3" would be the local file of "Maps" itself.
void NamePatches(std::vector<ArchivePlan>& plans, int number) {
  std::map<std::string, std::string> owners;  // local name -> archive name
  auto take = [&owners](const std::string& name, const std::string& local) {
    auto owner = owners.find(local);
    if (owner != owners.end() && owner->second != name) {
      Fail("%s and %s share the local archive name %s", owner->second.c_str(), name.c_str(),
           local.c_str());
    }
    owners[local] = name;
  };
  for (const ArchivePlan& plan : plans) {
    take(plan.base.name, plan.base.local);
    if (plan.hasPatch && plan.patch.copyOf != nullptr)
      take(plan.patch.name, plan.patch.local);
  }
  for (ArchivePlan& plan : plans) {
    if (!plan.hasPatch || plan.patch.copyOf != nullptr)
      continue;
    const std::string suffix = ".p" + std::to_string(number);
    for (const std::string& name : {plan.name + suffix, plan.name + suffix + ".patch"}) {
      const std::string local = LocalNameOf(name);
      if (owners.count(local) == 0) {
        plan.patch.name = name;
        plan.patch.local = local;
        break;
      }
    }
    if (plan.patch.local.empty())
      Fail("no patch name for %s: %s and %s%s.patch share local names with other archives",
           plan.name.c_str(), (plan.name + suffix).c_str(), plan.name.c_str(), suffix.c_str());
    CheckCommandWord("patch name", plan.patch.name, 255);
    EndIfProblems();
    take(plan.patch.name, plan.patch.local);
  }
}

// An archive file that the previous release names never gets other bytes
// in this one (a launch that began with it, or a cache, may still fetch
// it): a written archive whose local name the previous release has takes a
// new name (RenamedArchive). A copy keeps its name.
void RenameOverwrites(std::vector<ArchivePlan>& plans, const Release& previous, int number) {
  std::set<std::string> served;
  for (const ReleaseArchive& archive : previous.archives)
    served.insert(archive.local);
  std::set<std::string> taken = served;
  for (const ArchivePlan& plan : plans) {
    taken.insert(plan.base.local);
    if (plan.hasPatch)
      taken.insert(plan.patch.local);
  }
  auto rename = [&](PlannedArchive& archive) {
    if (archive.copyOf != nullptr || served.count(archive.local) == 0)
      return;
    const std::string given = archive.name;
    for (int attempt = 0; taken.count(archive.local) != 0; ++attempt) {
      archive.name = RenamedArchive(given, number, attempt);
      archive.local = LocalNameOf(archive.name);
    }
    taken.insert(archive.local);
    archive.what += ", under a new name";
    CheckCommandWord("archive name", archive.name, 255);
  };
  for (ArchivePlan& plan : plans) {
    rename(plan.base);
    if (plan.hasPatch) {
      rename(plan.patch);
      plan.patch.patchOf = plan.base.name;
    }
  }
  EndIfProblems();
}

// Copies or writes the archive beside its place in the release; a written
// one takes the name the release writer gives it.
void ProduceArchive(PlannedArchive& archive, const fs::path& previous, ReleaseWriter& release) {
  if (archive.copyOf != nullptr) {
    release.Copy(previous / archive.copyOf->local, archive.name);
  } else {
    std::vector<PackItem> items;
    for (const SourceFile* file : archive.files)
      items.push_back(file->item);
    const std::string given = archive.name;
    archive.name = release.Write(given, items);
    archive.local = LocalNameOf(archive.name);
    if (archive.name != given)
      archive.what += ", under a new name";  // DIR served it with other bytes
  }
  Say("%s -> %s: %s\n", archive.name.c_str(), archive.local.c_str(), archive.what.c_str());
}

}  // namespace

int ParseConsolidatePercent(const std::string& text) {
  char* rest = nullptr;
  long value = std::strtol(text.c_str(), &rest, 10);
  if (text.empty() || *rest != '\0' || value < 1 || value > 100)
    UsageError("--consolidate needs a whole number from 1 to 100, not '%s'", text.c_str());
  return static_cast<int>(value);
}

int PublishDelta(const std::string& out,
                 const std::vector<std::pair<std::string, std::string>>& archives,
                 const std::vector<std::vector<PackItem>>& contents, CommandLines lines,
                 const DeltaOptions& options) {
  Release previous;
  const bool hasPrevious = !options.previous.empty();
  if (hasPrevious)
    previous = ReadRelease(options.previous);
  const int number = hasPrevious ? previous.number + 1 : 1;
  std::error_code error;
  const fs::path output = fs::weakly_canonical(out, error);
  if (hasPrevious && output == fs::weakly_canonical(options.previous, error))
    Fail("--out %s is the previous release's folder; the new release needs one of its own",
         out.c_str());

  std::vector<ArchivePlan> plans(archives.size());
  ReadSources(plans, contents);
  for (std::size_t k = 0; k < archives.size(); ++k) {
    ArchivePlan& plan = plans[k];
    plan.name = archives[k].first;
    // The archive, or the version of it renamed when it last changed (a
    // patch of that name is an archive of its own now).
    plan.oldBase = previous.FindVersion(plan.name);
    if (plan.oldBase != nullptr)
      plan.oldPatch = previous.PatchOf(plan.oldBase->name);
  }
  for (ArchivePlan& plan : plans)
    PlanArchive(plan, options.consolidatePercent);
  KeepWithinArchiveLimit(plans);
  NamePatches(plans, number);
  RenameOverwrites(plans, previous, number);

  ReleaseReport report;
  report.folder = out;
  report.number = number;
  report.written = !options.dryRun;
  report.planned = options.dryRun;
  report.hasPrevious = hasPrevious;
  report.previousNumber = previous.number;
  report.oldFiles = previous.InstalledFiles();
  for (const ArchivePlan& plan : plans) {
    for (const SourceFile& source : plan.sources)
      report.newFiles[source.item.name] = source.digest;
  }
  // Files that leave the release go from players' folders; the lines stay
  // in later releases for players who skip this one. (The local copies of
  // archives that leave the release stay: the launcher refuses to delete its
  // own files.)
  std::set<std::string> deletes(previous.deletes.begin(), previous.deletes.end());
  for (const auto& file : report.oldFiles)
    deletes.insert(file.first);
  for (const std::string& name : deletes) {
    if (report.newFiles.count(name) != 0)
      continue;
    // The launcher takes the first word as the name: a line for "old
    // file.txt" would delete "old".
    if (HasWhiteSpace(name)) {
      Warn("%s holds white space, which a delete line cannot carry: players keep it",
           EscapedName(name.c_str()).c_str());
      continue;
    }
    // A name the launcher refuses to delete would cost every player a
    // warning on every run.
    if (const char* refusal = CheckReleaseName(name.c_str())) {
      Warn("%s: %s; no delete line, players keep it", EscapedName(name.c_str()).c_str(), refusal);
      continue;
    }
    lines.deletes.push_back(name);
  }
  report.deletes = lines.deletes;

  lines.comments.push_back(ReleaseLine(number));
  std::vector<PlannedArchive*> release;
  for (ArchivePlan& plan : plans) {
    release.push_back(&plan.base);
    if (plan.hasPatch)
      release.push_back(&plan.patch);
  }
  std::string commands;
  // The lines name the archives as written: a changed one under a new name.
  auto commandText = [&]() {
    for (const ArchivePlan& plan : plans) {
      lines.updates.push_back(plan.base.name);
      if (plan.hasPatch) {
        lines.updates.push_back(plan.patch.name);
        lines.comments.push_back(PatchLine(plan.patch.name, plan.base.name));
      }
    }
    return CommandFileText(lines);
  };
  if (options.dryRun) {
    commands = commandText();
    for (PlannedArchive* archive : release) {
      if (archive->copyOf == nullptr)
        archive->size = archive->size != 0 ? archive->size : ArchiveBytes(archive->files);
    }
  } else {
    ReleaseWriter writer(out);
    writer.SetNumber(number);
    writer.Reserve(previous);
    for (PlannedArchive* archive : release)
      ProduceArchive(*archive, previous.folder, writer);
    for (ArchivePlan& plan : plans)
      plan.patch.patchOf = plan.base.name;
    commands = commandText();
    writer.Commit(commands);
    if (options.unsign)
      RemoveSignature(out);
    report.signature = SignRelease(out, options.signing);
    for (PlannedArchive* archive : release) {
      const fs::path path = fs::path(out) / archive->local;
      archive->size = fs::file_size(path, error);
      if (error)
        Fail("%s: %s", path.string().c_str(), error.message().c_str());
    }
  }
  for (const PlannedArchive* archive : release) {
    ArchiveRow row;
    row.name = archive->name;
    row.local = archive->local;
    row.what = archive->what;
    row.patchOf = archive->patchOf;
    row.size = archive->size;
    row.downloaded = archive->copyOf == nullptr ||
                     !HeldByPlayer(previous, archive->local, archive->copyOf->header);
    report.archives.push_back(row);
  }
  report.commandFileSize = commands.size();
  PrintReleaseReport(report);
  return kExitSuccess;
}
