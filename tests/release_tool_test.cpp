// quorvel-tool publish --previous, --dry-run and diff, run as a program:
// sequences of releases, each installed by simulated players the way the
// launcher installs (delete lines first, then every queued archive in order,
// fetched only when the local copy's header differs, then extracted).
#if defined(QUORVEL_TOOL) && !defined(_WIN32)

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/checksum.h"
#include "archive/local_name.h"
#include "support/run_program.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the tool as its own process, so the tests see only what a user sees: exit code, standard
// output and standard error.
ProgramResult Tool(const std::vector<std::string>& arguments) {
  return RunProgram(QUORVEL_TOOL, arguments);
}

// A linear congruential generator: the same seed gives the same bytes in every run, so archive
// sizes and the consolidation results that depend on them are repeatable. The unsigned arithmetic
// wraps by design. Each byte is taken from bit 16 up because the low bits of such a generator
// repeat after short periods. The result hardly compresses.
std::string Noise(unsigned seed, std::size_t size) {
  std::string bytes(size, '\0');
  unsigned state = seed * 2654435761u + 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

// The number restarts after 13 lines ("town 0" to "town 12", then "town 0" again), so the text
// compresses well and a changed text file adds little to a patch.
std::string Text(const std::string& word, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += word + " " + std::to_string(i % 13) + "\n";
  return text;
}

// The buffer has one byte more than the name length, for the terminating zero.
std::string LocalName(const std::string& archive) {
  char local[kLocalArchiveNameLength + 1];
  LocalArchiveName(archive.c_str(), local);
  return local;
}

// Relative path ('/' separators) -> content.
using Tree = std::map<std::string, std::string>;

// The root is created first, so that an empty tree still leaves a folder behind.
void WriteTree(const std::string& root, const Tree& tree) {
  fs::create_directories(root);
  for (const auto& file : tree) {
    fs::create_directories(fs::path(root + "/" + file.first).parent_path());
    WriteFileBytes(root + "/" + file.first, file.second);
  }
}

// The files below `root`, without the local archive copies ("hva*.hva").
Tree ReadTree(const std::string& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file())
      continue;
    // Made relative and generic, the name has the form of a Tree key, such as "maps/town.map", and
    // the result can be compared with the published content directly.
    std::string name = entry.path().lexically_relative(root).generic_string();
    // Both the prefix and the exact length must match, so a game file that merely begins with
    // "hva" still counts as content.
    if (name.rfind("hva", 0) == 0 && name.size() == kLocalArchiveNameLength)
      continue;
    tree[name] = ReadFileBytes(entry.path().string());
  }
  return tree;
}

// Looks at the top folder only, where Player::Update puts the copies. The names are sorted because
// directory order is unspecified and std::includes, which the caller uses, needs sorted ranges.
std::vector<std::string> LocalCopies(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("hva", 0) == 0 && name.size() == kLocalArchiveNameLength)
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A newline ends a line and does not start another: "a\nb\n" and "a\nb" both give "a" and "b".
// Without a final newline `end` is npos, the count passed to substr is cut to what is left, and
// the loop stops. Empty lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The arguments of the lines of `keyword` in a command file.
std::vector<std::string> Arguments(const std::string& commands, const std::string& keyword) {
  // The space after the keyword is part of the match, so a longer keyword that begins the same way
  // is not taken. The values keep the order of the file, which is the order of installation.
  std::vector<std::string> values;
  for (const std::string& line : Lines(commands)) {
    if (line.rfind(keyword + " ", 0) == 0)
      values.push_back(line.substr(keyword.size() + 1));
  }
  return values;
}

// The closing lines of a report: what the two kinds of players download.
std::vector<std::string> Totals(const std::string& out) {
  std::vector<std::string> totals;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("a player with release ", 0) == 0 || line.rfind("a new player ", 0) == 0)
      totals.push_back(line);
  }
  return totals;
}

