// The installed loginstorage tool, run as a real process on real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "util/TemporaryFileName.h"
#ifdef LOGINSTORAGE_TOOL_HAS_REDIS
#include "redis/RedisServer.h"
#endif

using namespace testsupport;

namespace {

ToolRun runTool(const std::vector<std::string>& args, const ToolRunOptions& options = {}) {
  return testsupport::runTool(LOGINSTORAGE_TOOL, args, options);
}

// A binary record round-trips through put, get, ls and rm; put also takes
// the record from a file, and get --hex dumps it.
TEST(LoginStorageToolTest, BinaryRecordRoundTripsThroughPutGetLsRm) {
  TempFolder folder;
  const std::string record("\x00\x01\xff\nbinary\x00tail", 15);
  ASSERT_EQ(runTool({"put", folder.path(), "alice"}, {record}).status, 0);
  EXPECT_EQ(readFileBytes(folder / "alice"), record);

  ToolRun got = runTool({"get", folder.path(), "alice"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.out, record);
  EXPECT_EQ(runTool({"ls", folder.path()}).out, "alice\n");

  EXPECT_EQ(runTool({"rm", folder.path(), "alice"}).status, 0);
  EXPECT_FALSE(pathExists(folder / "alice"));
  EXPECT_EQ(runTool({"ls", folder.path()}).out, "");

  writeFileBytes(folder / "source", "AB\x01");
  ASSERT_EQ(runTool({"put", folder.path() + "/store", "k", folder / "source"}).status, 0);
  EXPECT_EQ(runTool({"get", "--hex", folder.path() + "/store", "k"}).out,
            "00000000  41 42 01                                         |AB.|\n");
}

// Keys that would forge lines or reach the terminal, beside entries that are
// not records: a sub-folder, a dangling link, a write in progress.
TEST(LoginStorageToolTest, HostileKeysAreListedSafelyInEveryMode) {
  TempFolder folder;
  for (const char* key :
       {"plain", "new\nline", "esc\x1b[2J", "bad\xff", "back\\slash", "\xc3\xbc"}) {
    writeFileBytes(folder / key, "x");
  }
  ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("nowhere", (folder / "dangling").c_str()), 0);
  writeFileBytes(folder / VelLogin::temporary_file_name::make(getpid(), 1), "x");

  const std::string f = folder.path();
  const struct {
    std::vector<std::string> args;
    std::string out;
  } modes[] = {
      {{"ls", f}, "back\\\\slash\nbad\\xff\nesc\\x1b[2J\nnew\\nline\nplain\n\\xc3\\xbc\n"},
      {{"ls", "-0", f},
       std::string("back\\slash\0bad\xff\0esc\x1b[2J\0new\nline\0plain\0\xc3\xbc\0", 42)},
      {{"ls", "--json", f},
       "{\"key\":\"back\\\\slash\",\"key_encoding\":\"utf-8\"}\n"
       "{\"key\":\"YmFk/w==\",\"key_encoding\":\"base64\"}\n"
       "{\"key\":\"esc\\u001b[2J\",\"key_encoding\":\"utf-8\"}\n"
       "{\"key\":\"new\\nline\",\"key_encoding\":\"utf-8\"}\n"
       "{\"key\":\"plain\",\"key_encoding\":\"utf-8\"}\n"
       "{\"key\":\"\\u00fc\",\"key_encoding\":\"utf-8\"}\n"},
  };
  for (const auto& mode : modes) {
    ToolRun listed = runTool(mode.args);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, mode.out) << mode.args[1];
  }
}

