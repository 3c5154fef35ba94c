// SPDX-License-Identifier: MIT
#include "support/fault_system.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

namespace fwsealcode::testing {
namespace {

Event eventOf(Event::Kind kind) {
    Event event;
    event.kind = kind;
    return event;
}

// Work beside the caller, run where the test asked (BesideRun).
class FakeBeside final : public platform::Beside {
  public:
    FakeBeside(FaultSystem& system, BesideRun how, platform::BesideWork work)
        : system_(system), how_(how), work_(std::move(work)) {
        if (how_ == BesideRun::AtStart) {
            runHere();
        } else if (how_ == BesideRun::OnThread) {
            thread_ = std::thread([this, work = std::move(work_)] {
                work();
                const std::lock_guard guard(endMutex_);
                ended_ = true;
                endChanged_.notify_all();
            });
        }
    }
    FakeBeside(const FakeBeside&) = delete;
    FakeBeside& operator=(const FakeBeside&) = delete;
    // Unwaited work that has not run yet never runs: its owner told it to
    // end before it began. Work on a thread is joined, as a real handle
    // joins it.
    ~FakeBeside() override { join("its handle went"); }

    void wait() override {
        system_.recordBesideWait();
        if (how_ == BesideRun::AtWait) {
            runHere();
        } else {
            join("its handle waited");
        }
    }

  private:
    // Joins the thread once its work has ended. Work that does not end
    // within kBesideBound was never told to end by its owner (a second
    // reading left waiting for a copy that failed): a real handle would
    // wait for ever, so the test program ends here, saying so, instead of
    // hanging.
    void join(const char* when) {
        if (!thread_.joinable()) {
            return;
        }
        bool ended = false;
        {
            std::unique_lock lock(endMutex_);
            ended = endChanged_.wait_for(lock, kBesideBound, [this] { return ended_; });
        }
        if (!ended) {
            std::fprintf(stderr,
                         "work beside its caller had not ended %lld s after %s: "
                         "its owner never told it to end\n",
                         static_cast<long long>(kBesideBound.count()), when);
            std::abort();
        }
        thread_.join();
    }

    void runHere() {
        if (work_) {
            const platform::BesideWork work = std::exchange(work_, nullptr);
            work();
        }
    }

