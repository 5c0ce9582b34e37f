// Whole-file writes that never leave a partial file under the final name:
// the bytes go to a fresh temporary file beside it, which is renamed over
// the final name only once every byte is written and the file is closed.
//
// There is no sync to disk. lfprep's outputs are derived data that a run
// writes again, and a sync per file made the writes cost more than the
// encoding on machines with many cores; what the rename guards against is
// a failed or interrupted write, not a lost machine.
#pragma once

#include <cstddef>
#include <string>

namespace lfprep {

// Writes size bytes of data as fileName, replacing any file of that name.
// False, with nothing left behind and an existing file untouched, on failure.
bool replaceFile(const std::string &fileName, const void *data, size_t size);

// A file written piece by piece over a long stretch (a video, frame after
// frame), under a temporary name beside fileName that is renamed over it by
// commit(). Until then nothing changes under fileName, and the temporary
// file goes when the writer is destroyed, or at SIGINT or SIGTERM.
class PendingFile {
  public:
    explicit PendingFile(const std::string &fileName);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // The temporary file, open for writing; -1 if it could not be created
    // (errno tells why), or after commit() or discard().
    int fd() const { return fd_; }
    const std::string &fileName() const { return name; }

    // Closes the temporary file and renames it to fileName. False, with the
    // temporary file removed and fileName untouched, if the close or the
    // rename failed (errno tells why).
    bool commit();
    // Closes and removes the temporary file.
    void discard();

  private:
    std::string name;
    void *slot = nullptr;
    int fd_ = -1;
};

// Installs handlers for SIGINT and SIGTERM that remove every temporary file
// being written, then end the process by the same signal (a shell reports
// 130 or 143). Files already renamed stay. A signal that the process was
// started ignoring stays ignored.
void removeTemporaryFilesOnInterrupt();

} // namespace lfprep
