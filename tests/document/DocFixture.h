#pragma once
// A document in a folder of its own, which is also the current directory, with its messages recorded.
#include "TestSupport.h"
#include "document/CLumoraDoc.h"

#include <gtest/gtest.h>

namespace lumora::test {

class DocFixture : public ::testing::Test {
protected:
    void SetUp() override { doc.SetMessageSink(&sink); }

    TempDir dir;
    ScopedChdir here{dir.path()};
    RecordingSink sink;
    CLumoraDoc doc;
};

} // namespace lumora::test
