// SPDX-License-Identifier: MIT
// fwsealcheck --extract through its working file, on the file system in
// memory: OUT appears only after a good check, whole and durable, under the
// lock of OUT's directory; every failure on the way leaves neither OUT nor
// its working name; a node that is no regular file is never replaced.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fwsealcheck/cli/front_end.hpp"
#include "support/fault_system.hpp"
#include "support/upgrade_model.hpp"

namespace {

using fwsealcode::checker::runChecker;
using fwsealcode::platform::FileType;
using fwsealcode::platform::NameRules;
using fwsealcode::testing::Bytes;
using fwsealcode::testing::bytesOf;
using fwsealcode::testing::Event;
using fwsealcode::testing::FaultSystem;
using fwsealcode::testing::modelUpgradeFile;
using fwsealcode::testing::Op;

const Bytes kImage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const Bytes kSealed = modelUpgradeFile(kImage, 4, "sum32", true);

int check(FaultSystem& fs, const std::string& out) {
    const std::vector<std::string> args = {"fwsealcheck", "-e", "big", "-s",
                                           "4",           "-x", out,   "fw.upg"};
    return runChecker(fs, args);
}

struct FailureCase {
    const char* title;
    std::function<void(FaultSystem&)> faults;
    std::string err;
    bool outLeft;  // the rename happened before the failure
};

// A failure at any step of the extract ends the run with 2 and its line;
// the working name never stays, and OUT only once its rename is done.
TEST(CheckerExtract, FailedStepLeavesNoWorkingFileNoNewOut) {
    const std::vector<FailureCase> cases = {
        {"what stands at OUT cannot be told", [](FaultSystem& fs) { fs.failNth(Op::Look, 1, 20); },
         "fwsealcheck: extract to image.bin: error 20\n", false},
        {"the name cannot be cleared", [](FaultSystem& fs) { fs.failNth(Op::Remove, 1, 13); },
         "fwsealcheck: create image.bin.part: error 13\n", false},
        {"the create fails", [](FaultSystem& fs) { fs.failNth(Op::Open, 2, 28); },
         "fwsealcheck: create image.bin.part: error 28\n", false},
        {"the flush fails", [](FaultSystem& fs) { fs.failNth(Op::Flush, 1, 5); },
         "fwsealcheck: write image.bin.part: error 5\n", false},
        {"the close fails", [](FaultSystem& fs) { fs.failNth(Op::Close, 1, 5); },
         "fwsealcheck: write image.bin.part: error 5\n", false},
        {"the rename fails", [](FaultSystem& fs) { fs.failNth(Op::Rename, 1, 18); },
         "fwsealcheck: rename image.bin.part to image.bin: error 18\n", false},
        {"the directory sync fails", [](FaultSystem& fs) { fs.failNth(Op::Sync, 1, 5); },
         "fwsealcheck: sync image.bin: error 5\n", true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.title);
        FaultSystem fs;
        fs.addFile("fw.upg", kSealed);
        c.faults(fs);
        EXPECT_EQ(check(fs, "image.bin"), 2);
        EXPECT_EQ(fs.standardOutput(), "");
        EXPECT_EQ(fs.standardError(), c.err);
        EXPECT_FALSE(fs.hasFile("image.bin.part")) << fs.describe();
        EXPECT_EQ(fs.hasFile("image.bin"), c.outLeft);
        if (c.outLeft) {
            EXPECT_EQ(fs.file("image.bin"), kImage);
        }
        EXPECT_FALSE(fs.lockHeld());
        EXPECT_TRUE(fs.openHandles().empty());
    }
}

// OUT's directory is locked from before the working name is touched until
// OUT's name is durable, so that checks with one OUT take turns; the report
// line goes out after.
TEST(CheckerExtract, TheLockOfOutsDirectoryCoversEveryStep) {
    FaultSystem fs;
    fs.addFile("fw.upg", kSealed);
    ASSERT_EQ(check(fs, "sub/image.bin"), 0) << fs.describe();
    std::vector<Event::Kind> order;
    for (const Event& e : fs.events()) {
        switch (e.kind) {
            case Event::Kind::Lock:
            case Event::Kind::Remove:
            case Event::Kind::CreateNew:
            case Event::Kind::Write:
            case Event::Kind::Flush:
            case Event::Kind::Rename:
            case Event::Kind::SyncDirectory:
            case Event::Kind::Unlock:
            case Event::Kind::StandardOutput:
                if (order.empty() || order.back() != e.kind) {
                    order.push_back(e.kind);
                }
                break;
            default:
                break;
        }
    }
    const std::vector<Event::Kind> expected = {
        Event::Kind::Lock,          Event::Kind::Remove, Event::Kind::CreateNew,
        Event::Kind::Write,         Event::Kind::Flush,  Event::Kind::Rename,
        Event::Kind::SyncDirectory, Event::Kind::Unlock, Event::Kind::StandardOutput,
    };
    EXPECT_EQ(order, expected) << fs.describe();
    // OUT and its working name are looked at only under the lock: on Windows
    // a look opens the name, and an open name stands in the way of another
    // check's removal or rename.
    const std::size_t locked = fs.firstIndexOf(Event::Kind::Lock);
    const std::size_t unlocked = fs.firstIndexOf(Event::Kind::Unlock);
    std::size_t looks = 0;
    for (std::size_t i = 0; i < fs.events().size(); ++i) {
        const Event& e = fs.events()[i];
        if (e.kind == Event::Kind::Look && e.name.starts_with("sub/image.bin")) {
            ++looks;
            EXPECT_GT(i, locked) << e.name;
            EXPECT_LT(i, unlocked) << e.name;
        }
    }
    EXPECT_EQ(looks, 3U) << fs.describe();  // OUT and OUT.part, then what stands at OUT
    EXPECT_EQ(fs.events()[locked].name, "sub/");
    EXPECT_EQ(fs.events()[fs.firstIndexOf(Event::Kind::SyncDirectory)].name, "sub/");
    EXPECT_EQ(fs.file("sub/image.bin"), kImage);
    EXPECT_FALSE(fs.hasFile("sub/image.bin.part"));
}

// A device, a FIFO, a socket or a directory at OUT is refused before
// anything is made or written, and stays as it was; a symbolic link at OUT
// is a name like any other, and is replaced. OUT is looked at only under
// the lock of its directory (on Windows a look opens the name, and stands
// in the way of another run's removal or rename).
TEST(CheckerExtract, OutNoRegularFileIsRefusedAndUntouched) {
    for (const FileType type : {FileType::Other, FileType::Directory}) {
        FaultSystem fs;
        fs.addFile("fw.upg", kSealed);
        if (type == FileType::Directory) {
            fs.addDirectory("image.bin");
        } else {
            fs.addFile("image.bin", std::string_view("a device's bytes"));
            fs.setType("image.bin", type);
        }
        EXPECT_EQ(check(fs, "image.bin"), 2);
        EXPECT_EQ(fs.standardOutput(), "");
        EXPECT_EQ(fs.standardError(), "fwsealcheck: extract to image.bin: not a regular file\n");
        EXPECT_LT(fs.firstIndexOf(Event::Kind::Lock), fs.events().size());
        EXPECT_FALSE(fs.lockHeld());
        for (const Event& e : fs.events()) {
            // Only the working name goes (ARefusedOutStillRemovesAStaleWorkingFile).
            EXPECT_FALSE(e.kind == Event::Kind::Remove && e.name != "image.bin.part") << e.name;
            EXPECT_NE(e.kind, Event::Kind::CreateNew);
            EXPECT_NE(e.kind, Event::Kind::Write);
            EXPECT_NE(e.kind, Event::Kind::Rename);
        }
        if (type != FileType::Directory) {
            EXPECT_EQ(fs.file("image.bin"), bytesOf("a device's bytes"));
        }
    }
    // A directory is refused as a directory however its path is spelled,
    // under either system's rules: with no last element ("sub/", "C:") or
    // with "." or ".." as the last one.
    for (const auto rules : {NameRules::Posix, NameRules::Windows}) {
        for (const std::string out : {".", "..", "sub/", "sub/.", "sub\\", "C:"}) {
            if (rules == NameRules::Posix && (out == "sub\\" || out == "C:")) {
                continue;  // plain names there
            }
            SCOPED_TRACE(out + (rules == NameRules::Windows ? " (Windows)" : " (POSIX)"));
            FaultSystem fs;
            fs.setNameRules(rules);
            fs.addFile("fw.upg", kSealed);
            fs.addDirectory(out);
            EXPECT_EQ(check(fs, out), 2);
            EXPECT_EQ(fs.standardOutput(), "");
            EXPECT_EQ(fs.standardError(),
                      "fwsealcheck: extract to " + out + ": not a regular file\n");
            for (const Event& e : fs.events()) {
                EXPECT_FALSE(e.kind == Event::Kind::Remove && e.name != out + ".part") << e.name;
                EXPECT_NE(e.kind, Event::Kind::CreateNew) << e.name;
            }
        }
    }
    FaultSystem fs;
    fs.addFile("fw.upg", kSealed);
    fs.addFile("image.bin", std::string_view("a link's own bytes"));
    fs.setType("image.bin", FileType::SymbolicLink);
    EXPECT_EQ(check(fs, "image.bin"), 0) << fs.standardError();
    EXPECT_EQ(fs.file("image.bin"), kImage);
}

struct OutNameCase {
    std::string out;
    bool windows;  // accepted under Windows rules (POSIX accepts them all)
};

// OUT's last element gets the rule of the sealer's working name: under
// Windows rules a name with a colon (a stream of another file: out.bin:ads
// is a stream of out.bin on NTFS) or a device name is refused with its line
// and status 2 before OUT's lock, OUT or its working name is touched, and
// the file it would have reached stays as it was. POSIX reads every one of
// them as a plain name, and the names around them stay accepted.
TEST(CheckerExtract, OutIsHeldToTheRuleOfTheWorkingName) {
    const std::vector<OutNameCase> cases = {
        {"out.bin:ads", false},
        {"out.bin::$DATA", false},
        {"sub\\out.bin:ads", false},
        {"1:out.bin", false},
        {"NUL", false},
        {"nul.bin", false},
        {"Con .img", false},
        {"sub\\AUX.tar.gz", false},
        {"COM1", false},
        {"com0.bin", false},
        {"LPT0", false},
        {"lpt9.x", false},
        {"COM\u00B9.bin", false},
        {"com\u00B2", false},
        {"LPT\u00B3.img", false},
        {"lpt\u00B9", false},
        {"out.bin", true},
        {"sub\\out.bin", true},
        {"C:\\fw\\sub\\out.bin", true},
        {"C:out.bin", true},
        {"COM10", true},
        {"COM\u2074", true},
        {"LPT", true},
        {"NULL.bin", true},
        {"out.NUL", true},
    };
    for (const OutNameCase& c : cases) {
        for (const auto rules : {NameRules::Windows, NameRules::Posix}) {
            const bool accepted = rules == NameRules::Posix || c.windows;
            SCOPED_TRACE(c.out + (rules == NameRules::Windows ? " (Windows)" : " (POSIX)"));
            FaultSystem fs;
            fs.setNameRules(rules);
            fs.addFile("fw.upg", kSealed);
            // What a stream or a device would have written over.
            fs.addFile("out.bin", std::string_view("precious data"));
            EXPECT_EQ(check(fs, c.out), accepted ? 0 : 2);
            if (accepted) {
                EXPECT_EQ(fs.file(c.out), kImage);
                continue;
            }
            EXPECT_EQ(fs.standardOutput(), "");
            EXPECT_EQ(fs.standardError(),
                      "fwsealcheck: extract to " + c.out + ": not a file name in its directory\n");
            EXPECT_EQ(fs.file("out.bin"), bytesOf("precious data"));
            for (const Event& e : fs.events()) {
                EXPECT_NE(e.kind, Event::Kind::Lock);
                EXPECT_NE(e.kind, Event::Kind::Look) << e.name;
                EXPECT_NE(e.kind, Event::Kind::Remove) << e.name;
                EXPECT_NE(e.kind, Event::Kind::CreateNew) << e.name;
                EXPECT_NE(e.kind, Event::Kind::Rename) << e.name;
            }
        }
    }
}

// A file that fails its check leaves an older OUT as it was, and the lock
// is let go of: the next check with that OUT is not held up.
TEST(CheckerExtract, ABadFileLeavesTheOlderOut) {
    FaultSystem fs;
    Bytes bad = kSealed;
    bad.at(0) = 0xFF;
    fs.addFile("fw.upg", bad);
    fs.addFile("image.bin", std::string_view("an earlier run's image"));
    EXPECT_EQ(check(fs, "image.bin"), 1);
    EXPECT_EQ(fs.file("image.bin"), bytesOf("an earlier run's image"));
    EXPECT_FALSE(fs.hasFile("image.bin.part"));
    EXPECT_FALSE(fs.lockHeld());
    for (const Event& e : fs.events()) {
        EXPECT_NE(e.kind, Event::Kind::Rename);
    }
}

// Every run that takes OUT's lock clears OUT's working name, whatever its
// verdict: a working file an earlier run left there goes too, and OUT
// appears only after a good check, which --json's "written" says alike.
TEST(CheckerExtract, AnyVerdictLeavesNoWorkingNameOutIfGood) {
    struct Row {
        std::string what;
        std::string name;
        Bytes file;
        std::vector<std::string> options;
        int status;
        std::string line;  // after "NAME: "
        std::function<void(FaultSystem&)> faults = [](FaultSystem&) {};
    };
    const std::vector<std::string> big4 = {"-e", "big", "-s", "4"};
    const std::vector<std::string> all = {"-t", "sum32", "-e", "big", "-s", "4"};
    Bytes badBlock = kSealed;
    badBlock.at(7) ^= 1;
    Bytes badTrailing = kSealed;
    badTrailing.back() ^= 1;
    const std::vector<Row> rows = {
        {"good", "fw.upg", kSealed, big4, 0, "ok"},
        {"good, stamped", "fw.bin.sum32[00000037]", kSealed, big4, 0, "ok"},
        {"a bad block word", "fw.upg", badBlock, all, 1,
         "BAD block 0 at image offset 0: word at file offset 4 is 0000000b, computed 0000000a"},
        {"a bad trailing word", "fw.upg", badTrailing, all, 1,
         "BAD trailing word at file offset 22 is 00000036, computed 00000037"},
        {"a length no image gives", "fw.upg", Bytes(kSealed.begin(), kSealed.end() - 2), all, 1,
         "BAD length 24: no image gives a file of this length in blocks of 4 bytes"},
        {"a 3-byte file", "fw.upg", Bytes{1, 2, 3}, all, 1,
         "BAD length 3: shorter than the trailing word"},
        {"a name of the other kind than -t", "fw.bin.crc32[00000037]", kSealed, all, 1,
         "BAD name is stamped crc32, checked as sum32"},
        {"a name of the other kind than -t, crc32 asked",
         "fw.bin.sum32[00000037]",
         kSealed,
         {"-t", "crc32", "-e", "big", "-s", "4"},
         1,
         "BAD name is stamped sum32, checked as crc32"},
        // The bytes verify, so the image was written whole: the name alone
        // keeps OUT from appearing.
        {"a wrong tag alone", "fw.bin.sum32[00000038]", kSealed, big4, 1,
         "BAD name tag 00000038, trailing word 00000037"},
        {"a failed read", "fw.upg", kSealed, all, 2, "",
         [](FaultSystem& fs) { fs.failNth(Op::Read, 2, 5); }},
    };
    for (const Row& row : rows) {
        for (const bool json : {false, true}) {
            const std::string what = row.what + (json ? ", json" : "");
            FaultSystem fs;
            fs.addFile(row.name, row.file);
            fs.addFile("image.bin.part", std::string_view("stale\n"));
            row.faults(fs);
            std::vector<std::string> args = {"fwsealcheck"};
            if (json) {
                args.emplace_back("--json");
            }
            args.insert(args.end(), row.options.begin(), row.options.end());
            args.insert(args.end(), {"-x", "image.bin", row.name});
            EXPECT_EQ(runChecker(fs, args), row.status) << what;
            if (json) {
                const std::string written = row.status == 0 ? "true" : "false";
                EXPECT_NE(fs.standardOutput().find(R"("extract":{"to":"image.bin","written":)" +
                                                   written + "}"),
                          std::string::npos)
                    << what << ": " << fs.standardOutput();
            } else if (row.status != 2) {
                EXPECT_EQ(fs.standardOutput(), row.name + ": " + row.line + "\n") << what;
            } else {
                EXPECT_EQ(fs.standardError(), "fwsealcheck: read fw.upg: error 5\n") << what;
            }
            EXPECT_FALSE(fs.hasFile("image.bin.part")) << what << "\n" << fs.describe();
            EXPECT_EQ(fs.hasFile("image.bin"), row.status == 0) << what;
            if (row.status == 0) {
                EXPECT_EQ(fs.file("image.bin"), kImage) << what;
            }
            EXPECT_EQ(fs.file(row.name), row.file) << what;
            EXPECT_FALSE(fs.lockHeld()) << what;
            EXPECT_TRUE(fs.openHandles().empty()) << what;
            // The working name goes while the lock is held.
            const std::size_t removed = fs.lastIndexOf(Event::Kind::Remove);
            EXPECT_LT(fs.firstIndexOf(Event::Kind::Lock), removed) << what;
            EXPECT_LT(removed, fs.firstIndexOf(Event::Kind::Unlock)) << what;
        }
    }
}

// A refusal of OUT itself comes once the lock is held, so the run takes the
// working name as any other run under the lock does: a stale working file
// an earlier run left goes, and what stands at OUT stays as it was.
TEST(CheckerExtract, ARefusedOutStillRemovesAStaleWorkingFile) {
    struct Row {
        std::string what;
        std::string out;
        std::function<void(FaultSystem&)> plant;
        std::string err;
    };
    const std::vector<Row> rows = {
        {"a directory", "image.bin", [](FaultSystem& fs) { fs.addDirectory("image.bin"); },
         "fwsealcheck: extract to image.bin: not a regular file\n"},
        {"a device", "image.bin",
         [](FaultSystem& fs) {
             fs.addFile("image.bin", std::string_view("a device's bytes"));
             fs.setType("image.bin", FileType::Other);
         },
         "fwsealcheck: extract to image.bin: not a regular file\n"},
        {"the file being checked", "fw.upg", [](FaultSystem&) {},
         "fwsealcheck: extract to fw.upg: that is the file being checked\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FaultSystem fs;
        fs.addFile("fw.upg", kSealed);
        row.plant(fs);
        fs.addFile(row.out + ".part", std::string_view("stale\n"));
        EXPECT_EQ(check(fs, row.out), 2);
        EXPECT_EQ(fs.standardError(), row.err);
        EXPECT_FALSE(fs.hasFile(row.out + ".part")) << fs.describe();
        EXPECT_EQ(fs.file("fw.upg"), kSealed);
        for (const Event& e : fs.events()) {
            if (e.kind == Event::Kind::Remove) {
                EXPECT_EQ(e.name, row.out + ".part");
            }
        }
        const std::size_t removed = fs.lastIndexOf(Event::Kind::Remove);
        EXPECT_LT(fs.firstIndexOf(Event::Kind::Lock), removed);
        EXPECT_LT(removed, fs.firstIndexOf(Event::Kind::Unlock));
        EXPECT_FALSE(fs.lockHeld());
    }
}

// A run that fails before OUT's lock (its file cannot be opened) touches
// neither OUT nor its working name; one whose working name is the file
// being checked is refused and leaves that file whole.
TEST(CheckerExtract, ARunThatNeverTakesTheWorkingNameLeavesIt) {
    {
        FaultSystem fs;
        fs.addFile("image.bin.part", std::string_view("stale\n"));
        EXPECT_EQ(check(fs, "image.bin"), 2);
        EXPECT_EQ(fs.standardError(), "fwsealcheck: open fw.upg: error 2\n");
        EXPECT_EQ(fs.file("image.bin.part"), bytesOf("stale\n"));
        EXPECT_EQ(fs.countOf(Event::Kind::Lock), 0U);
    }
    {
        FaultSystem fs;
        fs.addFile("fw.upg.part", kSealed);
        const std::vector<std::string> args = {"fwsealcheck", "-e", "big",    "-s",
                                               "4",           "-x", "fw.upg", "fw.upg.part"};
        EXPECT_EQ(runChecker(fs, args), 2);
        EXPECT_EQ(fs.standardError(),
                  "fwsealcheck: extract to fw.upg.part: that is the file being checked\n");
        EXPECT_EQ(fs.file("fw.upg.part"), kSealed);
        EXPECT_EQ(fs.countOf(Event::Kind::Remove), 0U) << fs.describe();
    }
}

}  // namespace