// -l comes from a stat: a sparse 5 GiB record shows its size without being
// read, and a link to a record is listed as the record the store reads.
TEST(LoginStorageToolTest, LongListingShowsTheFilesStat) {
  TempFolder folder;
  const std::string big = folder / "big";
  writeFileBytes(big, "");
  ASSERT_EQ(::truncate(big.c_str(), 5LL << 30), 0);
  ASSERT_EQ(::chmod(big.c_str(), 0640), 0);
  ASSERT_EQ(::symlink("big", (folder / "link").c_str()), 0);
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, big.c_str(), times, 0), 0);
  const struct passwd* me = ::getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  char owner[16];
  std::snprintf(owner, sizeof owner, "%-8s", me->pw_name);

  const std::string line =
      std::string("-rw-r----- ") + owner + "   5368709120 2001-09-09 01:46:40  ";
  EXPECT_EQ(runTool({"ls", "-l", folder.path()}).out, line + "big\n" + line + "link\n");
  const std::string json = runTool({"ls", "-l", "--json", folder.path()}).out;
  EXPECT_EQ(
      json.substr(0, json.find('\n') + 1),
      "{\"key\":\"big\",\"key_encoding\":\"utf-8\",\"size\":5368709120,\"mode\":\"0640\",\"uid\":" +
          std::to_string(geteuid()) + ",\"owner\":\"" + me->pw_name + "\",\"mtime\":1000000000}\n");
}

// Each class of failure has its status and names its cause.
TEST(LoginStorageToolTest, ExitStatusTellsMissingFromUsageFromFailure) {
  TempFolder folder, locked;
  writeFileBytes(folder / "alice", "x");
  writeFileBytes(locked / "secret", "x");
  ASSERT_EQ(::chmod(locked.path().c_str(), 0), 0);  // and, as root, run as nobody
  const std::string f = folder.path(), l = locked.path();
  const ToolRunOptions nobody{"", "", true}, full{"", "/dev/full"};
  const std::string noSpace = "cannot write to standard output: No space left on device";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string error;  // the whole of standard error, when not empty
    ToolRunOptions options = {};
  } cases[] = {
      {{"get", f, "nobody"}, 1, "no record 'nobody' in " + f},
      {{"rm", f, "new\nbody"}, 1, "no record 'new\\nbody' in " + f},
      {{}, 2, ""},
      {{"frobnicate\x1b"}, 2, "unknown command 'frobnicate\\x1b' (see --help)"},
      {{"get", f}, 2, "get takes LOCATION and KEY (see get --help)"},
      {{"ls", "-0", "--json", f}, 2, "ls takes -0 or --json, not both"},
      // A bad location names what is wrong; secrets stay out.
      {{"ls", "redis://127.0.0.1:6379/sessions:"},
       2,
       "bad location: 'sessions:' is not a database number; the key prefix is given as ?prefix="},
      {{"ls", "redis://h:0"}, 2, "bad location: bad server address 'h:0' (HOST[:PORT])"},
      {{"ls", "redis://h?prefix=%zz"}, 2, "bad location: bad percent escape in '%zz'"},
      {{"ls", "redis://u:secret%zz@h"}, 2, "bad location: bad percent escape in the password"},
      {{"ls", "redis://secret%zz@h"}, 2, "bad location: bad percent escape in the password"},
      {{"ls", "redis-sentinel://h/m?sentinel_password=secret%zz"},
       2,
       "bad location: bad percent escape in the sentinel password"},
      {{"ls", "redis://u:secret@h/0/x?sentinel_password=secret"},
       2,
       "bad location: too many path parts in 'redis://u:***@h/0/x?sentinel_password=***'; the "
       "key prefix is given as ?prefix="},
      {{"ls", "redis-sentinel://h:1"},
       2,
       "bad location: redis-sentinel:// needs /MASTERNAME[/DB] after the sentinels"},
      {{"clear", f}, 2, "clear removes every record: confirm with --yes"},
      {{"put", f, "k"}, 2, "an empty record cannot be stored"},
      {{"ls", folder / "absent"},
       3,
       "cannot open folder " + folder / "absent" + ": No such file or directory"},
      {{"ls", l}, 3, "cannot open folder " + l + ": Permission denied", nobody},
      {{"get", l, "secret"},
       3,
       "cannot read record 'secret' in " + l + ": Permission denied",
       nobody},
      {{"ls", f}, 3, noSpace, full},
      {{"get", f, "alice"}, 3, noSpace, full},
      {{"--help"}, 3, noSpace, full},
      {{"ls", "--help"}, 3, noSpace, full},
      {{"--version"}, 3, noSpace, full},
      {{"version", folder / "alice"}, 3, folder / "alice" + " holds no version information"},
      {{"put", f, VelLogin::temporary_file_name::make(1, 2)},
       2,
       "key '" + VelLogin::temporary_file_name::make(1, 2) +
           "' is reserved for the temporary files of folder writes",
       {"x"}},
      {{"put", f, "big"},
       3,
       "cannot store 'big' in " + f + ": File too large",
       {std::string(4096, 'x'), "", false, 1024}},
  };
  for (const auto& c : cases) {
    ToolRun run = runTool(c.args, c.options);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args) << ": " << run.err;
    EXPECT_EQ(run.err, c.error.empty() ? run.err : "loginstorage: " + c.error + "\n");
  }
  // Trace lines come before the tool's own message.
  EXPECT_EQ(
      runTool({"--trace", "2", "rm", f, "gone"}).err,
      "[ERROR] FileSystemStorage::del: folder <" + f +
          "/>: FAILURE in deleting record with key <gone>\nloginstorage: no record 'gone' in " + f +
          "\n");
  EXPECT_FALSE(pathExists(folder / "absent"));  // reading never creates it
  ::chmod(l.c_str(), 0700);
}

