// --check and --repair on several disks: a run of the program for each disk, in a process
// of its own (the program's state is one disk's), its report passed on in the operands'
// order, then the summary: the disks of each verdict and the ones that need attention.
#include "many_disks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "editor.h"
#include "platform.h"

namespace editor {
namespace {

// The summary's order: from nothing wrong to the worst.
constexpr std::array<std::string_view, 7> kVerdictOrder = {
    "none", "harmless", "copy1-over-2", "copy2-over-1", "merge", "undecided", "not readable"};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// The JSON of `text` as the program writes it, without the escapes of a terminal.
std::string json_line(const nlohmann::json& j) {
  return j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// "0:04", "12:30", "2:05:00".
std::string clock_text(double seconds) {
  const auto whole = static_cast<long long>(std::llround(std::max(0.0, seconds)));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

class ManyDisks final : public platform::ProgramRunWatcher {
 public:
  ManyDisks(std::vector<std::string> disks, bool json, bool repair, bool progress)
      : disks_(std::move(disks)), json_(json), repair_(repair), progress_(progress) {}

  void ended(std::size_t /*index*/, const platform::ProgramResult& result) override {
    if ((result.status & (kBatchFindings | kBatchRepaired)) != 0) {
      ++findings_;
    }
  }

  void finished(std::size_t index, platform::ProgramResult result) override {
    // A report on the terminal that shows the progress line takes its place until the next.
    if (output_on_terminal_) {
      erase_progress();
    }
    const std::string& disk = disks_[index];
    const std::string verdict = verdict_of(result.out);
    if (json_ && no_json_object(result.out)) {
      // A run that wrote no object still has its line, as a disk that was not read.
      nlohmann::json j = {{"disk", disk}, {"error", why_no_report(result)}};
      platform::print_line(json_line(j));
    } else if (!result.out.empty()) {
      if (!json_ && printed_) {
        platform::print_line("");
      }
      for (const std::string_view line : lines_of(result.out)) {
        platform::print_line(line);
      }
      printed_ = true;
    }
    for (const std::string_view line : lines_of(result.err)) {
      platform::error_line(line);
    }
    if (!result.error.empty() || result.signal != 0) {
      platform::diagnostic(disk + ": " + why_no_report(result));
    }
    outcomes_.push_back({disk, verdict, result.status, result.signal});
    status_ |= result.status;
  }

  void progress(std::size_t done, double seconds) override {
    if (!progress_) {
      return;
    }
    platform::progress_line(progress_text(done, disks_.size(), seconds, findings_));
    shown_ = true;
  }

  // The summary on standard output; the status of the whole run.
  int summary() {
    erase_progress();
    std::array<std::size_t, kVerdictOrder.size()> counts{};
    for (const Outcome& o : outcomes_) {
      ++counts[verdict_slot(o.verdict)];
    }
    if (json_) {
      nlohmann::json verdicts = nlohmann::json::object();
      for (std::size_t i = 0; i < kVerdictOrder.size(); ++i) {
        verdicts[i + 1 == kVerdictOrder.size() ? std::string("not_readable")
                                               : std::string(kVerdictOrder[i])] = counts[i];
      }
      nlohmann::json attention = nlohmann::json::array();
      for (const Outcome& o : outcomes_) {
        if (needs_attention(o)) {
          attention.push_back(
              {{"disk", o.disk},
               {"verdict", o.verdict.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.verdict)},
               {"status", o.status}});
        }
      }
      nlohmann::json summary = {{"disks", outcomes_.size()},
                                {"verdicts", verdicts},
                                {"attention", attention},
                                {"status", status_}};
      if (repair_) {
        summary["repaired"] = repaired();
      }
      platform::print_line(json_line({{"summary", summary}}));
      return status_;
    }
    std::string line;
    for (std::size_t i = 0; i < kVerdictOrder.size(); ++i) {
      if (counts[i] != 0) {
        line += (line.empty() ? "" : ", ") + std::to_string(counts[i]) + " " +
                std::string(kVerdictOrder[i]);
      }
    }
    if (printed_) {
      platform::print_line("");
    }
    if (repair_) {
      line += "; " + std::to_string(repaired()) + " repaired";
    }
    platform::print_line("summary: " + line);
    for (const Outcome& o : outcomes_) {
      if (needs_attention(o)) {
        platform::print_line("needs attention: " + o.disk + ": " + attention_text(o));
      }
    }
    return status_;
  }

 private:
  struct Outcome {
    std::string disk;
    std::string verdict;  // "" when the run gave none: not readable
    int status = 0;
    int signal = 0;
  };

  std::size_t repaired() const {
    return static_cast<std::size_t>(
        std::count_if(outcomes_.begin(), outcomes_.end(),
                      [](const Outcome& o) { return (o.status & kBatchRepaired) != 0; }));
  }

  static bool needs_attention(const Outcome& o) {
    return (o.status & (kBatchFindings | kBatchFailed | kBatchUsage)) != 0;
  }

  static std::string attention_text(const Outcome& o) {
    std::string text = o.verdict.empty() ? "not readable" : o.verdict;
    if (o.signal != 0) {
      text += ", ended by signal " + std::to_string(o.signal);
    } else if (!o.verdict.empty() && (o.status & kBatchFailed) != 0) {
      // A check that gave its verdict and then failed wrote nothing to be repaired.
      text += COMMAND.repair ? ", not repaired" : ", its run failed";
    }
    return text;
  }

  static std::size_t verdict_slot(std::string_view verdict) {
    for (std::size_t i = 0; i + 1 < kVerdictOrder.size(); ++i) {
      if (kVerdictOrder[i] == verdict) {
        return i;
      }
    }
    return kVerdictOrder.size() - 1;
  }

  // The verdict a run's report gives: its "verdict: " line, or its JSON object's field.
  std::string verdict_of(const std::string& out) const {
    if (json_) {
      const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
      return j.is_object() && j.contains("verdict") && j["verdict"].is_string()
                 ? j["verdict"].get<std::string>()
                 : std::string();
    }
    for (const std::string_view line : lines_of(out)) {
      if (line.starts_with("verdict: ")) {
        return std::string(line.substr(9));
      }
    }
    return {};
  }

  static bool no_json_object(const std::string& out) { return !nlohmann::json::accept(out); }

  static std::string why_no_report(const platform::ProgramResult& r) {
    if (!r.error.empty()) {
      return r.error;
    }
    if (r.signal != 0) {
      return "ended by signal " + std::to_string(r.signal);
    }
    return "no report (status " + std::to_string(r.status) + ")";
  }

  void erase_progress() {
    if (shown_) {
      platform::progress_line("");
      shown_ = false;
    }
  }

  std::vector<std::string> disks_;
  bool json_;
  bool repair_;
  bool progress_;
  bool output_on_terminal_ = platform::output_is_terminal();
  bool shown_ = false;    // a progress line is on standard error
  bool printed_ = false;  // a report is on standard output
  std::size_t findings_ = 0;
  int status_ = 0;
  std::vector<Outcome> outcomes_;
};

}  // namespace

std::string progress_text(std::size_t done, std::size_t total, double seconds,
                          std::size_t findings) {
  std::string text = std::to_string(done) + "/" + std::to_string(total) + " disks, ";
  if (done == 0 || seconds <= 0) {
    text += "-/s, -:-- left";
  } else {
    const double rate = static_cast<double>(done) / seconds;
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.1f/s", rate);
    text +=
        std::string(figure) + ", " + clock_text(static_cast<double>(total - done) / rate) + " left";
  }
  return text + ", " + std::to_string(findings) + " with findings";
}

void run_many_disks(const std::vector<std::string>& args) {
  // Each run gets the options as typed and one operand after "--".
  std::vector<std::string> options(
      args.begin(), args.end() - static_cast<std::ptrdiff_t>(COMMAND.operands.size()));
  if (!options.empty() && options.back() == "--") {
    options.pop_back();
  }
  std::vector<platform::ProgramRun> runs;
  runs.reserve(COMMAND.operands.size());
  for (const std::string& operand : COMMAND.operands) {
    platform::ProgramRun run;
    run.args = options;
    run.args.emplace_back("--");
    run.args.push_back(operand);
    const DiskName name = name_disk({operand}, platform::path_kind, Naming::kExact);
    if (!name.usage && !name.missing) {
      run.disk_path = name.path.empty() ? platform::drive_path(name.drive) : name.path;
    }
    runs.push_back(std::move(run));
  }
  ManyDisks many(COMMAND.operands, COMMAND.json, COMMAND.repair, platform::error_is_terminal());
  platform::run_programs(runs, COMMAND.jobs.value_or(platform::processor_count()), many);
  platform::end_program(many.summary());
}

}  // namespace editor