    FaultSystem& system_;
    BesideRun how_;
    platform::BesideWork work_;
    std::mutex endMutex_;
    std::condition_variable endChanged_;
    bool ended_ = false;
    // Last: the thread ends before what it uses goes.
    std::thread thread_;
};

}  // namespace

std::unique_ptr<platform::Beside> FaultSystem::startBeside(platform::BesideWork work) {
    BesideRun how = BesideRun::AtWait;
    {
        const std::lock_guard guard(mutex_);
        how = beside_;
        Event event = eventOf(Event::Kind::StartBeside);
        event.error = how == BesideRun::Refused ? kNoThread : 0;
        events_.push_back(std::move(event));
    }
    if (how == BesideRun::Refused) {
        return nullptr;
    }
    // Made outside the lock: work run at the start calls back into the System.
    return std::make_unique<FakeBeside>(*this, how, std::move(work));
}

void FaultSystem::recordBesideWait() {
    const std::lock_guard guard(mutex_);
    events_.push_back(eventOf(Event::Kind::WaitBeside));
}

void FaultSystem::beforeNth(Op op, int nth, std::function<void()> action) {
    const std::lock_guard guard(mutex_);
    before_[{op, nth}] = std::move(action);
}

void FaultSystem::runBefore(Op op) {
    std::function<void()> action;
    {
        const std::lock_guard guard(mutex_);
        const auto found = before_.find({op, calls_[op] + 1});
        if (found == before_.end()) {
            return;
        }
        action = std::move(found->second);
        before_.erase(found);
    }
    action();
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

void FaultSystem::addFile(const std::string& name, std::vector<std::uint8_t> bytes) {
    const std::lock_guard guard(mutex_);
    files_[name] = std::move(bytes);
}

void FaultSystem::addFile(const std::string& name, std::string_view bytes) {
    const std::lock_guard guard(mutex_);
    addFile(name, bytesOf(bytes));
}

void FaultSystem::addDirectory(const std::string& name) {
    const std::lock_guard guard(mutex_);
    directories_.insert(name);
}

void FaultSystem::setType(const std::string& name, platform::FileType type) {
    const std::lock_guard guard(mutex_);
    types_[name] = type;
}

void FaultSystem::addAlias(const std::string& alias, const std::string& name) {
    const std::lock_guard guard(mutex_);
    aliases_[alias] = name;
}

std::string FaultSystem::resolved(const std::string& path) const {
    const std::lock_guard guard(mutex_);
    const auto found = aliases_.find(path);
    return found == aliases_.end() ? path : found->second;
}

bool FaultSystem::hasFile(const std::string& name) const {
    const std::lock_guard guard(mutex_);
    return files_.contains(name);
}

std::optional<std::vector<std::uint8_t>> FaultSystem::file(const std::string& name) const {
    const std::lock_guard guard(mutex_);
    const auto found = files_.find(name);
    if (found == files_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void FaultSystem::failNth(Op op, int nth, ErrorCode error, bool withBytes) {
    const std::lock_guard guard(mutex_);
    faults_[{op, nth}] = Fault{error, withBytes};
}

void FaultSystem::runOutOfMemoryAt(Op op, int nth) {
    const std::lock_guard guard(mutex_);
    faults_[{op, nth}] = Fault{0, false, true};
}

void FaultSystem::replaceOnOpen(const std::string& name, int nth, std::vector<std::uint8_t> bytes) {
    const std::lock_guard guard(mutex_);
    replacements_[{name, nth}] = std::move(bytes);
}

void FaultSystem::renameOverOnOpen(const std::string& name, int nth,
                                   std::vector<std::uint8_t> bytes) {
    const std::lock_guard guard(mutex_);
    renamesOver_[{name, nth}] = std::move(bytes);
}

void FaultSystem::capReads(std::function<std::size_t(std::size_t, int)> cap) {
    const std::lock_guard guard(mutex_);
    cap_ = std::move(cap);
}

std::optional<FaultSystem::Fault> FaultSystem::nextCall(Op op) {
    const std::lock_guard guard(mutex_);
    const int ordinal = ++calls_[op];
    const auto found = faults_.find({op, ordinal});
    if (found == faults_.end()) {
        return std::nullopt;
    }
    if (found->second.outOfMemory) {
        throw std::bad_alloc();
    }
    return found->second;
}

std::string FaultSystem::standardOutput() const {
    const std::lock_guard guard(mutex_);
    std::string text;
    for (const Event& e : events_) {
        if (e.kind == Event::Kind::StandardOutput) {
            text += e.text;
        }
    }
    return text;
}

std::string FaultSystem::standardError() const {
    const std::lock_guard guard(mutex_);
    std::string text;
    for (const Event& e : events_) {
        if (e.kind == Event::Kind::StandardError) {
            text += e.text;
        }
    }
    return text;
}

std::vector<FileId> FaultSystem::closedHandles() const {
    const std::lock_guard guard(mutex_);
    std::vector<FileId> closed;
    for (const Event& e : events_) {
        if (e.kind == Event::Kind::Close) {
            closed.push_back(e.file);
        }
    }
    return closed;
}

std::vector<FileId> FaultSystem::openHandles() const {
    const std::lock_guard guard(mutex_);
    std::vector<FileId> open;
    for (const auto& [id, handle] : handles_) {
        open.push_back(id);
    }
    return open;
}

FileId FaultSystem::handleOf(const std::string& name, int nth) const {
    const std::lock_guard guard(mutex_);
    int seen = 0;
    for (const Event& e : events_) {
        if ((e.kind == Event::Kind::OpenForReading || e.kind == Event::Kind::CreateNew) &&
            e.name == name && e.error == 0 && ++seen == nth) {
            return e.file;
        }
    }
    return -1;
}

std::size_t FaultSystem::firstIndexOf(Event::Kind kind) const {
    const std::lock_guard guard(mutex_);
    const auto found = std::find_if(events_.begin(), events_.end(),
                                    [kind](const Event& e) { return e.kind == kind; });
    return static_cast<std::size_t>(found - events_.begin());
}

std::size_t FaultSystem::lastIndexOf(Event::Kind kind) const {
    const std::lock_guard guard(mutex_);
    const auto found = std::find_if(events_.rbegin(), events_.rend(),
                                    [kind](const Event& e) { return e.kind == kind; });
    return found == events_.rend() ? events_.size()
                                   : static_cast<std::size_t>(events_.rend() - found) - 1;
}

std::size_t FaultSystem::countOf(Event::Kind kind) const {
    const std::lock_guard guard(mutex_);
    return static_cast<std::size_t>(std::count_if(
        events_.begin(), events_.end(), [kind](const Event& e) { return e.kind == kind; }));
}

std::string FaultSystem::describe() const {
    const std::lock_guard guard(mutex_);
    std::string text;
    for (const Event& e : events_) {
        const std::string result = " -> " + std::to_string(e.error);
        switch (e.kind) {
            case Event::Kind::OpenForReading:
                text += "open-read " + e.name + " = " + std::to_string(e.file) + result;
                break;
            case Event::Kind::CreateNew:
                text += "create " + e.name + " = " + std::to_string(e.file) + result;
                break;
            case Event::Kind::Remove:
                text += "remove " + e.name + result;
                break;
            case Event::Kind::Flush:
                text += "flush " + std::to_string(e.file) + result;
                break;
            case Event::Kind::SyncDirectory:
                text += "sync " + e.name + result;
                break;
            case Event::Kind::Look:
                text += "look " + e.name + result;
                break;
            case Event::Kind::NameOf:
                text +=
                    "name of " + std::to_string(e.file) + " " + e.name + " = " + e.text + result;
                break;
            case Event::Kind::Lock:
                text += "lock " + e.name + " = " + std::to_string(e.file) + result;
                break;
            case Event::Kind::Unlock:
                text += "unlock " + std::to_string(e.file);
                break;
            case Event::Kind::Read:
                text += "read " + std::to_string(e.file) + " " + std::to_string(e.count) +
                        " gave " + std::to_string(e.delivered) + result;
                break;
            case Event::Kind::Seek:
                text +=
                    "seek " + std::to_string(e.file) + " to " + std::to_string(e.count) + result;
                break;
            case Event::Kind::Write:
                text += "write " + std::to_string(e.file) + " " + std::to_string(e.count) + result;
                break;
            case Event::Kind::Close:
                text += "close " + std::to_string(e.file) + result;
                break;
            case Event::Kind::Size:
                text += "size " + e.name + result;
                break;
            case Event::Kind::Rename:
                text += "rename " + e.name + " " + e.newName + result;
                break;
            case Event::Kind::StandardOutput:
                text += "stdout " + e.text;
                break;
            case Event::Kind::StandardError:
                text += "stderr " + e.text;
                break;
            case Event::Kind::StartBeside:
                text += "start beside" + result;
                break;
            case Event::Kind::WaitBeside:
                text += "wait beside";
                break;
            case Event::Kind::StartWriteback:
                text += "writeback " + std::to_string(e.file) + " " + std::to_string(e.offset) +
                        " " + std::to_string(e.count);
                break;
        }
        text += '\n';
    }
    return text;
}

platform::OpenResult FaultSystem::open(const std::string& path, bool forWriting) {
    const std::lock_guard guard(mutex_);
    Event event = eventOf(forWriting ? Event::Kind::CreateNew : Event::Kind::OpenForReading);
    event.name = path;
    const std::string name = resolved(path);
    platform::OpenResult result;
    if (const std::optional<Fault> fault = nextCall(Op::Open)) {
        result.error = fault->error;
    } else if (forWriting && (files_.contains(name) || directories_.contains(name))) {
        result.error = kExists;
    } else if (!forWriting && !files_.contains(name) && !directories_.contains(name)) {
        result.error = kNoSuchFile;
    } else {
        if (forWriting) {
            files_[name] = {};
        } else {
            const int nth = ++readOpens_[name];
            if (const auto replaced = replacements_.find({name, nth});
                replaced != replacements_.end()) {
                files_[name] = replaced->second;
            }
            if (const auto over = renamesOver_.find({name, nth}); over != renamesOver_.end()) {
                for (auto& [id, handle] : handles_) {
                    if (handle.name == name && !handle.renamedOver) {
                        handle.renamedOver = files_[name];
                    }
                }
                files_[name] = over->second;
            }
        }
        result.file = nextHandle_++;
        handles_[result.file] = Handle{name, forWriting, 0, std::nullopt};
    }
    event.file = result.file;
    event.error = result.error;
    events_.push_back(std::move(event));
    return result;
}

platform::OpenResult FaultSystem::openForReading(const std::string& path) {
    runBefore(Op::Open);
    const std::lock_guard guard(mutex_);
    return open(path, false);
}

platform::OpenResult FaultSystem::openForReadingNoWait(const std::string& path) {
    runBefore(Op::Open);
    const std::lock_guard guard(mutex_);
    return open(path, false);
}

platform::OpenResult FaultSystem::createNew(const std::string& path) {
    runBefore(Op::Open);
    const std::lock_guard guard(mutex_);
    return open(path, true);
}

ErrorCode FaultSystem::removeName(const std::string& path) {
    runBefore(Op::Remove);
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::Remove);
    event.name = path;
    if (const std::optional<Fault> fault = nextCall(Op::Remove)) {
        event.error = fault->error;
    } else if (directories_.contains(path)) {
        event.error = kIsDirectory;
    } else {
        files_.erase(path);
    }
    const ErrorCode error = event.error;
    events_.push_back(std::move(event));
    return error;
}

ErrorCode FaultSystem::simpleCall(Event::Kind kind, Op op, FileId file, ErrorCode otherwise) {
    const std::lock_guard guard(mutex_);
    Event event = eventOf(kind);
    event.file = file;
    if (const std::optional<Fault> fault = nextCall(op)) {
        event.error = fault->error;
    } else {
        event.error = otherwise;
    }
    events_.push_back(event);
    return event.error;
}

platform::ReadResult FaultSystem::read(FileId file, std::span<std::uint8_t> buffer) {
    runBefore(Op::Read);
    const std::lock_guard guard(mutex_);
    if (file == outOfMemoryAtReadOf_) {
        outOfMemoryAtReadOf_ = -1;
        throw std::bad_alloc();
    }
    const int ordinal = calls_[Op::Read] + 1;
    const std::optional<Fault> fault = nextCall(Op::Read);
    Event event = eventOf(Event::Kind::Read);
    event.file = file;
    event.count = buffer.size();
    platform::ReadResult result;

    const auto found = handles_.find(file);
    if (found == handles_.end() || found->second.writable) {
        result = {0, platform::ReadStatus::Failed, kBadHandle};
    } else if (directories_.contains(found->second.name)) {
        result = {0, platform::ReadStatus::Failed, kIsDirectory};
    } else if (fault && !fault->withBytes) {
        result = {0, platform::ReadStatus::Failed, fault->error};
    } else {
        Handle& handle = found->second;
        const std::vector<std::uint8_t>& bytes =
            handle.renamedOver ? *handle.renamedOver : files_[handle.name];
        const std::size_t left = bytes.size() - std::min(handle.position, bytes.size());
        std::size_t count = std::min(left, buffer.size());
        if (cap_) {
            count = std::min(count, std::max<std::size_t>(cap_(buffer.size(), ordinal), 1));
        }
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(handle.position), count,
                    buffer.begin());
        handle.position += count;
        result.count = count;
        if (fault) {
            result.status = platform::ReadStatus::Failed;
            result.error = fault->error;
        } else if (count == 0 && !buffer.empty()) {
            result.status = platform::ReadStatus::EndOfFile;
        } else if (endWithLastBytes_ && handle.position == bytes.size()) {
            result.status = platform::ReadStatus::EndOfFile;
        }
    }
    event.delivered = result.count;
    event.error = result.error;
    events_.push_back(std::move(event));
    return result;
}

ErrorCode FaultSystem::seekTo(FileId file, std::uint64_t offset) {
    runBefore(Op::Seek);
    const std::lock_guard guard(mutex_);
    const std::optional<Fault> fault = nextCall(Op::Seek);
    Event event = eventOf(Event::Kind::Seek);
    event.file = file;
    event.count = static_cast<std::size_t>(offset);
    const auto found = handles_.find(file);
    if (found == handles_.end() || found->second.writable) {
        event.error = kBadHandle;
    } else if (fault) {
        event.error = fault->error;
    } else {
        found->second.position = static_cast<std::size_t>(offset);
    }
    events_.push_back(event);
    return event.error;
}

ErrorCode FaultSystem::write(FileId file, std::span<const std::uint8_t> bytes) {
    runBefore(Op::Write);
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::Write);
    event.file = file;
    event.count = bytes.size();
    const auto found = handles_.find(file);
    if (const std::optional<Fault> fault = nextCall(Op::Write)) {
        event.error = fault->error;
    } else if (found == handles_.end() || !found->second.writable) {
        event.error = kBadHandle;
    } else {
        std::vector<std::uint8_t>& content = files_[found->second.name];
        content.insert(content.end(), bytes.begin(), bytes.end());
    }
    events_.push_back(event);
    return event.error;
}

ErrorCode FaultSystem::flush(FileId file) {
    runBefore(Op::Flush);
    const std::lock_guard guard(mutex_);
    const auto found = handles_.find(file);
    const bool writable = found != handles_.end() && found->second.writable;
    return simpleCall(Event::Kind::Flush, Op::Flush, file, writable ? 0 : kBadHandle);
}

void FaultSystem::startWriteback(FileId file, std::uint64_t offset, std::uint64_t length) {
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::StartWriteback);
    event.file = file;
    event.offset = offset;
    event.count = static_cast<std::size_t>(length);
    events_.push_back(event);
}

