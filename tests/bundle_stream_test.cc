// The bundle stream compares what it produces against the current file
// block by block: a table of old files against new bytes, with differences
// at the edges of blocks, checked under --check and --keep-unchanged.
#include "bundle_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "test_util.h"

namespace {

constexpr size_t kBlock = BundleStream::kBlock;

// New bytes as sections: where each starts, and the path and line it has.
struct Produced {
  std::string bytes;
  struct Section {
    size_t start;
    std::string path;
    size_t line;
  };
  std::vector<Section> sections;
};

// Sections of these sizes, each filled with its own letter.
Produced sections_of(const std::vector<size_t>& sizes) {
  Produced p;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string path = "s";  // built up in steps: g++ 12 warns wrongly on "s" + ...
    path.append(std::to_string(i)).append(".lua");
    p.sections.push_back({p.bytes.size(), path, 10 + i});
    p.bytes.append(sizes[i], static_cast<char>('a' + i % 26));
  }
  return p;
}

// Streams `p` through, as the run does, in writes of `step` bytes.
void produce(BundleStream* stream, const Produced& p, size_t step) {
  std::string err;
  size_t next = 0;
  for (size_t at = 0; at < p.bytes.size();) {
    while (next < p.sections.size() && p.sections[next].start == at) {
      stream->mark(p.sections[next].path, p.sections[next].line);
      ++next;
    }
    size_t end = std::min(p.bytes.size(), at + step);
    if (next < p.sections.size()) end = std::min(end, p.sections[next].start);
    ASSERT_TRUE(stream->write(p.bytes.data() + at, end - at, &err)) << err;
    at = end;
  }
}

std::string changed_at(std::string bytes, size_t at) {
  bytes[at] = bytes[at] == 'X' ? 'Y' : 'X';
  return bytes;
}

// Sets the file's times an hour back, as a bundle built earlier has them:
// then a change during the run shows in its times.
void age(const std::string& path) {
  namespace fs = std::filesystem;
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
}

