#include "io/file_replace.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace lfprep {

namespace {

// ---- Live temporary files --------------------------------------------------
//
// Every temporary file that may exist has a slot holding its name, so that a
// SIGINT or SIGTERM handler can remove them all. The handler may run on any
// thread while writers go on, so the slots are a fixed array with names in
// buffers of their own (no allocation, no lock), and each slot moves through
// these states:
//
//   Free     no file. A writer takes the slot by moving it to Opening.
//   Opening  the name is being written, or open() may be creating the file.
//            The writer blocks SIGINT and SIGTERM on its thread for this
//            stretch, so a handler never waits for its own thread; a handler
//            on another thread waits for the slot to leave Opening, which
//            takes one open() call.
//   Live     the file may exist under the slot's name; the name no longer
//            changes. The writer moves it back to Free after the rename (or
//            its own unlink).
//   Taken    a handler owns the slot and unlinks its name; nobody reuses it.
//
// A writer checks `interrupted` after taking a slot and a handler sets it
// before walking the slots (both sequentially consistent): either the writer
// sees the flag and creates no file, or the handler sees the slot and waits
// for the open to end. So no temporary file appears behind the handler's back.
//
// A rename may race with the handler's unlink, and needs no guard: the
// temporary name is unique in this process and either still names the
// temporary (the unlink removes it and the rename then fails, leaving the
// final name as it was) or has become the final name (the unlink finds
// nothing, and the finished file stays). The handler's Live -> Taken exchange
// keeps a writer that finished from reusing the slot's buffer while the
// handler reads it. A writer that meets the flag or a Taken slot reports
// nothing and waits for the end: the run was interrupted, nothing failed.
// A second signal, taken on another thread while the first handler walks
// the slots, waits for that walk before it ends the process.

enum SlotState : int { Free = 0, Opening, Live, Taken };

struct Slot {
    std::atomic<int> state{Free};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// Enough for one write on each of --threads' at most 1024 writer threads and
// the main thread; beyond that, writers wait for a slot. Files written over
// a whole run (videos) have slots of their own after those, so that they
// never keep a writer waiting; past them, no further one can be created.
constexpr int kWriteSlots = 1088;
constexpr int kPendingSlots = 256;
constexpr int kSlots = kWriteSlots + kPendingSlots;
Slot slots[kSlots];
// The names apart from the states, which are set when the program starts:
// a name's page becomes resident memory only once a writer uses its slot.
char slotNames[kSlots][PATH_MAX]; // the kernel refuses longer paths anyway

char *nameOf(Slot &slot) { return slotNames[&slot - slots]; }
std::atomic<bool> interrupted{false};
std::atomic<bool> cleanedUp{false};

// Once interrupted, a writer neither creates nor reports anything: the
// handler is about to end the process by the signal.
[[noreturn]] void waitForTheEnd() {
    for (;;)
        pause();
}

class InterruptsBlocked {
  public:
    InterruptsBlocked() {
        sigset_t both;
        sigemptyset(&both);
        sigaddset(&both, SIGINT);
        sigaddset(&both, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &both, &saved);
    }
    ~InterruptsBlocked() { pthread_sigmask(SIG_SETMASK, &saved, nullptr); }
    InterruptsBlocked(const InterruptsBlocked &) = delete;
    InterruptsBlocked &operator=(const InterruptsBlocked &) = delete;

