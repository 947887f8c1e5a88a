// The file a save writes before it takes the output's name: exclusive,
// locked for the save's life, renamed only at the end, removed on failure.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "output/pending_output.h"
#include "tests/support.h"

namespace veltrane::test {
namespace {

using Outcome = PendingOutput::Outcome;

bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

TEST(PendingOutput, OneWriterAtATimeAndTheNameOnlyAtTheEnd) {
  TempDir dir;
  const std::string target = dir.File("out.db");
  std::string error;
  PendingOutput first;
  ASSERT_EQ(first.Create(target, error), Outcome::Created) << error;
  EXPECT_EQ(first.path(), target + ".partial");
  WriteFile(first.path(), "SQLite format 3");
  EXPECT_FALSE(Exists(target));

  PendingOutput second;
  EXPECT_EQ(second.Create(target, error), Outcome::Busy);
  EXPECT_EQ(error, "another save is writing " + target + " (into " + target + ".partial); try again when it has ended");

  // A journal of an earlier database of that name would be rolled back into
  // the new file.
  WriteFile(target + "-journal", "stale");
  EXPECT_EQ(first.Commit(false), "");
  EXPECT_EQ(ReadFile(target).substr(0, 15), "SQLite format 3");
  EXPECT_FALSE(Exists(target + ".partial"));
  EXPECT_FALSE(Exists(target + "-journal"));

  // The name is free again; an existing output is replaced only when allowed.
  ASSERT_EQ(second.Create(target, error), Outcome::Created) << error;
  EXPECT_EQ(second.Commit(false), target + " was created by another program meanwhile; it is not replaced");
  second.Discard();
  EXPECT_FALSE(Exists(target + ".partial"));
  EXPECT_EQ(ReadFile(target).substr(0, 15), "SQLite format 3");
}

TEST(PendingOutput, WhatAnEndedSaveLeftIsTakenOverAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void(const std::string& partial)> leave;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"an empty file", [](const std::string& p) { WriteFile(p, ""); }, Outcome::Created},
      {"a database", [](const std::string& p) { WriteFile(p, std::string("SQLite format 3\0rest", 20)); }, Outcome::Created},
      {"a file of the user's", [](const std::string& p) { WriteFile(p, "my notes"); }, Outcome::Failed},
      {"a link", [](const std::string& p) { ASSERT_EQ(::symlink("/etc/passwd", p.c_str()), 0); }, Outcome::Failed},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, Outcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.File("out.db");
    c.leave(target + ".partial");
    std::string error;
    PendingOutput pending;
    EXPECT_EQ(pending.Create(target, error), c.outcome) << error;
    if (c.outcome == Outcome::Created) {
      EXPECT_EQ(ReadFile(pending.path()), "") << "taken over empty";
      pending.Discard();
      EXPECT_FALSE(Exists(target + ".partial"));
    } else {
      EXPECT_TRUE(Exists(target + ".partial")) << "left as it was";
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_NE(ReadFile("/etc/passwd"), "");
}

}  // namespace
}  // namespace veltrane::test
