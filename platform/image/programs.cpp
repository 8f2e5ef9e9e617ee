// The image-file machines start other runs of the program as processes of their own.
#include "programs.h"

#include "image.h"

namespace platform {

void ImageMachine::run_programs(const std::vector<ProgramRun>& runs, unsigned jobs,
                                ProgramRunWatcher& watcher) {
  programs::run(runs, jobs, watcher);
}

unsigned ImageMachine::processor_count() const { return programs::processor_count(); }

bool ImageMachine::error_is_terminal() const { return programs::error_is_terminal(); }

bool ImageMachine::output_is_terminal() const { return programs::output_is_terminal(); }

void ImageMachine::progress_line(std::string_view text) { programs::progress_line(text); }

}  // namespace platform