  private:
    sigset_t saved;
};

Slot *takeSlot(int first, int end) {
    for (int i = first; i < end; ++i) {
        int expected = Free;
        if (slots[i].state.compare_exchange_strong(expected, Opening))
            return &slots[i];
    }
    return nullptr;
}

Slot &takeWriteSlot() {
    for (;;) {
        if (Slot *slot = takeSlot(0, kWriteSlots))
            return *slot;
        std::this_thread::yield();
    }
}

// Moves a Live slot back to Free once its file is gone or renamed.
void releaseSlot(Slot &slot) {
    int expected = Live;
    if (!slot.state.compare_exchange_strong(expected, Free))
        waitForTheEnd(); // a handler took it
}

bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// Opens a temporary file next to fileName that did not exist before (the
// name holds the process id and a counter, and O_EXCL refuses a file that
// is already there), its name in slot. The mode is the one an ordinary new
// file gets. On success the slot is Live; on failure it is Free again.
int openTemporary(const std::string &fileName, Slot &slot) {
    static std::atomic<unsigned> counter{0};
    int fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int length = std::snprintf(nameOf(slot), PATH_MAX, "%s.tmp%ld_%u", fileName.c_str(), (long)getpid(),
                                   counter.fetch_add(1, std::memory_order_relaxed));
        if (length < 0 || (size_t)length >= PATH_MAX) {
            errno = ENAMETOOLONG;
            break;
        }
        fd = ::open(nameOf(slot), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    slot.state.store(fd >= 0 ? Live : Free);
    return fd;
}

void removeTemporariesAndDie(int signal) {
    if (!interrupted.exchange(true)) {
        for (Slot &slot : slots) {
            int state = slot.state.load();
            for (;;) {
                if (state == Opening) {
                    state = slot.state.load();
                    continue;
                }
                if (state != Live || slot.state.compare_exchange_strong(state, Taken))
                    break;
            }
            if (state == Live)
                ::unlink(nameOf(slot));
        }
        cleanedUp.store(true);
    } else {
        // Another thread took a signal first: it is removing the files.
        while (!cleanedUp.load()) {
        }
    }
    // The signal is blocked while this handler runs: it is delivered, with
    // its default action, as soon as the handler returns.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    raise(signal);
}

// Opens the temporary file for fileName in a slot taken (Opening) with the
// signals blocked; once interrupted, waits for the end instead.
int openInSlot(Slot &slot, const std::string &fileName) {
    if (interrupted.load()) {
        slot.state.store(Free);
        waitForTheEnd();
    }
    return openTemporary(fileName, slot);
}

} // namespace

bool replaceFile(const std::string &fileName, const void *data, size_t size) {
    Slot *slot;
    int fd;
    {
        InterruptsBlocked blocked;
        slot = &takeWriteSlot();
        fd = openInSlot(*slot, fileName);
    }
    if (fd < 0)
        return false;
    bool written = writeAll(fd, static_cast<const char *>(data), size);
    // close reports write errors that only show once the data leaves the
    // page cache on some file systems.
    if (::close(fd) != 0)
        written = false;
    bool replaced = written && std::rename(nameOf(*slot), fileName.c_str()) == 0;
    if (!replaced)
        ::unlink(nameOf(*slot));
    releaseSlot(*slot);
    return replaced;
}

PendingFile::PendingFile(const std::string &fileName) : name(fileName) {
    InterruptsBlocked blocked;
    Slot *taken = takeSlot(kWriteSlots, kSlots);
    if (!taken) {
        errno = EMFILE;
        return;
    }
    fd_ = openInSlot(*taken, fileName);
    if (fd_ >= 0)
        slot = taken;
}

PendingFile::~PendingFile() { discard(); }

bool PendingFile::commit() {
    if (fd_ < 0)
        return false;
    Slot &live = *static_cast<Slot *>(slot);
    bool closed = ::close(fd_) == 0;
    fd_ = -1;
    bool renamed = closed && std::rename(nameOf(live), name.c_str()) == 0;
    if (!renamed) {
        int why = errno;
        ::unlink(nameOf(live));
        errno = why;
    }
    releaseSlot(live);
    slot = nullptr;
    return renamed;
}

void PendingFile::discard() {
    if (fd_ < 0)
        return;
    Slot &live = *static_cast<Slot *>(slot);
    ::close(fd_);
    fd_ = -1;
    ::unlink(nameOf(live));
    releaseSlot(live);
    slot = nullptr;
}

void removeTemporaryFilesOnInterrupt() {
    struct sigaction handler = {};
    handler.sa_handler = removeTemporariesAndDie;
    sigemptyset(&handler.sa_mask);
    sigaddset(&handler.sa_mask, SIGINT);
    sigaddset(&handler.sa_mask, SIGTERM);
    handler.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM}) {
        // A signal ignored from the start (nohup, a background job of a
        // script) stays ignored.
        struct sigaction previous;
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signal, &handler, nullptr);
    }
}

} // namespace lfprep
