/*
 * Tests the file helpers: bounded reads that stop one byte past a limit, a reader that takes only
 * regular files, the CA bundle reader, an atomic write through a temporary and a rename, directory
 * creation and path joining. Error messages take the form operation, path, then lower-case system
 * text.
 */
#include "util/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/scratch.h"

namespace {

using testing_store::modeOf;
using testing_store::ScratchDir;
using testing_store::slurp;
using testing_store::Umask;

// Names are sorted so the listing compares equal whatever order the directory returns; tests use
// it to show that no temporary file was left behind.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ErrnoText, IsLowerCaseSystemText) {
  EXPECT_EQ(util::errnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(util::errnoText(ENOTDIR), "not a directory");
}

TEST(ReadFile, ReportsOperationPathAndErrno) {
  ScratchDir dir;
  // The errnum from open is kept beside the message, so callers can test for ENOENT.
  auto missing = util::readFile(dir / "absent", 1024);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + (dir / "absent") + ": no such file or directory");
  EXPECT_EQ(missing.error().errnum, ENOENT);

  // A directory opens but fails on read, so the message names read rather than open.
  auto directory = util::readFile(dir.path(), 1024);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "read " + dir.path() + ": is a directory");

  std::ofstream(dir / "data", std::ios::binary) << std::string("a\0b\n", 4);
  // A limit equal to the size succeeds, and the embedded NUL shows the content is not cut at the
  // first zero byte.
  EXPECT_EQ(util::readFile(dir / "data", 4).value(), std::string("a\0b\n", 4));
}

TEST(ReadFile, TakesAFIFOWithAWriter) {
  // What the user names may be process substitution: <(generate-zone).
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(dir / "fifo") << "example.com. 300 IN A 192.0.2.1\n"; });
  // Opening the FIFO blocks until the writer thread opens its end, which is why the writer runs on
  // its own thread.
  auto read = util::readFile(dir / "fifo", 1024);
  writer.join();
  EXPECT_EQ(read.value_or("<error>"), "example.com. 300 IN A 192.0.2.1\n");
}

TEST(ReadFile, StopsOneBytePastTheLimit) {
  // A device without end, and a pipe whose writer goes on: neither fills memory.
  auto zero = util::readFile("/dev/zero", 100000);
  ASSERT_FALSE(zero);
  // Reading stops after limit plus one bytes, so an endless source yields this error instead of
  // growing without bound.
  EXPECT_EQ(zero.error().message, "read /dev/zero: larger than 100000 bytes");

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Twice the limit: what the reader leaves fits in the pipe's buffer, so the writer ends.
  std::thread writer([fd = fds[1]] {
    const std::string chunk(4096, 'z');
    for (int i = 0; i < 32; ++i) ASSERT_EQ(write(fd, chunk.data(), chunk.size()), 4096);
    close(fd);
  });
  // readAll reads an already open descriptor and uses the second argument only as the name in
  // messages; 64 << 10 is 65536, shown as 64 KiB, while 100000 and 16 stay in bytes.
  auto piped = util::readAll(fds[0], "/dev/stdin", 64 << 10);
  writer.join();
  close(fds[0]);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().message, "read /dev/stdin: larger than 64 KiB");

  ScratchDir dir;
  std::ofstream(dir / "exact") << "12345";
  EXPECT_EQ(util::readFile(dir / "exact", 5).value_or("<error>"), "12345");
}

// readOwnFile follows a symlink to a regular file but rejects FIFOs, devices reached through a
// link and directories. At a limit of 16, a 17-byte file fails.
TEST(ReadOwnFile, OnlyRegularFilesWithinTheLimit) {
  ScratchDir dir;
  std::ofstream(dir / "small") << "0123456789abcdef";
  std::ofstream(dir / "large") << "0123456789abcdefX";
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink("small", dir / "link");
  struct Case {
    std::string name;
    std::string want;  // the content, or the error after the path
    bool fails;
  } cases[] = {
      {"small", "0123456789abcdef", false},
      {"link", "0123456789abcdef", false},
      {"large", ": larger than 16 bytes", true},
      // Neither may block or be read without end.
      {"fifo", ": not a regular file", true},
      {"zero", ": not a regular file", true},
      {".", ": is a directory", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = util::readOwnFile(dir / c.name, 16);
    if (!c.fails) {
      EXPECT_EQ(read.value_or("<error>"), c.want);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "read " + (dir / c.name) + c.want);
  }
  auto missing = util::readOwnFile(dir / "absent", 16);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().errnum, ENOENT);  // first use creates what is missing
}

TEST(ReadCABundle, ReadsTheNamedFile) {
  ScratchDir dir;
  std::ofstream(dir / "ca.pem") << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  std::ofstream(dir / "empty.pem") << "not a certificate";
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);

  // An empty path is not an error; it yields an empty bundle.
  auto none = util::readCABundle("");
  ASSERT_TRUE(none);
  EXPECT_EQ(**none, "");
  auto pem = util::readCABundle(dir / "ca.pem");
  ASSERT_TRUE(pem);
  EXPECT_TRUE((*pem)->starts_with("-----BEGIN CERTIFICATE-----"));

  // Content without a certificate and a non-regular file both fail, each behind the prefix that
  // names SSL_CERT_FILE.
  for (const auto& [name, error] :
       {std::pair{"empty.pem",
                  "failed to read SSL_CERT_FILE: no certificate in " + (dir / "empty.pem")},
        std::pair{"fifo", "failed to read SSL_CERT_FILE: read " + (dir / "fifo") +
                              ": not a regular file"}}) {
    auto read = util::readCABundle(dir / name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, error);
  }
}

