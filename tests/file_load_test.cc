/*
 * Loads files through the real file system and compares the buffer, or the failure text, with what
 * was put on disk. The cases run from plain files, through paths that cannot be read, to a proc
 * file and a pipe whose length cannot be learnt beforehand.
 */
#include "file_load.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using std::string_literals::operator""s;

std::string bytes(const FileBuffer& buf) { return std::string(buf.data.get(), buf.size); }

TEST(LoadWholeFileTest, ReadsExactBytes) {
  TempDir dir;
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  // The s suffix keeps the zero byte and what follows: 13 bytes, where a plain literal would stop
  // after 9.
  const std::string small = "\xEF\xBB\xBFline\r\n\0end"s;
  write_file(dir / "big", big);
  write_file(dir / "small", small);
  write_file(dir / "empty", "");
  FileBuffer buf;
  std::string err;
  ASSERT_TRUE(load_whole_file(real_file_system(), dir / "big", &buf, &err)) << err;
  EXPECT_EQ(bytes(buf), big);
  ASSERT_TRUE(load_whole_file(real_file_system(), dir / "small", &buf, &err)) << err;
  EXPECT_EQ(bytes(buf), small);
  // The buffer still holds the 13 bytes of the load before, so size 0 shows they were replaced.
  ASSERT_TRUE(load_whole_file(real_file_system(), dir / "empty", &buf, &err)) << err;
  EXPECT_EQ(buf.size, 0u);
}

TEST(LoadWholeFileTest, ReportsTheSystemsReason) {
  TempDir dir;
  write_file(dir / "sub/file", "x");
  struct {
    std::string path, reason;
  } cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir / "sub", "Is a directory"},
      {dir / "sub/file/below", "Not a directory"},
  };
  for (const auto& c : cases) {
    FileBuffer buf;
    std::string err;
    EXPECT_FALSE(load_whole_file(real_file_system(), c.path, &buf, &err));
    EXPECT_EQ(err, c.reason) << c.path;
    EXPECT_EQ(buf.size, 0u);
  }
}

#ifndef _WIN32
// A file that does not know its size must not be taken as empty, and a read
// that comes back short must not leave a gap.
TEST(LoadWholeFileTest, ReadsFilesWithoutAKnownSizeToTheirEnd) {
  FileBuffer buf;
  std::string err;
  ASSERT_TRUE(load_whole_file(real_file_system(), "/proc/self/status", &buf, &err)) << err;
  EXPECT_NE(bytes(buf).find("Name:"), std::string::npos);

  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected.append("chunk ").append(std::to_string(i)).append("\n");
  // Opening a FIFO blocks until its other end is opened too, so the writer needs its own process.
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    FILE* f = fopen(fifo.c_str(), "wb");
    for (size_t at = 0; at < expected.size(); at += 1000) {
      fwrite(expected.data() + at, 1, std::min<size_t>(1000, expected.size() - at), f);
      // Flushing each piece sends the 20890 bytes as 21 writes, so reads can come back short.
      fflush(f);
      usleep(100);
    }
    fclose(f);
    // Skips the exit handlers and stdio buffers inherited from the test process.
    _exit(0);
  }
  bool ok = load_whole_file(real_file_system(), fifo, &buf, &err);
  // Reaped before the assertion, which returns on failure.
  waitpid(writer, nullptr, 0);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(bytes(buf), expected);
}
#endif

}  // namespace
