/*
 * Keeps the small text file that lets a partial download be continued. ResumeRecorder collects the
 * first bytes as they pass through Wrote, then SaveResumeRecord writes them in hex beside the
 * validators. On a later try FindResumePoint loads that text, compares its header with the start
 * of the partial file and gives the file's length as the offset. Writer and reader share the line
 * layout and the size limits below, so a change to one side needs the same change to the other.
 */
#include "download/resume_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/stdio_file.h"
#include "base/text.h"
#include "platform/files.h"

namespace {

constexpr char kFirstLine[] = "quorvel-resume 1";
constexpr std::size_t kValidatorMax = 128;
// Hex doubles the header to at most 2048 characters, so the largest record is 17 + 134 + 143 +
// 2056 + 4 = 2354 bytes. Raising this limit means checking kRecordMax again.
constexpr std::size_t kHeaderMax = 1024;
constexpr long kRecordMax = 4096;  // far above what a whole record takes

const char kHexDigits[] = "0123456789abcdef";

std::string Hex(const std::string& bytes) {
  std::string text;
  // The unsigned type matters: a byte such as 0xa7 held in a signed char would be negative and
  // index before kHexDigits. Here it gives "a7".
  for (unsigned char byte : bytes) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 15];
  }
  return text;
}

// Lower-case hexadecimal, as Hex writes it.
bool FromHex(const std::string& text, std::string* bytes) {
  if (text.size() % 2 != 0 || text.size() / 2 > kHeaderMax)
    return false;
  std::vector<unsigned char> decoded(text.size() / 2);
  if (!DecodeHex(text.c_str(), decoded.size(), decoded.data(), HexLetters::kLower))
    return false;
  bytes->assign(decoded.begin(), decoded.end());
  return true;
}

// "<keyword> <value>" as one line: the value after the keyword and one
// space (possibly empty).
bool TakeLine(const std::string& line, const char* keyword, std::string* value) {
  const std::size_t length = std::strlen(keyword);
  // The size test comes before line[length] is read. "etag " yields an empty value, while "etag"
  // without the space is refused.
  if (line.compare(0, length, keyword) != 0 || line.size() <= length || line[length] != ' ')
    return false;
  *value = line.substr(length + 1);
  return true;
}

// A closing line end adds no empty last line, so a whole record gives exactly five.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
    lines.push_back(text.substr(begin, end - begin));
  if (begin < text.size())
    lines.push_back(text.substr(begin));  // no line end: the record is cut
  return lines;
}

bool ReadWhole(const std::string& path, std::string* text) {
  StdioFile file(platform::OpenNativeFile(path.c_str(), "rb"));
  if (!file)
    return false;
  // One byte more than the limit, so that an oversized file shows itself by its count instead of
  // being silently cut.
  char buffer[kRecordMax + 1];
  const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
  if (count > static_cast<std::size_t>(kRecordMax))
    return false;
  text->assign(buffer, count);
  return true;
}

}  // namespace

std::string ResumeRecordName(const std::string& temporaryName) {
  return temporaryName + kResumeRecordSuffix;
}

bool IsUsableValidator(const std::string& value) {
  if (value.empty() || value.size() > kValidatorMax || value.front() == ' ' ||
      value.back() == ' ') {
    return false;
  }
  for (char c : value) {
    // Refuses CR and LF, and also bytes above 127, whether char is signed (below ' ') or unsigned
    // (above '~').
    if (c < ' ' || c > '~')
      return false;
  }
  return true;
}

std::string ResumeRecord::Validator() const {
  if (IsUsableValidator(etag) && etag.compare(0, 2, "W/") != 0)
    return etag;
  if (IsUsableValidator(lastModified))
    return lastModified;
  return std::string();
}

bool SaveResumeRecord(const std::string& temporaryName, const ResumeRecord& record) {
  const std::string name = ResumeRecordName(temporaryName);
  // Written in place: a record cut short by a kill lacks its "end" line and
  // counts as none, so no write-beside step is needed.
  StdioFile file(platform::CreateNewFile(name.c_str()));
  if (!file)
    return false;
  const std::string text = std::string(kFirstLine) + "\netag " + record.etag + "\nlast-modified " +
                           record.lastModified + "\nheader " + Hex(record.header) + "\nend\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // Buffered bytes may fail only at the close, so its result counts too. The close stands first in
  // the test so that it also runs after a short write, before the file is removed.
  if (!CloseStdioFile(file) || !written) {
    platform::RemoveFile(name.c_str());
    return false;
  }
  return true;
}

