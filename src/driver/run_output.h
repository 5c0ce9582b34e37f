// Where a run's files go and how their writes are reported: every file name
// is OutPath + "/" + its name, every image goes through one write queue, and
// the first failure stops the run with a message naming the file.
#pragma once

#include "filters/gaussian_filter.h"
#include "stack/image_write_queue.h"

#include <QImage>
#include <string>

namespace lfprep {

class RunOutput {
  public:
    RunOutput(const std::string &outPath, int writers) : outPath(outPath), queue(writers) {}

    std::string name(const std::string &fileName) const { return outPath + "/" + fileName; }

    // Queues the image; false (with the message printed) once a write failed.
    bool write(QImage image, const std::string &fullName);
    // One image under several names, encoded once.
    bool write(QImage image, std::vector<std::string> fullNames);

    // A filter picture, as GaussianFilter::picture or bandPicture drew it:
    // queued, or skipped with one line saying why (a degenerate filter has
    // no finite picture); false only once a write failed.
    bool picture(QImage image, GaussianFilter::PictureResult why, const std::string &fullName);

    // Waits for every queued write; false (with the message printed) if one failed.
    bool finish();

    const std::string outPath;

  private:
    bool reportFailure();
    ImageWriteQueue queue;
    bool reported = false;
};

} // namespace lfprep
