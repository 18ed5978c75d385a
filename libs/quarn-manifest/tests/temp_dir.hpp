#pragma once

#include "quarn_test/files.hpp"
#include "quarn_test/temp_dir.hpp"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quarn::manifest::testing_support {

// A fresh folder for one test, removed afterwards.
using TempDir = quarn::test_support::TempDir;

using quarn::test_support::slurp;

}  // namespace quarn::manifest::testing_support