TEST(LoginStorageToolTest, KeysThatLeaveTheFolderNeedRawKey) {
  TempFolder folder;
  for (const char* key : {"../outside", ".", "..", "a/b"}) {
    ToolRun refused = runTool({"put", folder.path(), key}, {"x"});
    EXPECT_EQ(refused.status, 2) << key;
    EXPECT_NE(refused.err.find("--raw-key"), std::string::npos) << key;
  }
  EXPECT_FALSE(pathExists(folder.path() + "/../outside"));

  ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0700), 0);
  EXPECT_EQ(runTool({"--raw-key", "put", folder.path(), "sub/inner"}, {"x"}).status, 0);
  EXPECT_EQ(readFileBytes(folder / "sub/inner"), "x");
}

// Temporary files whose writer is gone are counted and removed; those of a
// live writer, records with look-alike names and sub-folders are not.
TEST(LoginStorageToolTest, StatGcAndClearTakeOnlyDeadWritersFiles) {
  TempFolder folder;
  const std::string live = VelLogin::temporary_file_name::make(getpid(), 1);
  writeFileBytes(folder / VelLogin::temporary_file_name::make(goneProcessId(), 7), "12345");
  writeFileBytes(folder / VelLogin::temporary_file_name::make(0, 1), "123");
  writeFileBytes(folder / live, "1");
  for (const char* record : {".lstmp-12-", ".lstmp-x-1", "alice"}) {
    writeFileBytes(folder / record, "abcdefg");
  }
  writeFileBytes(folder / "bob", "ab");

  ToolRun stat = runTool({"stat", folder.path()});
  EXPECT_EQ(stat.status, 0);
  EXPECT_EQ(stat.out,
            "records: 4\nbytes: 23\nlargest: 7 .lstmp-12-\n"
            "abandoned temporary files: 2 (8 bytes)\ntemporary files in progress: 1\n");
  ToolRun gc = runTool({"gc", folder.path()});
  EXPECT_EQ(gc.status, 0);
  EXPECT_EQ(gc.out, "removed 2 abandoned temporary files (8 bytes)\n");
  // Sorted as the listing is: where the live writer's name falls depends on its id.
  std::vector<std::string> kept{".lstmp-12-", live, ".lstmp-x-1", "alice", "bob"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(listFolder(folder.path()), kept);

  writeFileBytes(folder / VelLogin::temporary_file_name::make(goneProcessId(), 1), "x");
  ASSERT_EQ(::mkdir((folder / "sub").c_str(), 0700), 0);
  EXPECT_EQ(runTool({"clear", "--yes", folder.path()}).status, 0);
  kept = {live, "sub"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(listFolder(folder.path()), kept);
}

TEST(LoginStorageToolTest, VersionsOfToolAndLibrary) {
  ToolRun tool = runTool({"--version"});
  EXPECT_EQ(tool.status, 0);
#ifdef LOGINSTORAGE_TOOL_HAS_REDIS
  const std::string redis = "built in";
#else
  const std::string redis = "not built in";
#endif
  EXPECT_EQ(tool.out,
            "loginstorage 5.0.5\n"
            "LoginStorage library 5.0.5 (Quillmoor, Quillmoor_Lantern) in " LOGINSTORAGE_PREFIX
            "/" LOGINSTORAGE_LIBDIR "/libLoginStorage.so.5\nRedis support: " +
                redis + "\n");
  ToolRun record = runTool({"version", LOGINSTORAGE_LIBRARY_FILE});
  EXPECT_EQ(record.status, 0);
  EXPECT_NE(record.out.find("Build Number:          979000012\n"), std::string::npos) << record.out;
}

#ifdef LOGINSTORAGE_TOOL_HAS_REDIS
TEST(LoginStorageToolTest, RedisLocationsAndOutages) {
  testsupport::RedisServer server;
  if (!server.started()) GTEST_SKIP() << "redis-server is not installed";
  const std::string at = "redis://127.0.0.1:" + std::to_string(server.port()) + "/0?prefix=tool%3A";
  EXPECT_EQ(runTool({"put", at, "a/b"}, {std::string("x\0", 2)}).status, 0);
  EXPECT_EQ(runTool({"put", at, "new\nline"}, {"yz"}).status, 0);
  EXPECT_EQ(server.command({"GET", "tool:a/b"}), std::string("x\0", 2));
  EXPECT_EQ(runTool({"get", at, "new\nline"}).out, "yz");
  EXPECT_EQ(runTool({"ls", "-l", at}).out,
            "-          -                   2 -                    a/b\n"
            "-          -                   2 -                    new\\nline\n");
  EXPECT_EQ(runTool({"rm", at, "a/b"}).status, 0);
  EXPECT_EQ(runTool({"rm", at, "a/b"}).status, 1);
  EXPECT_EQ(runTool({"clear", "--yes", at}).status, 0);
  EXPECT_EQ(server.command({"DBSIZE"}), ":0");

  // A server that is down is a failure with its cause, never "no record"
  // or an empty listing; the password never shows.
  const std::string down =
      "redis://user:secret@127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ls", down}, {"get", down, "k"}, {"rm", down, "k"}}) {
    ToolRun failed = runTool(args);
    EXPECT_EQ(failed.status, 3) << args[0] << ": " << failed.err;
    EXPECT_NE(failed.err.find("refused"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.err.find("secret"), std::string::npos) << failed.err;
  }

  // "USER:@" is the user with the environment's password; "USER@", as with
  // redis-cli, is a password alone.
  testsupport::RedisServer acl(
      {"--requirepass", "pw", "--user", "alice", "on", ">secret", "~*", "+@all"}, "pw");
  ASSERT_TRUE(acl.started());
  const std::string host = "@127.0.0.1:" + std::to_string(acl.port());
  const std::pair<std::string, int> logins[] = {
      {"alice:", 0}, {"alice:secret", 0}, {"alice", 3}, {"", 3}};
  for (const auto& [userinfo, status] : logins) {
    ToolRun listed = runTool({"ls", "redis://" + userinfo + host},
                             {"", "", false, RLIM_INFINITY, {"REDISCLI_AUTH=secret"}});
    EXPECT_EQ(listed.status, status) << userinfo << ": " << listed.err;
  }
}
#endif

}  // namespace
