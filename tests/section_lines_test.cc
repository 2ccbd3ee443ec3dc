// The lines a source map is made from, counted as the bundle is written,
// against the frame reader reading the same bundle back: random scripts of
// every line-end mix, plain and wrapped, must give the same sections.
#include "section_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bundle_format.h"
#include "frame_reader.h"

namespace {

std::string random_script(std::mt19937* rng) {
  static const std::vector<std::string> pieces = {
      "a", "x = 1", "\n", "\r", "\r\n", "\n\r", "\n\n", "-- End", "-- Start y.lua", "end", "do",
      " ", "--[[", "]]", "\"s\"", "",
      // Long enough that lines are also counted many bytes at a time.
      "local a_value_with_a_long_name = 1234567890"};
  std::uniform_int_distribution<size_t> count(0, 12), which(0, pieces.size() - 1);
  std::string script;
  for (size_t n = count(*rng); n > 0; --n) script += pieces[which(*rng)];
  return script;
}

// Writes the sections as the section writer does, a few bytes at a time or
// whole, and counts them on the way.
std::string write(const std::vector<std::string>& scripts, Wrap wrap, std::mt19937* rng,
                  std::vector<BundleSection>* counted, bool* ambiguous) {
  SectionLines lines;
  std::string bundle;
  std::uniform_int_distribution<size_t> step(1, 8);
  for (size_t i = 0; i < scripts.size(); ++i) {
    // Built up in steps: g++ 12 warns wrongly on a literal + a string.
    const std::string n = std::to_string(i);
    const SectionFrame frame = frame_of(wrap, std::string("m").append(n));
    lines.section(!frame.open.empty());
    bundle.append(kStartLine).append("s").append(n).append(".lua\n").append(frame.open);
    bundle += '\n';
    for (size_t at = 0; at < scripts[i].size();) {
      const size_t s = step(*rng);
      const size_t n = std::min(s == 8 ? scripts[i].size() : s, scripts[i].size() - at);
      lines.script(scripts[i].data() + at, n);
      at += n;
    }
    bundle += scripts[i];
    lines.script_ended();
    counted->push_back(lines.section());
    bundle.append("\n").append(frame.close).append("\n").append(kEndLine).append("\n\n");
  }
  *ambiguous = lines.ambiguous();
  return bundle;
}

TEST(SectionLinesTest, CountsAsTheFrameReaderReadsBack) {
  std::mt19937 rng(20261219);
  int compared = 0, ambiguous_seen = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::string> scripts(1 + round % 5);
    for (std::string& s : scripts) s = random_script(&rng);
    for (Wrap wrap : {Wrap::kNone, Wrap::kDo, Wrap::kPreload}) {
      std::vector<BundleSection> counted;
      bool ambiguous = false;
      const std::string bundle = write(scripts, wrap, &rng, &counted, &ambiguous);
      bool holds_end_line = false;
      for (const std::string& s : scripts) {
        const std::string lined = std::string(1, '\n').append(s).append(1, '\n');
        holds_end_line = holds_end_line || lined.find("\n-- End\n") != std::string::npos;
      }
      ASSERT_EQ(ambiguous, holds_end_line)
          << "said otherwise of " << ::testing::PrintToString(scripts);
      if (ambiguous) {
        ++ambiguous_seen;
        continue;
      }
      BundleIndex index;
      std::string err;
      size_t at = 0;
      ASSERT_TRUE(index_bundle(
          [&](char* buf, size_t n, size_t* got, std::string*) {
            *got = std::min(n, bundle.size() - at);
            bundle.copy(buf, *got, at);
            at += *got;
            return true;
          },
          &index, &err))
          << err;
      ASSERT_EQ(index.sections.size(), counted.size());
      for (size_t i = 0; i < counted.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(scripts) + " section " + std::to_string(i));
        const BundleSection& r = index.sections[i];
        const BundleSection& w = counted[i];
        EXPECT_EQ(w.start_line, r.start_line);
        EXPECT_EQ(w.first_line, r.first_line);
        EXPECT_EQ(w.script_lines, r.script_lines);
        EXPECT_EQ(w.end_line, r.end_line);
        EXPECT_EQ(w.wrapped, r.wrapped);
        if (HasFailure()) return;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 5000);
  EXPECT_GT(ambiguous_seen, 100);
}

}  // namespace
