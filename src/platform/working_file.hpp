// SPDX-License-Identifier: MIT
// A file that appears whole under its final name, or not at all.
//
// Both programs write their output this way: the sealer its upgrade file,
// fwsealcheck the image of --extract. The file is made under a working name
// in the directory that will hold it, with that directory's lock held from
// before the working name is touched until the final name is on stable
// storage, so runs that share the name take turns and one run never removes,
// writes or renames another's file. Whatever stood at the working name loses
// it without being followed, the file is created exclusively, written,
// flushed to stable storage, closed, renamed to its final name, and the
// directory synced. Each step reports its own error code; the callers say
// what failed in their own words. A run that does not get to the rename
// leaves the working file or removes it, as its program promises.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/directory_lock.hpp"
#include "platform/open_file.hpp"
#include "platform/system.hpp"

namespace fwsealcode::platform {

class WorkingFile {
  public:
    // How many bytes are written before their writeback is started: large
    // enough that the disk gets long writes, small enough that the flush at
    // the end waits for little more than the last of them.
    static constexpr std::uint64_t kWritebackStep = std::uint64_t{8} << 20;

    // What becomes of a working file whose run ends before its rename.
    enum class IfUnfinished {
        Keep,    // it stays under the working name, all that was written in it
        Remove,  // its name is removed: nothing is left (see claim())
    };

    // Takes the lock of the directory that will hold `workingName`, waiting
    // while another run holds it. Nothing is created yet.
    WorkingFile(System& system, std::string workingName, IfUnfinished ifUnfinished);
    WorkingFile(const WorkingFile&) = delete;
    WorkingFile& operator=(const WorkingFile&) = delete;
    // Closes the file if it is still open, removes an unfinished one if
    // asked to, and lets go of the lock. Short of memory for the removal (on
    // Windows the name is made UTF-16 first), the working file stays for the
    // next run under the lock: a destructor cannot report it, and throwing
    // from here would end the process. Call release() to have it reported.
    ~WorkingFile();

    const std::string& workingName() const { return workingName_; }

    // Makes the working name a new, empty file of this run: whatever stood
    // there (an old working file, a link, a FIFO) loses its name and nothing
    // it leads to is touched; then the file is created exclusively, so that
    // a name planted in between makes the create fail.
    ErrorCode create();
    // Makes the working name this run's before the file is created (or
    // when it never is): with IfUnfinished::Remove, a run that ends before
    // its rename then removes whatever stands at the working name, a file
    // an earlier run left there included. Until then (or without it), only
    // a file this run created is removed: a caller that finds the working
    // name to be a file it must not lose never claims it.
    void claim() { claimed_ = true; }
    // The open file, once created.
    FileId id() const { return file_->id(); }
    // Writes all of `bytes`. Every kWritebackStep bytes the system is asked
    // to start moving them to stable storage (System::startWriteback).
    ErrorCode write(std::span<const std::uint8_t> bytes);
    // Moves the data written so far to stable storage.
    ErrorCode flush();
    // Closes the file; later closes do nothing.
    ErrorCode close();
    // Gives the closed file `finalName`, replacing a file of that name.
    ErrorCode renameTo(const std::string& finalName);
    // Moves the rename to stable storage (the final name lies in the
    // working name's directory).
    ErrorCode syncDirectory();
    // Ends the run's hold now, as the destructor would: what the file's
    // programs print afterwards can never keep another run waiting. Throws
    // std::bad_alloc when memory runs short for the removal of an
    // unfinished file; the lock is then still held, and the destructor
    // tries once more.
    void release();

  private:
    System& system_;
    std::string workingName_;
    IfUnfinished ifUnfinished_;
    DirectoryLock lock_;
    std::optional<OpenFile> file_;   // from the create on, closed or not
    std::uint64_t written_ = 0;      // bytes written so far
    std::uint64_t writtenBack_ = 0;  // bytes whose writeback has been started
    bool renamed_ = false;
    bool claimed_ = false;
};

}  // namespace fwsealcode::platform