ErrorCode FaultSystem::close(FileId file) {
    runBefore(Op::Close);
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::Close);
    event.file = file;
    const std::optional<Fault> fault = nextCall(Op::Close);
    // Like a descriptor on POSIX, a handle is gone after its close, even
    // after a close that reports an error.
    if (handles_.erase(file) == 0) {
        event.error = kBadHandle;
    } else if (fault) {
        event.error = fault->error;
    }
    events_.push_back(event);
    return event.error;
}

bool FaultSystem::namesOpenFile(FileId file, const std::string& path) {
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::Look);
    event.name = path;
    event.file = file;
    events_.push_back(std::move(event));
    // Names are the files' identities here: there are no links.
    const auto found = handles_.find(file);
    return found != handles_.end() && found->second.name == resolved(path) &&
           !found->second.renamedOver;
}

platform::NameResult FaultSystem::nameOfOpenFile(FileId file, const std::string& path) {
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::NameOf);
    event.name = path;
    event.file = file;
    platform::NameResult result;
    const auto found = handles_.find(file);
    if (const std::optional<Fault> fault = nextCall(Op::Name)) {
        result.error = fault->error;
    } else if (found == handles_.end()) {
        result.error = kBadHandle;
    } else {
        result.name = found->second.name;
    }
    event.text = result.name;
    event.error = result.error;
    events_.push_back(std::move(event));
    return result;
}

