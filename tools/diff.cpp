// diff: compares two published release folders as players see them.
#include "diff.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "tool.h"

bool HeldByPlayer(const Release& previous, const std::string& local, const std::string& header) {
  for (const ReleaseArchive& archive : previous.archives) {
    if (archive.local == local)
      return archive.header == header;
  }
  return false;
}

void PrintReleaseReport(const ReleaseReport& report) {
  for (const auto& file : report.newFiles) {
    auto old = report.oldFiles.find(file.first);
    if (old == report.oldFiles.end())
      std::printf("added   %s\n", file.first.c_str());
    else if (old->second != file.second)
      std::printf("changed %s\n", file.first.c_str());
  }
  for (const auto& file : report.oldFiles) {
    if (report.newFiles.count(file.first) != 0)
      continue;
    // Without a delete line the file stays in the folders of players who
    // have it.
    bool deleted =
        std::find(report.deletes.begin(), report.deletes.end(), file.first) != report.deletes.end();
    std::printf("removed %s%s\n", file.first.c_str(),
                deleted ? "" : " (no delete line: players keep it)");
  }
  std::uintmax_t update = report.commandFileSize;
  std::uintmax_t whole = report.commandFileSize;
  for (const ArchiveRow& row : report.archives) {
    whole += row.size;
    if (row.downloaded)
      update += row.size;
    // Sizes go through std::to_string: the Windows C library's printf does
    // not know every length modifier.
    std::printf("archive %s (%s): %s, %s bytes, %s\n", row.name.c_str(), row.local.c_str(),
                row.what.c_str(), std::to_string(row.size).c_str(),
                report.hasPrevious && !row.downloaded ? "already held" : "downloaded");
  }
  if (report.hasPrevious) {
    std::printf("a player with release %d downloads %s bytes\n", report.previousNumber,
                std::to_string(update).c_str());
  }
  std::printf("a new player downloads %s bytes\n", std::to_string(whole).c_str());
}

int DiffCommand(const Arguments& arguments) {
  if (WantsHelp(arguments)) {
    std::puts(
        "usage: quorvel-tool diff OLD-FOLDER NEW-FOLDER\n"
        "\n"
        "Compares two published releases as the launcher sees them. Prints a\n"
        "line for each file that a player of OLD-FOLDER sees change (\"changed\"),\n"
        "appear (\"added\") or go (\"removed\") when NEW-FOLDER replaces it, one\n"
        "line per archive of NEW-FOLDER with its size in bytes and whether such\n"
        "a player downloads it (the launcher fetches an archive whose local copy\n"
        "has another header), and then the bytes that a player of OLD-FOLDER and\n"
        "a new player download, halvoran.lc included.");
    return 0;
  }
  if (arguments.size() != 2)
    Fail("needs OLD-FOLDER and NEW-FOLDER (try --help)");
  const Release old = ReadRelease(arguments[0]);
  const Release release = ReadRelease(arguments[1]);
  ReleaseReport report;
  report.hasPrevious = true;
  report.previousNumber = old.number;
  report.oldFiles = old.InstalledFiles();
  report.newFiles = release.InstalledFiles();
  report.deletes = release.deletes;
  report.commandFileSize = release.commandFileSize;
  for (const ReleaseArchive& archive : release.archives) {
    ArchiveRow row;
    row.name = archive.name;
    row.local = archive.local;
    row.what = archive.patchOf.empty() ? "archive" : "patch of " + archive.patchOf;
    row.size = archive.size;
    row.downloaded = !HeldByPlayer(old, archive.local, archive.header);
    report.archives.push_back(row);
  }
  PrintReleaseReport(report);
  return 0;
}