TEST(BundleStreamTest, ComparesAcrossBlockEdges) {
  const Produced three = sections_of({kBlock - 3, 7, kBlock, kBlock / 2});
  const size_t size = three.bytes.size();
  const Produced edge = sections_of({kBlock, kBlock});
  const Produced empty = sections_of({});
  struct Case {
    const char* what;
    const Produced& fresh;
    std::string old;  // "\x01missing": no file at all
    Difference::Kind kind;
    std::string path;  // of the section named
  } cases[] = {
      {"equal over several blocks", three, three.bytes, Difference::Kind::kNone, ""},
      {"equal, exactly two blocks", edge, edge.bytes, Difference::Kind::kNone, ""},
      {"first byte", three, changed_at(three.bytes, 0), Difference::Kind::kSection, "s0.lua"},
      {"last byte of the first block", three, changed_at(three.bytes, kBlock - 1),
       Difference::Kind::kSection, "s1.lua"},
      {"first byte of the second block", three, changed_at(three.bytes, kBlock),
       Difference::Kind::kSection, "s1.lua"},
      {"section marked in one block, differing in the next", three,
       changed_at(three.bytes, 2 * kBlock + 1), Difference::Kind::kSection, "s2.lua"},
      {"last byte", three, changed_at(three.bytes, size - 1), Difference::Kind::kSection, "s3.lua"},
      {"a section across the edge of two whole blocks", edge, changed_at(edge.bytes, kBlock),
       Difference::Kind::kSection, "s1.lua"},
      {"old file longer", three, three.bytes + "z", Difference::Kind::kLonger, ""},
      {"old file one byte shorter", three, three.bytes.substr(0, size - 1),
       Difference::Kind::kSection, "s3.lua"},
      {"old file a block shorter", three, three.bytes.substr(0, size - kBlock),
       Difference::Kind::kSection, "s2.lua"},
      {"old file empty", three, "", Difference::Kind::kSection, "s0.lua"},
      {"nothing produced, old file empty", empty, "", Difference::Kind::kNone, ""},
      {"nothing produced, old file not", empty, "x", Difference::Kind::kLonger, ""},
      {"no old file", three, "\x01missing", Difference::Kind::kMissing, ""},
  };
  for (const Case& c : cases) {
    for (Mode mode : {Mode::kCheck, Mode::kKeepUnchanged}) {
      // An old file just written has times that cannot show a change made
      // now, and is checked by its bytes; an older one by its times.
      for (bool aged : {false, true}) {
        for (size_t step : {size_t{1000}, kBlock}) {
          SCOPED_TRACE(std::string(c.what) + (mode == Mode::kCheck ? ", check" : ", keep") +
                       (aged ? ", aged" : ", just written") + ", writes of " +
                       std::to_string(step));
          TempDir dir;
          const std::string path = dir / "bundle";
          const bool missing = c.old == "\x01missing";
          if (!missing) write_file(path, c.old);
          if (!missing && aged) age(path);
          std::string err, warning;
          FaultyFileSystem counting;
          {
            BundleStream stream(counting, "");
            ASSERT_TRUE(stream.open(path, mode, &err, &warning)) << err;
            EXPECT_EQ(warning, "");
            produce(&stream, c.fresh, step);
            ASSERT_TRUE(stream.finish(&err)) << err;
            const Difference& d = stream.difference();
            EXPECT_EQ(d.kind, c.kind);
            EXPECT_EQ(d.path, c.path);
            if (c.kind == Difference::Kind::kSection) {
              EXPECT_EQ(d.line, 10 + static_cast<size_t>(c.path[1] - '0'));
            }
            const bool differs = c.kind != Difference::Kind::kNone;
            EXPECT_EQ(stream.writing(), mode == Mode::kKeepUnchanged && differs);
            if (!differs) {
              EXPECT_EQ(counting.writes, 0) << "an unchanged file is not written";
              EXPECT_EQ(counting.creates, 0);
              EXPECT_TRUE(stream.still_same(&err)) << err;
            }
            if (stream.writing()) {
              ASSERT_TRUE(stream.file().commit(&err)) << err;
              stream.file().settle(&warning);
            }
          }
          if (mode == Mode::kKeepUnchanged) {
            EXPECT_TRUE(read_file(path) == c.fresh.bytes) << "the file holds the new bytes";
          } else if (missing) {
            EXPECT_FALSE(exists(path));
          } else {
            EXPECT_TRUE(read_file(path) == c.old) << "--check writes nothing";
          }
          EXPECT_TRUE(temp_files(dir.path()).empty());
        }
      }
    }
  }
}

TEST(BundleStreamTest, WritesWholeBlocksAndDiscardsWhatIsNotCommitted) {
  TempDir dir;
  const std::string path = dir / "bundle";
  write_file(path, "old\n");
  const Produced p = sections_of({kBlock + 5, 3});
  std::string err, warning;
  {
    BundleStream stream(real_file_system(), "");
    ASSERT_TRUE(stream.open(path, Mode::kWrite, &err, &warning)) << err;
    produce(&stream, p, 777);
    ASSERT_TRUE(stream.finish(&err)) << err;
    EXPECT_EQ(temp_files(dir.path()).size(), 1u);
  }
  EXPECT_EQ(read_file(path), "old\n") << "never committed";
  EXPECT_TRUE(temp_files(dir.path()).empty());
}

