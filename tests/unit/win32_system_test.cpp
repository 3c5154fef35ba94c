// The Win32 System against the real kernel32 (under Wine when cross-built).
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/system.hpp"

namespace {

namespace fs = std::filesystem;
using fwsealcode::platform::ErrorCode;
using fwsealcode::platform::FileId;
using fwsealcode::platform::ReadStatus;
using fwsealcode::platform::System;

constexpr ErrorCode kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND

// FormatMessageW's English texts differ between Windows and Wine; either is
// the system's own, and both come without a line end.
const std::vector<std::string> kFileNotFoundTexts = {"The system cannot find the file specified.",
                                                     "File not found."};
const std::vector<std::string> kAccessDeniedTexts = {"Access is denied.", "Access denied."};

bool isOneOf(const std::string& text, const std::vector<std::string>& choices) {
    return std::find(choices.begin(), choices.end(), text) != choices.end();
}

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

fs::path pathOf(const std::string& utf8Name) {
    return fs::path(std::u8string(utf8Name.begin(), utf8Name.end()));
}

class Win32System : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::current_path() / (std::string("win32_system_") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string name(const std::string& leaf) const { return utf8(dir_) + "\\" + leaf; }

    std::vector<std::uint8_t> readAll(FileId file) {
        std::vector<std::uint8_t> all;
        std::vector<std::uint8_t> chunk(65536);
        for (;;) {
            const auto got = system_->read(file, chunk);
            all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<long>(got.count));
            if (got.status != ReadStatus::More) {
                EXPECT_EQ(got.status, ReadStatus::EndOfFile);
                return all;
            }
        }
    }

    void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        const auto opened = system_->openForWriting(path);
        ASSERT_EQ(opened.error, 0);
        ASSERT_EQ(system_->write(opened.file, bytes), 0);
        ASSERT_EQ(system_->close(opened.file), 0);
    }

    std::unique_ptr<System> system_ = fwsealcode::platform::makeNativeSystem();
    fs::path dir_;
};

TEST_F(Win32System, MissingFileIsNotFoundWithTheSystemText) {
    const auto opened = system_->openForReading(name("missing.bin"));
    EXPECT_EQ(opened.error, kFileNotFound);
    const auto size = system_->fileSize(name("missing.bin"));
    EXPECT_EQ(size.error, kFileNotFound);
    EXPECT_EQ(size.size, 0);
    EXPECT_PRED2(isOneOf, system_->systemMessage(kFileNotFound), kFileNotFoundTexts);
}

TEST_F(Win32System, SystemMessagesLoseTheirLineEndAndUnknownCodesGetANumber) {
    EXPECT_PRED2(isOneOf, system_->systemMessage(5), kAccessDeniedTexts);
    // No system has a text for this code, in any language.
    EXPECT_EQ(system_->systemMessage(0x2ABCDEF1), "winapi error #717020913");
}

TEST_F(Win32System, ChineseNameRoundTripsThroughWriteReadSizeAndRename) {
    const std::string from = name("固件 升级.bin");
    const std::string to = name("固件.bin.crc32[2639f4cb]");
    // More than one write call's worth, with a pattern that shows misplaced bytes.
    std::vector<std::uint8_t> bytes((std::size_t{40} << 20) + 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 16));
    }
    writeFile(from, bytes);
    // The name reached the file system as UTF-16, not as bytes of a code page.
    EXPECT_TRUE(fs::exists(pathOf(from)));

    EXPECT_EQ(system_->fileSize(from).size, static_cast<std::int64_t>(bytes.size()));
    const auto opened = system_->openForReading(from);
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(readAll(opened.file), bytes);
    // At the end, every further read is the end again.
    std::vector<std::uint8_t> one(1);
    const auto after = system_->read(opened.file, one);
    EXPECT_EQ(after.status, ReadStatus::EndOfFile);
    EXPECT_EQ(after.count, 0U);
    // The image stays open while the working file is renamed.
    ASSERT_EQ(system_->rename(from, to), 0);
    EXPECT_EQ(system_->close(opened.file), 0);
    EXPECT_FALSE(fs::exists(pathOf(from)));
    EXPECT_EQ(fs::file_size(pathOf(to)), bytes.size());
}

