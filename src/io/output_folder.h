// Where a run's images go and how their writes are reported: every file
// name is the folder + "/" + its name, every image goes through one write
// queue, and the first failure stops the run with a message naming the file.
#pragma once

#include "io/image_write_queue.h"
#include "io/png_writer.h"

#include <QImage>
#include <set>
#include <string>
#include <vector>

namespace lfprep {

class OutputFolder {
  public:
    // writers: the writer threads of the queue (0 writes at once, on the
    // caller's thread); compression: how hard every file is compressed.
    // workPath: where the files that a run writes into its working
    // directory go instead; empty for the working directory itself.
    // Without writesFiles, every write succeeds and nothing is written: a
    // run that makes only videos.
    OutputFolder(const std::string &path, int writers,
                 PngWriter::Compression compression = PngWriter::Compression::Default,
                 const std::string &workPath = std::string(), bool writesFiles = true)
        : outPath(path), workPath(workPath), writesFiles(writesFiles), queue(writesFiles ? writers : 0, compression) {}

    std::string name(const std::string &fileName) const { return outPath + "/" + fileName; }
    std::string workName(const std::string &fileName) const {
        return workPath.empty() ? fileName : workPath + "/" + fileName;
    }

    // Queues the image; false (with the message printed) once a write failed.
    bool write(QImage image, const std::string &fullName);
    // One image under several names, encoded once.
    bool write(QImage image, std::vector<std::string> fullNames);

    // Waits for every queued write; false (with the message printed) if one failed.
    bool finish();

    // A file written outside the queue (an empty log, a page), for the list below.
    void recordFile(const std::string &fullName);
    // Every name queued or recorded so far, once, in the order first given.
    const std::vector<std::string> &writtenFiles() const { return written; }

    const std::string outPath;
    const std::string workPath;
    const bool writesFiles;

  private:
    bool reportFailure();
    std::vector<std::string> written;
    std::set<std::string> writtenSet;
    ImageWriteQueue queue;
    bool reported = false;
};

} // namespace lfprep
