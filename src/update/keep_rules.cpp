#include "update/keep_rules.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "archive/checksum.h"
#include "base/file_prefix.h"

namespace {

// Installed files whose stamps one thread looks at in a row: enough that
// handing a part to another thread costs less than the part.
constexpr std::size_t kFilesPerPart = 64;

// The local copy's header, or "" when it cannot be read: an empty header
// matches no local copy.
std::string LocalHeader(const char* localName) {
  unsigned char header[kArchiveHeaderSize];
  if (!ReadFilePrefix(localName, header, kArchiveHeaderSize))
    return std::string();
  return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

// The record's digest as the signed one gives it: the raw SHA-256, or empty
// without a key.
std::string SignedSha(const FileDigest* digest) {
  if (digest == nullptr)
    return std::string();
  return std::string(reinterpret_cast<const char*>(digest->sha256), sizeof digest->sha256);
}

}  // namespace

KeepRules::KeepRules(std::vector<ArchiveRecord> previous, std::vector<std::string> names)
    : previous_(std::move(previous)), names_(std::move(names)), outcomes_(names_.size()) {}

const ArchiveRecord* KeepRules::Previous(int index) const {
  // The n-th time a name is queued meets the n-th record of that name.
  int occurrence = 0;
  for (int i = 0; i < index; ++i)
    occurrence += names_[i] == names_[index] ? 1 : 0;
  for (const ArchiveRecord& record : previous_) {
    if (record.archiveName == names_[index] && occurrence-- == 0)
      return &record;
  }
  return nullptr;
}

int KeepRules::LaterIndexOf(const std::string& name, int index) const {
  for (int i = static_cast<int>(names_.size()) - 1; i > index; --i) {
    if (names_[i] == name)
      return i;
  }
  return -1;
}

bool KeepRules::MayBeCurrent(int index, const char* localName,
                             const FileDigest* signedDigest) const {
  const ArchiveRecord* record = Previous(index);
  // A signed digest vouches only for the copy that was verified against it:
  // the stamps then say the copy has not changed since. Without a key a
  // digest recorded is more than the header check needs.
  if (record == nullptr || record->localName != localName || record->header.empty() ||
      (signedDigest != nullptr && record->sha256 != SignedSha(signedDigest)) ||
      (signedDigest != nullptr &&
       record->archive.size != static_cast<std::int64_t>(signedDigest->size)) ||
      LocalHeader(localName) != record->header) {
    return false;
  }
  platform::FileStamp stamp;
  return platform::GetFileStamp(localName, &stamp) && stamp == record->archive;
}

bool KeepRules::IsCurrent(int index, const char* localName, const FileDigest* signedDigest,
                          platform::WorkerPool& pool) const {
  if (!MayBeCurrent(index, localName, signedDigest))
    return false;
  const ArchiveRecord* record = Previous(index);
  // In parts, each looked at by one thread; the first difference found
  // ends the others' part early. written_ is only read meanwhile.
  const std::vector<InstalledFile>& files = record->files;
  const std::size_t parts = (files.size() + kFilesPerPart - 1) / kFilesPerPart;
  std::atomic<bool> differs{false};
  const auto check = [&](std::size_t part) {
    const std::size_t end = std::min(files.size(), (part + 1) * kFilesPerPart);
    for (std::size_t i = part * kFilesPerPart; i < end && !differs; ++i) {
      platform::FileStamp found;
      if (written_.count(platform::FileNameKey(files[i].name.c_str())) != 0 ||
          !platform::GetFileStamp(files[i].name.c_str(), &found) || found != files[i].stamp) {
        differs = true;
      }
    }
  };
  pool.ForEach(parts, check);
  if (differs)
    return false;
  for (const ShadowedFile& file : record->shadowed) {
    if (LaterIndexOf(file.owner, index) < 0)
      return false;
  }
  return true;
}

void KeepRules::Kept(int index) {
  Outcome& outcome = outcomes_[index];
  outcome = Outcome();
  outcome.kind = Outcome::kKept;
  outcome.complete = true;
  // Nothing is copied: a warm launch keeps every archive, and the record
  // is only read again when the update wrote something.
  outcome.kept = Previous(index);
}

const std::set<std::string>& KeepRules::KeysOf(const Outcome& outcome) const {
  if (outcome.kind == Outcome::kKept && outcome.keys.empty()) {
    for (const InstalledFile& file : outcome.kept->files)
      outcome.keys.insert(platform::FileNameKey(file.name.c_str()));
    for (const ShadowedFile& file : outcome.kept->shadowed)
      outcome.keys.insert(platform::FileNameKey(file.name.c_str()));
  }
  return outcome.keys;
}

void KeepRules::Extracted(int index, const char* localName, const FileDigest* verified,
                          const std::vector<std::string>& written, bool complete) {
  Outcome& outcome = outcomes_[index];
  outcome = Outcome();
  outcome.kind = Outcome::kExtracted;
  outcome.names = written;
  for (const std::string& name : written) {
    const std::string key = platform::FileNameKey(name.c_str());
    outcome.keys.insert(key);
    written_.insert(key);
  }
  outcome.record.localName = localName;
  outcome.record.header = LocalHeader(localName);
  outcome.record.sha256 = SignedSha(verified);
  outcome.complete = complete && !outcome.record.header.empty() &&
                     platform::GetFileStamp(localName, &outcome.record.archive);
}

int KeepRules::FirstToRedo() const {
  for (std::size_t i = 0; i < outcomes_.size(); ++i) {
    if (outcomes_[i].kind != Outcome::kKept)
      continue;
    for (const ShadowedFile& file : outcomes_[i].kept->shadowed) {
      const int owner = LaterIndexOf(file.owner, static_cast<int>(i));
      if (owner < 0 ||
          KeysOf(outcomes_[owner]).count(platform::FileNameKey(file.name.c_str())) == 0)
        return static_cast<int>(i);
    }
  }
  return -1;
}

std::vector<ArchiveRecord> KeepRules::Records() const {
  std::vector<ArchiveRecord> records(outcomes_.size());
  // From the last archive back: a file belongs to the last archive that
  // wrote it.
  std::size_t files = 0;
  for (const Outcome& outcome : outcomes_) {
    files += outcome.kind == Outcome::kKept
                 ? outcome.kept->files.size() + outcome.kept->shadowed.size()
                 : outcome.names.size();
  }
  std::unordered_map<std::string, int> owners;
  owners.reserve(files);
  for (int i = static_cast<int>(outcomes_.size()) - 1; i >= 0; --i) {
    const Outcome& outcome = outcomes_[i];
    ArchiveRecord& record = records[i];
    record.archiveName = names_[i];
    // An archive without a record of its own keeps its place in the list
    // with an empty header, which no local copy matches.
    if (!outcome.complete)
      continue;
    const ArchiveRecord& local = outcome.kind == Outcome::kKept ? *outcome.kept : outcome.record;
    record.localName = local.localName;
    record.header = local.header;
    record.archive = local.archive;
    record.sha256 = local.sha256;
    bool stamped = true;
    // `known`: a kept archive's own file, found with its stamp, which stays
    // its stamp as long as nothing after it wrote the file (it would own it
    // then).
    const auto add = [&](const std::string& name, const platform::FileStamp* known) {
      const auto found = owners.emplace(platform::FileNameKey(name.c_str()), i);
      if (!found.second) {
        // Written twice by this archive, or written over by a later one.
        if (found.first->second != i)
          record.shadowed.push_back(ShadowedFile{name, names_[found.first->second]});
        return;
      }
      InstalledFile file{name, platform::FileStamp()};
      if (known != nullptr)
        file.stamp = *known;
      else
        stamped = stamped && platform::GetFileStamp(name.c_str(), &file.stamp);
      record.files.push_back(file);
    };
    if (outcome.kind == Outcome::kKept) {
      for (const InstalledFile& file : outcome.kept->files)
        add(file.name, &file.stamp);
      for (const ShadowedFile& file : outcome.kept->shadowed)
        add(file.name, nullptr);
    } else {
      for (const std::string& name : outcome.names)
        add(name, nullptr);
    }
    if (!stamped)
      record.header.clear();
  }
  return records;
}

bool KeepRules::Unchanged() const {
  if (previous_.size() != names_.size())
    return false;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (outcomes_[i].kind != Outcome::kKept || previous_[i].archiveName != names_[i])
      return false;
  }
  return true;
}
