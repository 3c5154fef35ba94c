// SPDX-License-Identifier: MIT
#include "platform/working_file.hpp"

#include <new>
#include <utility>

namespace fwsealcode::platform {

// Carries one file from its working name to its final name. create must succeed before write or
// flush, which use file_ without checking it; renameTo then moves the name. release ends the work
// by closing the file, removing an unrenamed one if asked to, and letting go of the lock.
WorkingFile::WorkingFile(System& system, std::string workingName, IfUnfinished ifUnfinished)
    : system_(system),
      workingName_(std::move(workingName)),
      ifUnfinished_(ifUnfinished),
      lock_(system_, workingName_) {}

WorkingFile::~WorkingFile() {
    try {
        release();
    } catch (const std::bad_alloc&) {
        claimed_ = false;
        lock_.release();
    }
}

ErrorCode WorkingFile::create() {
    // A leftover at the name goes first, since createNew on Windows fails on any existing name.
    if (const ErrorCode error = system_.removeName(workingName_); error != 0) {
        return error;
    }
    const OpenResult created = system_.createNew(workingName_);
    if (created.error != 0) {
        return created.error;
    }
    // Set only after success, so release never removes a name that createNew failed to create.
    file_.emplace(system_, created.file);
    return 0;
}

ErrorCode WorkingFile::write(std::span<const std::uint8_t> bytes) {
    if (const ErrorCode error = system_.write(file_->id(), bytes); error != 0) {
        return error;
    }
    // A copy to a disk otherwise writes everything into memory first and
    // then waits at the flush for the disk to take it all (on ext4, 256 MiB:
    // most of the build's time); started as it goes, the disk's writing
    // runs beside the copy.
    written_ += bytes.size();
    if (written_ - writtenBack_ >= kWritebackStep) {
        system_.startWriteback(file_->id(), writtenBack_, written_ - writtenBack_);
        writtenBack_ = written_;
    }
    return 0;
}

ErrorCode WorkingFile::flush() {
    return system_.flush(file_->id());
}

ErrorCode WorkingFile::close() {
    return file_ ? file_->close() : 0;
}

ErrorCode WorkingFile::renameTo(const std::string& finalName) {
    if (const ErrorCode error = system_.rename(workingName_, finalName); error != 0) {
        return error;
    }
    renamed_ = true;
    return 0;
}

ErrorCode WorkingFile::syncDirectory() {
    return system_.syncDirectoryOf(workingName_);
}

void WorkingFile::release() {
    // The file is closed before its name goes, and both happen before the
    // lock is let go of: the next run finds the name free. A name claimed
    // goes once, while the lock is held: never after, when it may be
    // another run's.
    const bool unfinished =
        (file_ || claimed_) && !renamed_ && ifUnfinished_ == IfUnfinished::Remove;
    if (file_) {
        (void)file_->close();
        file_.reset();
    }
    if (unfinished) {
        (void)system_.removeName(workingName_);
    }
    claimed_ = false;
    lock_.release();
}

}  // namespace fwsealcode::platform