// A player's game folder, updated as the launcher updates it. Counts the
// bytes it downloads: halvoran.lc and every archive whose local copy is
// missing or has another header.
class Player {
 public:
  // The folder starts out empty and lives on between calls to Update, so one Player can go through
  // several releases in turn.
  explicit Player(std::string folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
  }

  // Returns the bytes downloaded, which the tests compare with the figure the tool prints.
  // `content` serves only to create directories; the files themselves come from the archives.
  std::uintmax_t Update(const std::string& release, const Tree& content) {
    std::uintmax_t downloaded = 0;
    const std::string commands = ReadFileBytes(release + "/halvoran.lc");
    downloaded += commands.size();
    // The name is a copy because its backslashes are turned into '/': on this platform a backslash
    // would be part of the file name and nothing would be removed. A file the player never had is
    // no error, since fs::remove then just returns false.
    for (std::string name : Arguments(commands, "win32-x86-delete")) {
      std::replace(name.begin(), name.end(), '\\', '/');
      fs::remove(folder_ + "/" + name);
    }
    // The game's directories exist; extraction creates none.
    for (const auto& file : content)
      fs::create_directories(fs::path(folder_ + "/" + file.first).parent_path());
    // The order of the queue matters: a patch comes after its archive, so its newer files
    // overwrite those just extracted from the archive.
    for (const std::string& archive : Arguments(commands, "win32-x86-update")) {
      const std::string local = LocalName(archive);
      const std::string served = ReadFileBytes(release + "/" + local);
      const std::string held = ReadFileBytes(folder_ + "/" + local);
      // Only the headers are compared, as the launcher does. The size test covers a held copy too
      // short to have a header, which must be fetched even if the comparison finds no difference.
      if (held.compare(0, kArchiveHeaderSize, served, 0, kArchiveHeaderSize) != 0 ||
          held.size() < kArchiveHeaderSize) {
        WriteFileBytes(folder_ + "/" + local, served);
        downloaded += served.size();
      }
      // Extraction runs for every queued archive, fetched or not. When a file goes back to its
      // first content and the patch leaves the queue, Maps.pak is not downloaded again; extracting
      // the held copy is what puts the old file back.
      ProgramResult extract =
          Tool({"extract", fs::absolute(folder_ + "/" + local).string(), archive, "-C", folder_});
      EXPECT_EQ(extract.exitCode, 0) << extract.err;
    }
    return downloaded;
  }

  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// One release: its archives (name and content) and publish's extra options.
struct Step {
  std::vector<std::pair<std::string, Tree>> archives;
  std::vector<std::string> options;
  std::vector<std::string> queue;  // the "win32-x86-update" names it must give
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

// insert keeps the first of two equal paths, so a step should list each path in one archive only,
// or the expected content would depend on the archive order.
Tree Merged(const Step& step) {
  Tree all;
  for (const auto& archive : step.archives)
    all.insert(archive.second.begin(), archive.second.end());
  return all;
}

// The 30000 bytes of noise make up most of the packed size, while the two text files shrink to
// little. So a changed text file gives a patch well below the consolidation share, and replacing
// noise.bin gives one that reaches it.
const Tree kMaps = {{"maps/town.map", Text("town", 400)},
                    {"maps/field.map", Text("field", 300)},
                    {"maps/noise.bin", Noise(1, 30000)}};
const Tree kReadme = {{"readme.txt", "Read me.\n"}, {"docs/manual.bin", Noise(3, 20000)}};

// The tree is taken by value, so the shared constants stay as they are and calls can be nested. An
// existing name gets the new content, a new one is added.
Tree With(Tree tree, const std::string& name, const std::string& content) {
  tree[name] = content;
  return tree;
}

// Removing a name the tree does not hold changes nothing, so a mistyped name would quietly make
// the case test an unchanged release.
Tree Without(Tree tree, const std::string& name) {
  tree.erase(name);
  return tree;
}

// Twelve archives of rising size, each with one small file that changes.
std::vector<std::pair<std::string, Tree>> Twelve(bool changed) {
  // The bulk files grow from 8000 to 19000 bytes and each has its own seed. The changed file is
  // tiny, so the patches stay small against their archives and only the limit on the number of
  // archives makes the tool fold some.
  std::vector<std::pair<std::string, Tree>> archives;
  for (int k = 0; k < 12; ++k) {
    const std::string name = "data\\part" + std::to_string(10 + k) + ".pak";
    const std::string dir = "part" + std::to_string(10 + k);
    archives.push_back({name,
                        {{dir + "/bulk.bin", Noise(100 + k, 8000 + 1000 * k)},
                         {dir + "/small.txt", changed ? "changed " + dir : "first " + dir}}});
  }
  return archives;
}

// The twelve archives of release `release` with the first `consolidated`
// written whole: from release 2 on, under the release's own name.
std::vector<std::string> TwelveQueue(int release, int consolidated) {
  // TwelveQueue(1, 12) gives the 12 plain names. TwelveQueue(2, 4) gives part10-r2 to part13-r2
  // alone and part14 to part21 each followed by its patch: 4 + 8 * 2 = 20 entries. With no folding
  // there would be 24, and each fold saves one.
  std::vector<std::string> queue;
  for (int k = 0; k < 12; ++k) {
    const std::string name = "data\\part" + std::to_string(10 + k) + ".pak";
    queue.push_back(release > 1 && k < consolidated ? "data\\part" + std::to_string(10 + k) + "-r" +
                                                          std::to_string(release) + ".pak"
                                                    : name);
    if (k >= consolidated)
      queue.push_back(name + ".p2");
  }
  return queue;
}

class ReleaseToolTest : public ::testing::Test {
 protected:
  // Publishes step `index` of `steps` into "r<index>" against the one
  // before; a dry run first must print the same and write nothing.
  ProgramResult Publish(const std::vector<Step>& steps, std::size_t index) {
    // Folders count from 0 but releases from 1: step 0 goes into "r0" and is release 1, step 1
    // goes into "r1" and is release 2.
    const Step& step = steps[index];
    const std::string out = "r" + std::to_string(index);
    std::vector<std::string> arguments = {"publish",     "--out", out,          "--server",
                                          "127.0.0.1:1", "--run", "client.exe", "--run-outside"};
    if (index > 0) {
      arguments.push_back("--previous");
      arguments.push_back("r" + std::to_string(index - 1));
    }
    arguments.insert(arguments.end(), step.options.begin(), step.options.end());
    for (std::size_t k = 0; k < step.archives.size(); ++k) {
      // Each release gets a source folder of its own for each archive, such as "v1/s0", so files
      // of an earlier release cannot leak into a later one.
      const std::string source = "v" + std::to_string(index) + "/s" + std::to_string(k);
      WriteTree(source, step.archives[k].second);
      arguments.push_back(step.archives[k].first + "=" + source);
    }
    // The dry run has to come before the real one, as the check that it wrote nothing relies on
    // the output folder not being there yet. The first release has no predecessor to compare with
    // and is published directly.
    if (index > 0) {
      std::vector<std::string> dry = arguments;
      dry.push_back("--dry-run");
      ProgramResult dryRun = Tool(dry);
      EXPECT_EQ(dryRun.exitCode, 0) << dryRun.err;
      EXPECT_FALSE(PathIsThere(out)) << "a dry run writes nothing";
      ProgramResult publish = Tool(arguments);
      // Only the closing totals are compared; the other lines of the two reports may differ.
      EXPECT_EQ(Totals(dryRun.out), Totals(publish.out)) << dryRun.out << publish.out;
      return publish;
    }
    return Tool(arguments);
  }

