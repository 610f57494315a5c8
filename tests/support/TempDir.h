// A fresh folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Files.h"
#include "platform/Gbk.h"

namespace zv::test {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("zv_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string P(const std::string &relative) const { return (dir_ / relative).string(); }
    // writes UTF-8 text as GBK, making folders as needed
    void PutGbk(const std::string &relative, const std::string &utf8) { PutRaw(relative, ToGbk(utf8)); }
    void PutRaw(const std::string &relative, const std::string &bytes) {
        std::filesystem::create_directories((dir_ / relative).parent_path());
        ASSERT_TRUE(WriteFileAtomic(P(relative), bytes));
    }
    std::string GetUtf8(const std::string &relative) const {
        return FromGbk(ReadWholeFile(P(relative)).value_or(""));
    }

    std::filesystem::path dir_;
};

}  // namespace zv::test
