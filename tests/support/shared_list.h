// The shared list of public scan strings (signatures/viruses.db in the
// shared folder beside the repository), as the tests reach it.
//
// It is not part of the repository, so a developer's build without it skips
// the tests that need it and says why. A build configured with
// -DQMX_EXPECT_SHARED_LIST=ON (scripts/test.sh, and so CI) fails them
// instead: there a skip would keep the run green while checking nothing.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace qmx::test {

inline std::string SharedListPath() {
  return std::string(QMX_SHARED_DIR) + "/signatures/viruses.db";
}

// The list's text; nothing when it cannot be read.
inline std::optional<std::string> ReadSharedList() {
  std::ifstream in(SharedListPath(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether this build was told the list is there (QMX_EXPECT_SHARED_LIST).
constexpr bool kSharedListExpected = QMX_EXPECT_SHARED_LIST;

// Whether the build was asked to build the list into the scanner's tables
// (QMX_SIGNATURE_SOURCES names a viruses.db); configuring fails when a named
// file is missing, so such a build has it.
inline bool SharedListNamedForBuild() {
  const std::string_view sources = QMX_SIGNATURE_SOURCES_TEXT;
  return sources.find("viruses.db") != std::string_view::npos;
}

inline std::string SharedListMissing() {
  return "the shared list of public scan strings is missing: expected at " + SharedListPath() +
         (kSharedListExpected ? " (this build was configured with QMX_EXPECT_SHARED_LIST=ON, as "
                                "scripts/test.sh does)"
                              : "");
}

}  // namespace qmx::test

// Ends the test when `present` (what it needs of the shared list) is false:
// a failure when the build expects the list, a skip otherwise. A macro,
// because GTEST_SKIP and GTEST_FAIL leave only the function they are in.
#define QMX_NEED_SHARED_LIST(present)                                                         \
  do {                                                                                        \
    if (!(present)) {                                                                         \
      if (::qmx::test::kSharedListExpected) GTEST_FAIL() << ::qmx::test::SharedListMissing(); \
      GTEST_SKIP() << ::qmx::test::SharedListMissing();                                       \
    }                                                                                         \
  } while (0)