  ScratchDir scratch;
};

TEST_F(ReleaseToolTest, PlayersEndWithTheNewestContentAndDownloadWhatTheToolSays) {
  // Both trees build on kMaps, and the second on the first: going from kMaps to kMapsAdded changes
  // town.map and adds cave.map, while going from kMapsAdded to kMapsChanged removes cave.map, a
  // file that only the patch held.
  const Tree kMapsChanged = With(kMaps, "maps/town.map", Text("town changed", 400));
  const Tree kMapsAdded = With(kMapsChanged, "maps/cave.map", Text("cave", 100));
  // Each step lists its archives, extra options and expected queue. The names show when an archive
  // was written: Maps.pak.p2 is a patch from release 2, Maps.pak-r3.p3 the one that replaces it in
  // release 3, and Maps-r3.pak the whole archive written anew in release 3. An unchanged patch
  // keeps its name, as release 4 of the third case shows. A step with new content needs the number
  // of its own release, which is its place in the list counted from 1.
  const Case cases[] = {
      {"an unchanged release",
       {{{{"Maps.pak", kMaps}, {"Readme.txt", kReadme}}, {}, {"Maps.pak", "Readme.txt"}},
        {{{"Maps.pak", kMaps}, {"Readme.txt", kReadme}}, {}, {"Maps.pak", "Readme.txt"}},
        {{{"Maps.pak", kMaps}, {"Readme.txt", kReadme}}, {}, {"Maps.pak", "Readme.txt"}}}},
      {"changed and added files travel in a patch behind their archive",
       {{{{"Maps.pak", kMaps}, {"Readme.txt", kReadme}}, {}, {"Maps.pak", "Readme.txt"}},
        {{{"Maps.pak", kMapsAdded}, {"Readme.txt", kReadme}},
         {},
         {"Maps.pak", "Maps.pak.p2", "Readme.txt"}}}},
      {"a file that changes twice, stays, then goes back to its first content",
       {{{{"Maps.pak", kMaps}}, {}, {"Maps.pak"}},
        {{{"Maps.pak", kMapsChanged}}, {}, {"Maps.pak", "Maps.pak.p2"}},
        {{{"Maps.pak", With(kMaps, "maps/town.map", Text("town again", 400))}},
         {},
         {"Maps.pak", "Maps.pak-r3.p3"}},
        {{{"Maps.pak", With(kMaps, "maps/town.map", Text("town again", 400))}},
         {},
         {"Maps.pak", "Maps.pak-r3.p3"}},
        {{{"Maps.pak", kMaps}}, {}, {"Maps.pak"}}}},
      {"a removed file makes its archive whole again, patch and all",
       {{{{"Maps.pak", kMaps}, {"Readme.txt", kReadme}}, {}, {"Maps.pak", "Readme.txt"}},
        {{{"Maps.pak", kMapsAdded}, {"Readme.txt", kReadme}},
         {},
         {"Maps.pak", "Maps.pak.p2", "Readme.txt"}},
        {{{"Maps.pak", Without(kMapsAdded, "maps/field.map")}, {"Readme.txt", kReadme}},
         {},
         {"Maps-r3.pak", "Readme.txt"}}}},
      {"a file that only a patch held is removed",
       {{{{"Maps.pak", kMaps}}, {}, {"Maps.pak"}},
        {{{"Maps.pak", kMapsAdded}}, {}, {"Maps.pak", "Maps.pak.p2"}},
        {{{"Maps.pak", kMapsChanged}}, {}, {"Maps-r3.pak"}}}},
      {"a file that moves to another archive",
       {{{{"Maps.pak", kMaps}, {"Readme.txt", kReadme}}, {}, {"Maps.pak", "Readme.txt"}},
        {{{"Maps.pak", Without(kMaps, "maps/field.map")},
          {"Readme.txt", With(kReadme, "maps/field.map", kMaps.at("maps/field.map"))}},
         {},
         {"Maps-r2.pak", "Readme.txt", "Readme.txt.p2"}}}},
      {"an archive that leaves the release takes its files and local copy along",
       {{{{"Maps.pak", kMaps}, {"Readme.txt", kReadme}}, {}, {"Maps.pak", "Readme.txt"}},
        {{{"Maps.pak", kMapsAdded}, {"Readme.txt", kReadme}},
         {},
         {"Maps.pak", "Maps.pak.p2", "Readme.txt"}},
        {{{"Readme.txt", kReadme}}, {}, {"Readme.txt"}}}},
      {"a patch that reaches the share is folded into its archive",
       {{{{"Maps.pak", kMaps}}, {}, {"Maps.pak"}},
        {{{"Maps.pak", With(kMaps, "maps/noise.bin", Noise(2, 30000))}}, {}, {"Maps-r2.pak"}}}},
      {"a higher share keeps the same patch",
       {{{{"Maps.pak", kMaps}}, {}, {"Maps.pak"}},
        {{{"Maps.pak", With(kMaps, "maps/noise.bin", Noise(2, 30000))}},
         {"--consolidate", "100"},
         {"Maps.pak", "Maps.pak.p2"}}}},
      {"an archive name without extension gets a patch of another local name",
       {{{{"Readme", kReadme}}, {}, {"Readme"}},
        {{{"Readme", With(kReadme, "readme.txt", "Read me again.\n")}},
         {},
         {"Readme", "Readme.p2.patch"}}}},
      {"a patch name whose local name another archive has",
       {{{{"Maps.pak", kMaps}, {"Maps.pak.txt", kReadme}}, {}, {"Maps.pak", "Maps.pak.txt"}},
        {{{"Maps.pak", kMapsChanged}, {"Maps.pak.txt", kReadme}},
         {},
         {"Maps.pak", "Maps.pak.p2.patch", "Maps.pak.txt"}}}},
      {"the 20-archive limit folds the cheapest patches",
       {{Twelve(false), {}, TwelveQueue(1, 12)}, {Twelve(true), {}, TwelveQueue(2, 4)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases use the same folder names ("r0", "steady", "fresh0"), so each needs an empty
    // scratch folder of its own. It must be declared before the players, whose constructors create
    // their folders in it.
    ScratchDir caseScratch;
    Player steady("steady");    // installs every release
    Player skipper("skipper");  // installs the first and the last
    // Each release is published, its queue checked, then installed by the players. The steady
    // player's download count has to be taken before the totals are checked, since it is the
    // measured value they are held against.
    for (std::size_t index = 0; index < c.steps.size(); ++index) {
      SCOPED_TRACE("release " + std::to_string(index));
      const Step& step = c.steps[index];
      ProgramResult publish = Publish(c.steps, index);
      ASSERT_EQ(publish.exitCode, 0) << publish.err;
      const std::string release = "r" + std::to_string(index);
      const std::string commands = ReadFileBytes(release + "/halvoran.lc");
      // Patches are named after the release they were written in: the
      // first release is 1.
      const std::vector<std::string> queue = Arguments(commands, "win32-x86-update");
      EXPECT_EQ(queue, step.queue) << commands;
      const Tree content = Merged(step);
      const std::uintmax_t steadyBytes = steady.Update(release, content);
      if (index > 0) {
        // With --previous the report closes with two lines, the upgrading player's first. At index
        // 1 the release being published is 2, so the line speaks of a player with release 1, which
        // is why `index` needs no offset.
        const std::vector<std::string> totals = Totals(publish.out);
        ASSERT_EQ(totals.size(), 2u) << publish.out;
        EXPECT_EQ(totals[0], "a player with release " + std::to_string(index) + " downloads " +
                                 std::to_string(steadyBytes) + " bytes");
        ProgramResult diff = Tool({"diff", "r" + std::to_string(index - 1), release});
        // diff's exit code says whether a player sees a file change or has
        // an archive to fetch.
        const bool differs = Merged(c.steps[index - 1]) != content || steadyBytes > commands.size();
        // halvoran.lc is always downloaded, so a count above its size means that at least one
        // archive was fetched. That alone makes the result 1, even if the files a player ends up
        // with are the same.
        EXPECT_EQ(diff.exitCode, differs ? 1 : 0) << diff.err;
        // diff works from the two finished folders and must reach the same totals that publish
        // printed while writing the second.
        EXPECT_EQ(Totals(diff.out), totals) << diff.out;
      }
      // The skipper goes from the first release straight to the last, so the last one must install
      // properly without the steps between.
      if (index == 0 || index + 1 == c.steps.size())
        skipper.Update(release, content);
      // A new player each time, starting from an empty folder: the queue alone must give the full
      // content, and delete lines for files it never had must do no harm.
      Player fresh("fresh" + std::to_string(index));
      fresh.Update(release, content);
      std::vector<std::string> locals;
      for (const std::string& name : queue)
        locals.push_back(LocalName(name));
      std::sort(locals.begin(), locals.end());
      for (const Player* player : {&steady, &fresh}) {
        // Whole trees are compared, so a leftover file fails the check just as a wrong or absent
        // one does.
        EXPECT_TRUE(ReadTree(player->folder()) == content) << player->folder();
        // Local copies of archives that left the release stay: the launcher
        // deletes none of its own files.
        const std::vector<std::string> held = LocalCopies(player->folder());
        EXPECT_TRUE(std::includes(held.begin(), held.end(), locals.begin(), locals.end()))
            << player->folder();
      }
      if (index + 1 == c.steps.size() && index > 0) {
        EXPECT_TRUE(ReadTree(skipper.folder()) == content) << "a player who skipped releases";
      }
    }
  }
}

TEST_F(ReleaseToolTest, AnUnchangedReleaseCopiesEveryArchiveAndOnlyItsNumberChanges) {
  WriteTree("src/maps", kMaps);
  WriteTree("src/readme", kReadme);
  const std::vector<std::string> common = {
      "--server",          "127.0.0.1:1",          "--run", "client.exe", "--run-outside",
      "Maps.pak=src/maps", "Readme.txt=src/readme"};
  std::vector<std::string> first = {"publish", "--out", "r1"};
  first.insert(first.end(), common.begin(), common.end());
  ASSERT_EQ(Tool(first).exitCode, 0);
  // Release 3 is built on release 2, which was itself taken over from release 1, so this also
  // shows that a copied release can serve as the previous one.
  for (int release = 2; release <= 3; ++release) {
    std::vector<std::string> next = {"publish", "--out", "r" + std::to_string(release),
                                     "--previous", "r" + std::to_string(release - 1)};
    next.insert(next.end(), common.begin(), common.end());
    ProgramResult publish = Tool(next);
    ASSERT_EQ(publish.exitCode, 0) << publish.err;
    const std::string before = ReadFileBytes("r" + std::to_string(release - 1) + "/halvoran.lc");
    const std::string after = ReadFileBytes("r" + std::to_string(release) + "/halvoran.lc");
    std::vector<std::string> kept;
    for (const std::string& line : Lines(before)) {
      // The release line is the one line allowed to differ. It is left out of the old list here
      // and taken out of the new one below, after checking that it carries the new number; the
      // remaining lines must then match in content and order.
      if (line.rfind("; release ", 0) != 0)
        kept.push_back(line);
    }
    std::vector<std::string> now = Lines(after);
    auto numbered = std::find(now.begin(), now.end(), "; release " + std::to_string(release));
    ASSERT_NE(numbered, now.end()) << after;
    now.erase(numbered);
    EXPECT_EQ(now, kept);
    for (const char* archive : {"Maps.pak", "Readme.txt"}) {
      const std::string local = LocalName(archive);
      // Compared with r1 and not with the release just before, so that all later releases are held
      // to the first archives, byte for byte.
      EXPECT_TRUE(ReadFileBytes("r" + std::to_string(release) + "/" + local) ==
                  ReadFileBytes("r1/" + local))
          << archive;
    }
    // With every archive already held, the only download left is halvoran.lc itself, so the figure
    // equals the size of that file.
    EXPECT_EQ(Totals(publish.out)[0], "a player with release " + std::to_string(release - 1) +
                                          " downloads " + std::to_string(after.size()) + " bytes");
  }
}

TEST_F(ReleaseToolTest, DiffNamesTheFilesThatChangeAppearAndGo) {
  WriteTree("one", kMaps);
  // One file of each kind: town.map changes, cave.map appears and field.map goes, while noise.bin
  // stays and must not be listed among them.
  WriteTree("two", Without(With(With(kMaps, "maps/town.map", "new town"), "maps/cave.map", "c"),
                           "maps/field.map"));
  ASSERT_EQ(Tool({"publish", "--server", "dl.example.net", "--out", "r1", "Maps.pak=one"}).exitCode,
            0);
  ASSERT_EQ(Tool({"publish", "--server", "dl.example.net", "--out", "r2", "--previous", "r1",
                  "Maps.pak=two"})
                .exitCode,
            0);
  // The same content as r2 but published without --previous, so the command file cannot know what
  // an older release held.
  ASSERT_EQ(
      Tool({"publish", "--server", "dl.example.net", "--out", "plain", "Maps.pak=two"}).exitCode,
      0);
  ProgramResult diff = Tool({"diff", "r1", "r2"});
  ASSERT_EQ(diff.exitCode, 1) << diff.err;
  const std::vector<std::string> lines = Lines(diff.out);
  // Has to stop the test when there are fewer lines, because the range below takes three without
  // checking.
  ASSERT_GE(lines.size(), 3u) << diff.out;
  // diff lists the files by kind (added, changed, removed) and not by name alone; its totals come
  // later and are not looked at here.
  const std::vector<std::string> files(lines.begin(), lines.begin() + 3);
  EXPECT_EQ(files, (std::vector<std::string>{"added   maps\\cave.map", "changed maps\\town.map",
                                             "removed maps\\field.map"}))
      << diff.out;
  // A release written without --previous has no delete line for it.
  ProgramResult plain = Tool({"diff", "r1", "plain"});
  EXPECT_NE(plain.out.find("removed maps\\field.map (no delete line: players keep it)\n"),
            std::string::npos)
      << plain.out;
}

TEST_F(ReleaseToolTest, ANameWithWhiteSpaceGetsNoDeleteLine) {
  WriteTree("one", With(kMaps, "old file.txt", "old"));
  WriteTree("two", kMaps);
  ASSERT_EQ(Tool({"publish", "--server", "dl.example.net", "--out", "r1", "Maps.pak=one"}).exitCode,
            0);
  ProgramResult publish = Tool(
      {"publish", "--server", "dl.example.net", "--out", "r2", "--previous", "r1", "Maps.pak=two"});
  // The file that cannot be deleted is only a warning: the release is still published with exit
  // code 0.
  ASSERT_EQ(publish.exitCode, 0) << publish.err;
  EXPECT_EQ(publish.err,
            "quorvel-tool: warning: old file.txt holds white space, which a delete line "
            "cannot carry: players keep it\n");
  // The launcher would read "win32-x86-delete old file.txt" as the delete of
  // "old".
  EXPECT_EQ(ReadFileBytes("r2/halvoran.lc").find("old"), std::string::npos);
}

TEST_F(ReleaseToolTest, ASignedSmallUpdateChecksAsALauncherWithTheKeyChecksIt) {
  ProgramResult keygen = Tool({"keygen", "release.key"});
  ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
  // keygen prints the public key first, as 64 characters; this is the form in which check-release
  // takes it below.
  const std::string publicKey = keygen.out.substr(0, 64);
  WriteTree("one", kMaps);
  WriteTree("two", With(kMaps, "maps/town.map", "a new town"));
  ASSERT_EQ(Tool({"publish", "--server", "dl.example.net", "--out", "r1", "--sign", "release.key",
                  "Maps.pak=one"})
                .exitCode,
            0);
  ProgramResult publish = Tool({"publish", "--server", "dl.example.net", "--out", "r2",
                                "--previous", "r1", "--sign", "release.key", "Maps.pak=two"});
  ASSERT_EQ(publish.exitCode, 0) << publish.err;
  // Makes sure the release really has a patch, so that the check below covers the small update and
  // not just a plain archive.
  EXPECT_EQ(Arguments(ReadFileBytes("r2/halvoran.lc"), "win32-x86-update"),
            (std::vector<std::string>{"Maps.pak", "Maps.pak.p2"}));
  ProgramResult check = Tool({"check-release", publicKey, "r2"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

TEST_F(ReleaseToolTest, Refusals) {
  WriteTree("src", kMaps);
  ASSERT_EQ(Tool({"publish", "--server", "dl.example.net", "--out", "r1", "Maps.pak=src"}).exitCode,
            0);
  ASSERT_EQ(
      Tool({"publish", "--server", "dl.example.net", "--out", "broken", "Maps.pak=src"}).exitCode,
      0);
  const std::string local = LocalName("Maps.pak");
  std::string bytes = ReadFileBytes("broken/" + local);
  // Flipping one bit always changes the byte and leaves the file size as it was, so only the
  // checksum can give the damage away. The noise in kMaps keeps the archive far longer than 200
  // bytes.
  bytes[200] = static_cast<char>(bytes[200] ^ 1);
  WriteFileBytes("broken/" + local, bytes);
  // The folder exists but has no halvoran.lc, so the refusals that name it are about that file and
  // not about the folder.
  fs::create_directory("empty");
  struct Refusal {
    std::vector<std::string> arguments;
    int exitCode;  // 2: a usage error, or diff's trouble
    std::string message;
  };
  // The same trouble gives different codes: publish returns 1 for a previous release it cannot
  // read, while diff returns 2, because its 1 already means that the releases differ.
  const Refusal refusals[] = {
      {{"publish", "--server", "dl.example.net", "--out", "r1", "--previous", "r1", "Maps.pak=src"},
       1,
       "quorvel-tool: publish: --out r1 is the previous release's folder; the new release needs "
       "one of its own"},
      {{"publish", "--server", "dl.example.net", "--out", "r2", "--previous", "r1", "--consolidate",
        "0", "Maps.pak=src"},
       2,
       "quorvel-tool: publish: --consolidate needs a whole number from 1 to 100, not '0'"},
      {{"publish", "--server", "dl.example.net", "--out", "r2", "--previous", "r1",
        "--consolidate=25%", "Maps.pak=src"},
       2,
       "quorvel-tool: publish: --consolidate needs a whole number from 1 to 100, not '25%'"},
      {{"publish", "--server", "dl.example.net", "--out", "r2", "--previous", "empty",
        "Maps.pak=src"},
       1,
       "quorvel-tool: publish: empty/halvoran.lc: No such file or directory"},
      {{"diff", "r1"}, 2, "quorvel-tool: diff: needs OLD-FOLDER and NEW-FOLDER (try --help)"},
      {{"diff", "r1", "empty"},
       2,
       "quorvel-tool: diff: empty/halvoran.lc: No such file or directory"},
      {{"diff", "r1", "broken"},
       2,
       "quorvel-tool: diff: broken/" + local + ": bad checksum: the header says "},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.message);
    ProgramResult result = Tool(refusal.arguments);
    EXPECT_EQ(result.exitCode, refusal.exitCode);
    // A message ending in a space is only the start of the expected text, since the checksums that
    // follow depend on the archive's bytes. Any other message must be the whole of standard error,
    // with one newline.
    if (refusal.message.back() == ' ') {
      EXPECT_EQ(result.err.rfind(refusal.message, 0), 0u) << result.err;
      continue;
    }
    EXPECT_EQ(result.err, refusal.message + "\n");
  }
  ProgramResult corrupt = Tool({"publish", "--server", "dl.example.net", "--out", "r2",
                                "--previous", "broken", "Maps.pak=src"});
  EXPECT_EQ(corrupt.exitCode, 1);
  EXPECT_NE(corrupt.err.find("bad checksum"), std::string::npos) << corrupt.err;
  // The refused calls above name r2 as their output too, so this also shows that none of them left
  // a folder behind.
  EXPECT_FALSE(PathIsThere("r2"));
}

}  // namespace

#endif