bool LoadResumeRecord(const std::string& temporaryName, ResumeRecord* record) {
  std::string text;
  if (!ReadWhole(ResumeRecordName(temporaryName), &text))
    return false;
  const std::vector<std::string> lines = Lines(text);
  std::string hex;
  ResumeRecord loaded;
  // The count is tested first because it guards the indexing and text.back(). A record cut just
  // after "end" still has five lines; only the missing line end gives it away.
  if (lines.size() != 5 || lines[0] != kFirstLine || !TakeLine(lines[1], "etag", &loaded.etag) ||
      !TakeLine(lines[2], "last-modified", &loaded.lastModified) ||
      !TakeLine(lines[3], "header", &hex) || lines[4] != "end" || text.back() != '\n' ||
      !FromHex(hex, &loaded.header)) {
    return false;
  }
  if (!loaded.etag.empty() && !IsUsableValidator(loaded.etag))
    return false;
  if (!loaded.lastModified.empty() && !IsUsableValidator(loaded.lastModified))
    return false;
  *record = std::move(loaded);
  return true;
}

void RemoveResumeRecord(const std::string& temporaryName) {
  platform::RemoveFile(ResumeRecordName(temporaryName).c_str());
}

ResumePoint FindResumePoint(const std::string& temporaryName, std::int32_t prefixSize) {
  ResumePoint point;
  // The negative test must precede the cast, which would turn -1 into a huge size.
  if (prefixSize < 0 || static_cast<std::size_t>(prefixSize) > kHeaderMax)
    return point;
  std::int64_t size;
  if (!platform::RegularFileSize(temporaryName.c_str(), &size) || size < prefixSize || size == 0)
    return point;
  // Loads straight into the result, so a point returned from here on may carry a filled record
  // while usable is still false.
  if (!LoadResumeRecord(temporaryName, &point.record) || point.record.Validator().empty() ||
      point.record.header.size() != static_cast<std::size_t>(prefixSize)) {
    return point;
  }
  std::string begins(point.record.header.size(), '\0');
  StdioFile file(platform::OpenNativeFile(temporaryName.c_str(), "rb"));
  if (!file || std::fread(&begins[0], 1, begins.size(), file.get()) != begins.size() ||
      begins != point.record.header) {
    return point;
  }
  point.offset = size;
  point.usable = true;
  return point;
}

ResumeRecorder::ResumeRecorder(std::string temporaryName)
    : temporaryName_(std::move(temporaryName)) {}

ResumeRecorder::ResumeRecorder(std::string temporaryName, const std::string& etag,
                               const std::string& lastModified, std::int32_t prefixSize)
    : temporaryName_(std::move(temporaryName)) {
  // Uses the member, since the parameter has been moved from.
  RemoveResumeRecord(temporaryName_);
  if (IsUsableValidator(etag))
    record_.etag = etag;
  if (IsUsableValidator(lastModified))
    record_.lastModified = lastModified;
  headerSize_ = prefixSize > 0 ? static_cast<std::size_t>(prefixSize) : 0;
  wanted_ = !record_.Validator().empty() && headerSize_ <= kHeaderMax;
  if (wanted_ && headerSize_ == 0)
    Save();
}

ResumeRecorder ResumeRecorder::Continuing(std::string temporaryName) {
  ResumeRecorder recorder(std::move(temporaryName));
  // wanted_ stays false, so Wrote ignores the continued bytes, but the destructor still removes
  // the record unless Keep was called.
  recorder.saved_ = true;
  return recorder;
}

ResumeRecorder::ResumeRecorder(ResumeRecorder&& other) noexcept
    : temporaryName_(std::move(other.temporaryName_)),
      record_(std::move(other.record_)),
      headerSize_(other.headerSize_),
      wanted_(other.wanted_),
      saved_(other.saved_),
      kept_(other.kept_) {
  // The emptied name stops the moved-from recorder's destructor from deleting the record that now
  // belongs to this one.
  other.temporaryName_.clear();
}

ResumeRecorder::~ResumeRecorder() {
  if (!temporaryName_.empty() && !kept_)
    RemoveResumeRecord(temporaryName_);
}

void ResumeRecorder::Discard() {
  RemoveResumeRecord(temporaryName_);
  saved_ = false;
  wanted_ = false;
}

void ResumeRecorder::Wrote(const char* data, std::size_t size) {
  if (!wanted_ || saved_)
    return;
  // With a 24-byte prefix, runs of 10 and 20 bytes contribute 10 and then 14. The header never
  // outgrows headerSize_, so the subtraction cannot wrap.
  const std::size_t take = std::min(size, headerSize_ - record_.header.size());
  record_.header.append(data, take);
  if (record_.header.size() == headerSize_)
    Save();
}

void ResumeRecorder::Save() {
  // A record that cannot be written costs only the resume: the download
  // itself goes on.
  saved_ = SaveResumeRecord(temporaryName_, record_);
  // After a failed save this stops Wrote from trying again on every later run.
  wanted_ = saved_;
}
