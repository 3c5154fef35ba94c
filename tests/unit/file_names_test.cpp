// SPDX-License-Identifier: MIT
// Both systems' rules for file names, on every build: the directory whose
// lock and sync a file's rename needs, which names the sealer may make in
// the current directory, and the base name a stamped name is made of.
#include "platform/file_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fwsealcode::platform::baseName;
using fwsealcode::platform::directoryOf;
using fwsealcode::platform::entryOf;
using fwsealcode::platform::isEntryOfCurrentDirectory;
using fwsealcode::platform::isEntryOfItsDirectory;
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
        {"COM0.sum32", true, false},
        {"lpt0.crc32", true, false},
        {"COM\u00B9.sum32", true, false},  // the superscript digits Windows reads as 1, 2, 3
        {"com\u00B2.crc32", true, false},
        {"LPT\u00B3 .sum32", true, false},
        {"lpt\u00B9.crc32[00000000]", true, false},
        {"COM.sum32", true, true},
        {"COM10.sum32", true, true},
        {"COM\u00B90.sum32", true, true},
        {"COM\u2074.sum32", true, true},  // superscript four: no device
        {"COM\u00BC.sum32", true, true},
        {"NULL.sum32", true, true},
        {"fw.NUL.sum32", true, true},
    };
    for (const EntryCase& c : cases) {
        EXPECT_EQ(isEntryOfCurrentDirectory(c.name, NameRules::Posix), c.posix) << c.name;
        EXPECT_EQ(isEntryOfCurrentDirectory(c.name, NameRules::Windows), c.windows) << c.name;
    }
}

struct OutCase {
    std::string path;
    bool posix;
    bool windows;
};

// fwsealcheck's OUT: its last element, wherever its directory, gets the
// rule of the sealer's working name, so that OUT is never a stream of
// another file or a device.
TEST(FileNames, TheLastElementOfAPathIsHeldToTheRuleOfAnEntry) {
    const std::vector<OutCase> cases = {
        {"out.bin", true, true},
        {"sub\\out.bin", true, true},
        {"C:\\fw\\out.bin", true, true},
        {"C:out.bin", true, true},  // drive-relative: out.bin in C:'s current directory
        {"\\\\server\\share\\out.bin", true, true},
        {"\\\\?\\C:\\fw\\out.bin", true, true},
        {"固件.bin", true, true},
        {"out.NUL", true, true},
        {"COM10", true, true},
        {"sub/CONSOLE.bin", true, true},
        {"out.bin:ads", true, false},  // a stream of out.bin on NTFS
        {"out.bin::$DATA", true, false},
        {"sub\\out.bin:ads:$DATA", true, false},
        {"C:\\fw\\out.bin::$DATA", true, false},
        {"1:ads", true, false},  // no drive letter: a stream of the file "1"
        {"C:ads:x", true, false},
        {"NUL", true, false},
        {"nul.bin", true, false},
        {"sub\\Con .txt", true, false},
        {"C:\\fw\\aux.tar.gz", true, false},
        {"\\\\.\\COM1", true, false},
        {"prn", true, false},
        {"COM0", true, false},
        {"lpt0.bin", true, false},
        {"sub/LPT9.x", true, false},
        {"COM\u00B9", true, false},
        {"com\u00B2.bin", true, false},
        {"sub\\lpt\u00B3.img", true, false},
        // No last element, "." or "..": a directory, left to the look at
        // what stands there.
        {"C:", true, true},
        {"sub\\", true, true},
        {"sub/", true, true},
        {"sub/.", true, true},
        {"..", true, true},
        {"", true, true},
    };
    for (const OutCase& c : cases) {
        EXPECT_EQ(isEntryOfItsDirectory(c.path, NameRules::Posix), c.posix) << c.path;
        EXPECT_EQ(isEntryOfItsDirectory(c.path, NameRules::Windows), c.windows) << c.path;
    }
    EXPECT_EQ(entryOf("sub\\out.bin:ads", NameRules::Windows), "out.bin:ads");
    EXPECT_EQ(entryOf("sub\\out.bin:ads", NameRules::Posix), "sub\\out.bin:ads");
    EXPECT_EQ(entryOf("C:out.bin", NameRules::Windows), "out.bin");
    EXPECT_EQ(entryOf("1:out.bin", NameRules::Windows), "1:out.bin");
    EXPECT_EQ(entryOf("a/b/", NameRules::Posix), "");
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

TEST(BaseName, CutsAtBothSeparatorsAndSetsVolumesAside) {
    struct Case {
        const char* path;
        const char* base;
    };
    const Case cases[] = {
        {"fw.bin", "fw.bin"},
        {"fw\\image.bin", "image.bin"},
        {"C:\\fw\\image.bin", "image.bin"},
        {"C:/fw/image.bin", "image.bin"},
        {"C:image.bin", "image.bin"},
        {"..\\image.bin", "image.bin"},
        {"../image.bin", "image.bin"},
        {"/abs/dir/image.bin", "image.bin"},
        {"mixed/dir\\image.bin", "image.bin"},
        {"dir/", "dir"},
        {"dir\\\\//", "dir"},
        {"\\\\server\\share\\fw.bin", "fw.bin"},
        {"//server/share/sub/fw.bin", "fw.bin"},
        {"\\\\server\\share", "\\"},
        {"\\\\server\\share\\", "\\"},
        // A share prefix at its shortest, one character of server and of share.
        {"\\\\a\\b", "\\"},
        {"\\\\a\\b\\", "\\"},
        {"\\\\a\\b\\\\//", "\\"},
        {"//a/b", "\\"},
        {"/\\a/b", "\\"},
        {"\\\\a\\b\\c", "c"},
        {"\\\\a\\b\\c\\", "c"},
        {"\\\\ab\\c", "\\"},
        {"\\\\a\\bc", "\\"},
        // Short of a share prefix: no share name, or no server name.
        {"\\\\a", "a"},
        {"\\\\a\\", "a"},
        {"\\\\ab", "ab"},
        {"\\\\a\\\\b", "b"},
        {"\\\\\\a\\b", "b"},
        {"\\a\\b", "b"},
        // Only a leading volume is set aside.
        {"C:\\\\a\\b", "b"},
        {"\\\\C:\\b", "\\"},
        // A drive is any character and a colon, whatever its bytes in UTF-8.
        {"é:fw.bin", "fw.bin"},
        {"固:固件.bin", "固件.bin"},
        {"𝄞:fw.bin", "fw.bin"},
        {"é:", "\\"},
        {"é:\\", "\\"},
        {"éa:fw.bin", "éa:fw.bin"},
        {"\\\\服务器\\共享", "\\"},
        {"", "."},
        {"/", "\\"},
        {"\\\\", "\\"},
        {"C:\\", "\\"},
        {"C:", "\\"},
        {"fw.bin.bak", "fw.bin.bak"},
        {" spaced name .bin", " spaced name .bin"},
        {"目录/固件.bin", "固件.bin"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(baseName(c.path), c.base) << "path \"" << c.path << '"';
    }
}

}  // namespace