TEST(WriteFileAtomic, NewFileGetsModeUnderUmaskAndLeavesNoTemporary) {
  ScratchDir dir;
  // With umask 022 the requested 0666 becomes 0644, so a new file's mode goes through the umask.
  Umask mask(022);
  ASSERT_TRUE(util::writeFileAtomic(dir / "f", "hello", 0666));
  EXPECT_EQ(slurp(dir / "f"), "hello");
  EXPECT_EQ(modeOf(dir / "f"), 0644u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"f"});
}

TEST(WriteFileAtomic, ExistingFileKeepsItsMode) {
  ScratchDir dir;
  std::ofstream(dir / "f") << "old content that is longer";
  chmod((dir / "f").c_str(), 0600);
  // Replacing an existing file keeps its mode of 0600 and ignores the 0644 that was asked for.
  ASSERT_TRUE(util::writeFileAtomic(dir / "f", "new", 0644));
  EXPECT_EQ(slurp(dir / "f"), "new");
  EXPECT_EQ(modeOf(dir / "f"), 0600u);
}

TEST(WriteFileAtomic, WritesThroughSymlinks) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "real");
  std::ofstream(dir / "real/target") << "old";
  // A relative link, and a dangling one that names the file to create.
  std::filesystem::create_symlink("real/target", dir / "link");
  std::filesystem::create_symlink("real/new", dir / "dangling");

  // Writing to a link replaces the file it points to and leaves the link itself a symlink, and a
  // dangling link gets its target created.
  ASSERT_TRUE(util::writeFileAtomic(dir / "link", "through", 0644));
  ASSERT_TRUE(util::writeFileAtomic(dir / "dangling", "created", 0644));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
  EXPECT_EQ(slurp(dir / "real/target"), "through");
  EXPECT_EQ(slurp(dir / "real/new"), "created");
}

TEST(WriteFileAtomic, FailureKeepsTheOldFileAndLeavesNoTemporary) {
  ScratchDir dir;
  std::ofstream(dir / "file") << "x";
  // A regular file used as a parent directory makes the open fail with ENOTDIR, and the message
  // names the requested path.
  auto underFile = util::writeFileAtomic(dir / "file/child", "data", 0644);
  ASSERT_FALSE(underFile);
  EXPECT_EQ(underFile.error().message, "open " + (dir / "file/child") + ": not a directory");
  EXPECT_EQ(underFile.error().errnum, ENOTDIR);

  // A directory in the way: the rename fails after the temporary was written.
  std::filesystem::create_directory(dir / "busy");
  std::ofstream(dir / "busy/inner") << "x";
  auto overDir = util::writeFileAtomic(dir / "busy", "data", 0644);
  ASSERT_FALSE(overDir);
  EXPECT_TRUE(overDir.error().message.starts_with("rename ")) << overDir.error().message;
  // Only the two entries the test made remain, so the temporary written before the failed rename
  // was removed.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"busy", "file"}));
}

TEST(WriteFileAtomic, RefusesToReplaceWhatIsNotAFile) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "pipe", dir / "link");
  auto empty = util::writeFileAtomic("", "data", 0600);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "open : no such file or directory");
  for (const char* name : {"pipe", "link"}) {
    auto written = util::writeFileAtomic(dir / name, "data", 0600);
    ASSERT_FALSE(written);
    // Both the FIFO and a link to it fail, and the message names the resolved FIFO path, not the
    // link.
    EXPECT_EQ(written.error().message, "write " + (dir / "pipe") + ": not a regular file");
  }
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"link", "pipe"}));
}

TEST(MakeDirs, CreatesParentsAndReportsTheBlockingFile) {
  ScratchDir dir;
  Umask mask(022);
  // Under umask 022, 0700 is unchanged, and the parent a gets the same mode as the leaf.
  ASSERT_TRUE(util::makeDirs(dir / "a/b/c", 0700));
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  EXPECT_EQ(modeOf(dir / "a/b/c"), 0700u);
  EXPECT_TRUE(util::makeDirs(dir / "a/b", 0755));  // existing: fine, mode untouched
  EXPECT_EQ(modeOf(dir / "a/b"), 0700u);

  std::ofstream(dir / "file") << "x";
  auto blocked = util::makeDirs(dir / "file/sub/dir", 0700);
  ASSERT_FALSE(blocked);
  // The error names the first component that exists but is not a directory, not the full requested
  // path.
  EXPECT_EQ(blocked.error().message, "mkdir " + (dir / "file") + ": not a directory");
}

// joinPath leaves exactly one slash where the parts meet, dropping a trailing slash from the first
// and a leading one from the second, and returns the other part when either is empty.
TEST(JoinPath, JoinsWithOneSlash) {
  struct Case {
    const char *a, *b, *want;
  } cases[] = {{"/home/u", ".config/rizevev", "/home/u/.config/rizevev"},
               {"/home/u/", "/x", "/home/u/x"},
               {"/", "x", "/x"},
               {"rel", "x", "rel/x"},
               {"", "x", "x"},
               {"a", "", "a"}};
  for (const auto& c : cases) EXPECT_EQ(util::joinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
}

}  // namespace
