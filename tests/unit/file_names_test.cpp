// SPDX-License-Identifier: MIT
// Both systems' rules for file names, on every build: the directory whose
// lock and sync a file's rename needs, and which names the sealer may make
// in the current directory.
#include "platform/file_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fwsealcode::platform::directoryOf;
using fwsealcode::platform::isEntryOfCurrentDirectory;
using fwsealcode::platform::nameLength;
using fwsealcode::platform::NameRules;

struct DirectoryCase {
    std::string path;
    std::string posix;
    std::string windows;
};

TEST(FileNames, TheDirectoryThatHoldsAFile) {
    const std::vector<DirectoryCase> cases = {
        {"out.bin", ".", "."},
        {"sub/out.bin", "sub/", "sub/"},
        {"/abs/dir/out.bin", "/abs/dir/", "/abs/dir/"},
        {"/out.bin", "/", "/"},
        {"a//b", "a//", "a//"},
        {"sub\\out.bin", ".", "sub\\"},
        {"C:\\out.bin", ".", "C:\\"},
        {"C:out.bin", ".", "C:."},
        {"z:out.bin", ".", "z:."},
        {"1:out.bin", ".", "."},  // no drive letter: a stream of the file "1" here
        {"\\\\server\\share\\out.bin", ".", "\\\\server\\share\\"},
        {"dir\\sub/out.bin", "dir\\sub/", "dir\\sub/"},
        {"out.bin.part", ".", "."},
    };
    for (const DirectoryCase& c : cases) {
        EXPECT_EQ(directoryOf(c.path, NameRules::Posix), c.posix) << c.path;
        EXPECT_EQ(directoryOf(c.path, NameRules::Windows), c.windows) << c.path;
    }
}

struct EntryCase {
    std::string name;
    bool posix;
    bool windows;
};

TEST(FileNames, NamesOfTheCurrentDirectory) {
    const std::vector<EntryCase> cases = {
        {"fw.bin.crc32", true, true},
        {"fw.bin.crc32[2639f4cb]", true, true},
        {"固件.bin.sum32", true, true},
        {"-x.bin.sum32", true, true},
        {"c:fw.bin.crc32", true, false},   // drive-relative on Windows
        {"ab:fw.bin.crc32", true, false},  // a stream of the file "ab" on Windows
        {"\\.crc32", true, false},         // rooted on Windows
        {"sub\\fw.bin.sum32", true, false},
        {"sub/fw.bin.sum32", false, false},
        {"/", false, false},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"...", true, true},
        {"NUL.sum32", true, false},  // the device NUL on Windows, whatever follows
        {"nul.sum32[00000000]", true, false},
        {"Con .crc32", true, false},
        {"COM1.sum32", true, false},
        {"lpt9.crc32", true, false},
        {"COM.sum32", true, true},
        {"COM10.sum32", true, true},
        {"NULL.sum32", true, true},
        {"fw.NUL.sum32", true, true},
    };
    for (const EntryCase& c : cases) {
        EXPECT_EQ(isEntryOfCurrentDirectory(c.name, NameRules::Posix), c.posix) << c.name;
        EXPECT_EQ(isEntryOfCurrentDirectory(c.name, NameRules::Windows), c.windows) << c.name;
    }
}

struct LengthCase {
    std::string path;
    std::size_t posix;    // bytes of the last entry
    std::size_t windows;  // UTF-16 units of the last entry
};

// What a system's limit on one entry's name counts: bytes on POSIX, UTF-16
// units on Windows, which differ for every character beyond ASCII.
TEST(FileNames, TheLengthOfAnEntrysNameAsItsSystemCountsIt) {
    const std::vector<LengthCase> cases = {
        {"", 0, 0},
        {"fw.bin.crc32[2639f4cb]", 22, 22},
        {"\u00e9", 2, 1},
        {"固件.bin", 10, 6},
        {"\U0001F600", 4, 2},      // a surrogate pair on Windows
        {"sub/固件.bin", 10, 6},   // the last entry only
        {"sub\\固件.bin", 14, 6},  // a separator on Windows alone
        {"C:\\dir\\fw.bin", 13, 6},
        {"dir/", 0, 0},
    };
    for (const LengthCase& c : cases) {
        EXPECT_EQ(nameLength(c.path, NameRules::Posix), c.posix) << c.path;
        EXPECT_EQ(nameLength(c.path, NameRules::Windows), c.windows) << c.path;
    }
}

}  // namespace