platform::SizeResult FaultSystem::fileSize(const std::string& path) {
    runBefore(Op::Size);
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::Size);
    event.name = path;
    platform::SizeResult result;
    if (const std::optional<Fault> fault = nextCall(Op::Size)) {
        result.error = fault->error;
    } else if (const auto found = files_.find(resolved(path)); found != files_.end()) {
        result.size = static_cast<std::int64_t>(found->second.size());
    } else if (!directories_.contains(resolved(path))) {
        result.error = kNoSuchFile;
    }
    event.error = result.error;
    events_.push_back(std::move(event));
    return result;
}

ErrorCode FaultSystem::rename(const std::string& from, const std::string& to) {
    runBefore(Op::Rename);
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::Rename);
    event.name = from;
    event.newName = to;
    if (const std::optional<Fault> fault = nextCall(Op::Rename)) {
        event.error = fault->error;
    } else if (directories_.contains(to)) {
        event.error = kIsDirectory;
    } else if (const auto found = files_.find(from); found == files_.end()) {
        event.error = kNoSuchFile;
    } else if (from != to) {
        std::vector<std::uint8_t> bytes = std::move(found->second);
        files_.erase(found);
        files_[to] = std::move(bytes);
    }
    const ErrorCode error = event.error;
    events_.push_back(std::move(event));
    return error;
}