TEST_F(Win32System, WritingEmptiesAnExistingFile) {
    const std::string path = name("fw.bin.sum32");
    writeFile(path, std::vector<std::uint8_t>(1000, 0xAB));
    writeFile(path, {1, 2, 3});
    const auto opened = system_->openForReading(path);
    ASSERT_EQ(opened.error, 0);
    EXPECT_EQ(readAll(opened.file), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(system_->close(opened.file), 0);
}

TEST_F(Win32System, AFileCanBeOpenedTwiceForReading) {
    const std::string path = name("fw.bin");
    writeFile(path, {9, 8, 7});
    const auto first = system_->openForReading(path);
    const auto second = system_->openForReading(path);
    ASSERT_EQ(first.error, 0);
    ASSERT_EQ(second.error, 0);
    EXPECT_EQ(readAll(first.file), (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_EQ(readAll(second.file), (std::vector<std::uint8_t>{9, 8, 7}));
    EXPECT_EQ(system_->close(second.file), 0);
    EXPECT_EQ(system_->close(first.file), 0);
}

TEST_F(Win32System, EmptyFileIsAtItsEndAtOnce) {
    const std::string path = name("empty.bin");
    writeFile(path, {});
    EXPECT_EQ(system_->fileSize(path).size, 0);
    EXPECT_EQ(system_->fileSize(path).error, 0);
    const auto opened = system_->openForReading(path);
    ASSERT_EQ(opened.error, 0);
    std::vector<std::uint8_t> chunk(16);
    const auto got = system_->read(opened.file, chunk);
    EXPECT_EQ(got.status, ReadStatus::EndOfFile);
    EXPECT_EQ(got.count, 0U);
    EXPECT_EQ(system_->close(opened.file), 0);
}

TEST_F(Win32System, RenameReplacesAnExistingFile) {
    writeFile(name("a.sum32"), {1});
    writeFile(name("a.sum32[01000000]"), {2, 2});
    ASSERT_EQ(system_->rename(name("a.sum32"), name("a.sum32[01000000]")), 0);
    EXPECT_FALSE(fs::exists(pathOf(name("a.sum32"))));
    EXPECT_EQ(fs::file_size(pathOf(name("a.sum32[01000000]"))), 1U);
}

TEST_F(Win32System, RenameOntoADirectoryFailsAndLeavesTheFile) {
    writeFile(name("a.sum32"), {1});
    fs::create_directory(pathOf(name("a.sum32[01000000]")));
    EXPECT_NE(system_->rename(name("a.sum32"), name("a.sum32[01000000]")), 0);
    EXPECT_TRUE(fs::exists(pathOf(name("a.sum32"))));
}

TEST_F(Win32System, OpeningADirectoryForWritingFails) {
    fs::create_directory(pathOf(name("dir.sum32")));
    EXPECT_NE(system_->openForWriting(name("dir.sum32")).error, 0);
}

TEST_F(Win32System, ForwardSlashesWorkLikeBackslashes) {
    writeFile(utf8(dir_) + "/fw.bin", {5, 5});
    EXPECT_EQ(system_->fileSize(name("fw.bin")).size, 2);
}

}  // namespace

namespace {

TEST_F(Win32System, NamesOpenFileKnowsTheOpenFileByAnyNameAndNoOther) {
    writeFile(name("fw.bin"), {1, 2, 3});
    writeFile(name("other.bin"), {1, 2, 3});
    ASSERT_TRUE(fs::exists(dir_ / "fw.bin"));
    fs::create_hard_link(dir_ / "fw.bin", dir_ / "fw.bin.sum32");
    const auto opened = system_->openForReading(name("fw.bin"));
    ASSERT_EQ(opened.error, 0);
    EXPECT_TRUE(system_->namesOpenFile(opened.file, name("fw.bin")));
    EXPECT_TRUE(system_->namesOpenFile(opened.file, name("fw.bin.sum32")));
    EXPECT_FALSE(system_->namesOpenFile(opened.file, name("other.bin")));
    EXPECT_FALSE(system_->namesOpenFile(opened.file, name("missing.bin")));
    EXPECT_EQ(system_->close(opened.file), 0);
}

}  // namespace
