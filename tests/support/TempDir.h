// A fresh folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/Files.h"
#include "platform/Gbk.h"
#include "tests/support/ScopedTempDir.h"

namespace zv::test {

// Gives each test its own temporary folder and removes it with all its contents afterwards; the
// helpers below take paths relative to that folder.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The suite and test names become the folder prefix, and ScopedTempDir turns their slashes
        // into underscores: suite "A/B" with test "c/0" gives "zv_A_B_c_0_XXXXXX".
        temp_.emplace(std::string("zv_") + info->test_suite_name() + "_" + info->name());
        dir_ = temp_->path();
        // An empty path means mkdtemp failed; a fatal failure in SetUp stops the test body from
        // running.
        ASSERT_FALSE(dir_.empty()) << "no temporary folder";
    }
    void TearDown() override { temp_.reset(); }

    std::string P(const std::string &relative) const { return (dir_ / relative).string(); }
    // writes UTF-8 text as GBK, making folders as needed
    void PutGbk(const std::string &relative, const std::string &utf8) { PutRaw(relative, ToGbk(utf8)); }
    // An ASSERT here returns only from this helper, so the calling test carries on after a failed
    // write.
    void PutRaw(const std::string &relative, const std::string &bytes) {
        std::filesystem::create_directories((dir_ / relative).parent_path());
        ASSERT_TRUE(WriteFileAtomic(P(relative), bytes));
    }
    // A missing file reads as empty text rather than failing.
    std::string GetUtf8(const std::string &relative) const {
        return FromGbk(ReadWholeFile(P(relative)).value_or(""));
    }

    std::optional<ScopedTempDir> temp_;
    std::filesystem::path dir_;
};

}  // namespace zv::test