platform::FileTypeResult FaultSystem::typeOf(FileId file) {
    const std::lock_guard guard(mutex_);
    const auto found = handles_.find(file);
    if (found == handles_.end()) {
        return {platform::FileType::Other, kBadHandle};
    }
    return typeAt(found->second.name);
}

platform::FileTypeResult FaultSystem::typeOfName(const std::string& path) {
    runBefore(Op::Look);
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::Look);
    event.name = path;
    if (const std::optional<Fault> fault = nextCall(Op::Look)) {
        event.error = fault->error;
        events_.push_back(std::move(event));
        return {platform::FileType::Other, fault->error};
    }
    events_.push_back(std::move(event));
    return typeAt(resolved(path));
}

platform::FileTypeResult FaultSystem::typeAt(const std::string& path) const {
    const std::lock_guard guard(mutex_);
    if (const auto found = types_.find(path); found != types_.end()) {
        return {found->second, 0};
    }
    if (directories_.contains(path)) {
        return {platform::FileType::Directory, 0};
    }
    return {files_.contains(path) ? platform::FileType::Regular : platform::FileType::Missing, 0};
}

bool FaultSystem::namesEntryOfCurrentDirectory(const std::string& name) {
    const std::lock_guard guard(mutex_);
    return platform::isEntryOfCurrentDirectory(name, rules_);
}