// --keep-unchanged never keeps or copies a byte it did not compare: an old
// file changed in place after its bytes were compared (by another process,
// say) fails the run, whether the change shows in its times or only in its
// bytes, and whether the run would have kept the file or copied the part
// compared into a new one.
TEST(BundleStreamTest, KeepUnchangedNeverKeepsOrCopiesAByteItDidNotCompare) {
  const Produced p = sections_of({kBlock, kBlock, 10});
  for (bool aged : {false, true}) {
    for (bool last_differs : {false, true}) {
      SCOPED_TRACE(std::string(aged ? "aged" : "just written") +
                   (last_differs ? ", copied" : ", kept"));
      TempDir dir;
      const std::string path = dir / "bundle";
      write_file(path, last_differs ? changed_at(p.bytes, p.bytes.size() - 1) : p.bytes);
      if (aged) age(path);
      const std::string before = read_file(path);
      std::string err, warning;
      {
        BundleStream stream(real_file_system(), "");
        ASSERT_TRUE(stream.open(path, Mode::kKeepUnchanged, &err, &warning)) << err;
        ASSERT_TRUE(stream.write(p.bytes.data(), 2 * kBlock + 5, &err)) << err;
        {
          // Another writer changes the first block of the old file in place.
          std::fstream old(path, std::ios::in | std::ios::out | std::ios::binary);
          old.write("YY", 2);
        }
        ASSERT_TRUE(stream.write(p.bytes.data() + 2 * kBlock + 5, 5, &err)) << err;
        const bool finished = stream.finish(&err);
        EXPECT_FALSE(finished && stream.still_same(&err)) << "took bytes it never compared";
        EXPECT_EQ(err, "changed during the run; run again");
        EXPECT_FALSE(finished && stream.writing()) << "nothing to commit";
      }
      EXPECT_EQ(read_file(path), "YY" + before.substr(2)) << "left as the other writer made it";
      EXPECT_TRUE(temp_files(dir.path()).empty());
    }
  }
}

// An old file that cannot be read to compare is replaced, and the warning
// says why it was not compared.
TEST(BundleStreamTest, KeepUnchangedReplacesAFileItCannotRead) {
  TempDir dir;
  const std::string path = dir / "bundle";
  const Produced p = sections_of({10});
  write_file(path, p.bytes);
  FaultyFileSystem faulty;
  faulty.refuse_open = [&path](const std::string& opened) { return opened == path; };
  BundleStream stream(faulty, "");
  std::string err, warning;
  ASSERT_TRUE(stream.open(path, Mode::kKeepUnchanged, &err, &warning)) << err;
  EXPECT_EQ(warning, "not compared (Permission denied): written anew");
  produce(&stream, p, 1000);
  ASSERT_TRUE(stream.finish(&err)) << err;
  EXPECT_TRUE(stream.writing());
  // Under --check it is trouble.
  BundleStream check(faulty, "");
  EXPECT_FALSE(check.open(path, Mode::kCheck, &err, &warning));
  EXPECT_EQ(err, "Permission denied");
}

// --keep-unchanged over a file it may not replace: fine while the bytes are
// the same, the reason why not once they differ.
TEST(BundleStreamTest, KeepUnchangedWithoutANewFileFailsOnlyOnADifference) {
  TempDir dir;
  const std::string path = dir / "bundle";
  const Produced p = sections_of({kBlock + 7});
  for (bool same : {true, false}) {
    write_file(path, same ? p.bytes : changed_at(p.bytes, 3));
    FaultyFileSystem faulty;
    faulty.fail_create = 0;
    faulty.reason = "Permission denied";
    BundleStream stream(faulty, "");
    std::string err, warning;
    ASSERT_TRUE(stream.open(path, Mode::kKeepUnchanged, &err, &warning)) << err;
    const bool produced = stream.write(p.bytes.data(), p.bytes.size(), &err) && stream.finish(&err);
    EXPECT_EQ(produced, same);
    if (!same) {
      EXPECT_TRUE(err.ends_with(".tmp\": Permission denied")) << err;
    }
  }
  // No old file at all: the reason at once.
  std::filesystem::remove(path);
  FaultyFileSystem faulty;
  faulty.fail_create = 0;
  faulty.reason = "Permission denied";
  BundleStream stream(faulty, "");
  std::string err, warning;
  EXPECT_FALSE(stream.open(path, Mode::kKeepUnchanged, &err, &warning));
  EXPECT_TRUE(err.ends_with(".tmp\": Permission denied")) << err;
}

}  // namespace
