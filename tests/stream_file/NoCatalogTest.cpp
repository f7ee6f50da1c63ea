// Messages without any catalog. Runs in a process of its own whose framework
// library lies where no catalog is installed (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstdlib>

#include "VEKMMediaAudioStream.h"
#include "VEKMsgCatalog.h"

TEST(NoCatalog, EveryCodeGivesAnEmptyMessage) {
  ASSERT_EQ(std::getenv("VEK_CATALOG_PATH"), nullptr);
  VEKMsgCatalog probe;
  ASSERT_EQ(probe.LoadMsgCatalog(VEKString("VEKMMediaAudioStream"), nullptr), 0)
      << "a catalog is reachable, so this run proves nothing";
  for (VEKAudioResult code = -1; code <= 24; ++code) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(VEKMMediaAudioStream::GetErrorMessage(code).str().empty());
  }
}