bool FaultSystem::namesEntryOfItsDirectory(const std::string& path) {
    const std::lock_guard guard(mutex_);
    return platform::isEntryOfItsDirectory(path, rules_);
}

ErrorCode FaultSystem::nameLengthError(const std::string& path) {
    const std::lock_guard guard(mutex_);
    return platform::nameLength(path, rules_) > nameLimit_ ? kNameTooLong : 0;
}

ErrorCode FaultSystem::syncDirectoryOf(const std::string& path) {
    runBefore(Op::Sync);
    const std::lock_guard guard(mutex_);
    const ErrorCode error = simpleCall(Event::Kind::SyncDirectory, Op::Sync, -1, 0);
    events_.back().name = platform::directoryOf(path, rules_);
    return error;
}

platform::LockResult FaultSystem::lockDirectoryOf(const std::string& path) {
    runBefore(Op::Lock);
    const std::lock_guard guard(mutex_);
    // One lock at a time, as for one run: a second lock while one is held
    // would wait for ever on a real system.
    const ErrorCode error =
        simpleCall(Event::Kind::Lock, Op::Lock, kLockId, lockHeld_ ? kBadHandle : ErrorCode{0});
    events_.back().name = platform::directoryOf(path, rules_);
    if (error != 0) {
        return {-1, error};
    }
    lockHeld_ = true;
    return {kLockId, 0};
}

void FaultSystem::unlock(platform::LockId lock) {
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::Unlock);
    event.file = lock;
    event.error = lockHeld_ && lock == kLockId ? 0 : kBadHandle;
    lockHeld_ = false;
    events_.push_back(event);
}

void FaultSystem::writeStandardOutput(std::string_view text) {
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::StandardOutput);
    event.text = text;
    events_.push_back(std::move(event));
}

void FaultSystem::writeStandardError(std::string_view text) {
    const std::lock_guard guard(mutex_);
    Event event = eventOf(Event::Kind::StandardError);
    event.text = text;
    events_.push_back(std::move(event));
}

std::string FaultSystem::systemMessage(ErrorCode error) {
    const std::lock_guard guard(mutex_);
    return "error " + std::to_string(error);
}

}  // namespace fwsealcode::testing
