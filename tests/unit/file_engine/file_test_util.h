#pragma once
// Helpers shared by the file engine tests: a temp directory, byte files, a recording host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/runtime/text.h"
#include "platform/runtime/text_codec.h"
#include "support/run_host.h"
#include "unit/common/recording_host.h"
#include "unit/common/test_files.h"

namespace ravmo::test {

using testutil::fileExists;
using testutil::readBytes;
using testutil::RecordingHost;
using testutil::writeBytes;

// Temp directories of these tests are named after them.
class TempDir : public testutil::TempDir {
public:
    TempDir() : testutil::TempDir("ravmo_file_") {}
};

}  // namespace ravmo::test
