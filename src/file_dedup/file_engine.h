#pragma once
// De-duplicates a whole file in memory and writes the distinct lines to a result file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "file_dedup/run_messages.h"
#include "platform/runtime/files.h"
#include "platform/runtime/text.h"
#include "support/hash_table_array.h"
#include "support/line_source.h"
#include "support/output_options.h"
#include "support/run_events.h"
#include "support/run_host.h"

namespace ravmo {

struct RunSummary {
    RunMessage message = RunMessage::Done;
    std::int64_t totalLines = 0;        // lines read, empty lines included
    std::int64_t remainingLines = 0;    // records written
    std::optional<ResultEvent> result;  // the last summary shown, if the run got to one
};

struct FileRunRequest {
    std::string sourcePath;
    std::string resultPath;
    Text separator;  // already decoded
    // EveryLineEnd: lines end at every CR LF, LF and CR; the separator only has to be given.
    CutMode cutMode = CutMode::Separator;
    Encoding sourceEncoding = Encoding::Utf8;
    std::int32_t caseSensitive = 0;
    // Lines that also occur in this file (same encoding, separator and case rule) are left
    // out; empty: none.
    std::string excludePath;
    // Asked once, when the run starts (the page reads its controls then): lines are counted
    // as the save encoding will hold them, so lines it makes alike are merged.
    std::function<OutputOptions()> outputOptions;
    // Source bytes per part of the counting table in table order (0: the engine's own
    // choice); a smaller source is counted in one table. A table in parts keeps every
    // part's memory close together, which large sources need to count at memory speed.
    std::uint64_t sourceBytesPerPart = 0;
    // Chooses the devices of the files the run opens (null: the system's).
    platform::FileOpener* files = nullptr;

    // How the run shows itself. The split engine counts a source that fits its memory here
    // and reports it as its own run: progress as its split (every 100,000 lines), the summary
    // once at the end, and the table order in its pieces' order.
    ProgressEvent::Stage progressStage = ProgressEvent::Stage::Counting;
    std::int64_t progressEvery = 50'000;
    // The summary is also shown before the records are written.
    bool summaryBeforeWriting = true;
    // 0: the table order. Otherwise the table order by pieces: first the records whose line's
    // CRC-32 (of its UTF-16 form, ASCII letters lowered unless case-sensitive) modulo
    // `tablePieces` is 0, then 1, and so on, each group in table order, a Pieces progress
    // event before each group. At most kMaxTablePieces.
    std::uint32_t tablePieces = 0;
};

inline constexpr std::uint32_t kMaxTablePieces = 4096;

// The whole run: the checks in order, result-file creation, reading, counting, writing and the
// summary. Progress and the summary go to host.progress and host.result. On any failure the
// incomplete result file is removed (a file that failed a check before creation is never touched).
// The lines are counted in the run's own LineCounter (support/line_counter.h).
RunSummary runFileDedup(const FileRunRequest& request, RunHost& host);
// The page's form: its table is not needed by the run and stays as it is (empty).
RunSummary runFileDedup(const FileRunRequest& request,
                        rg_PelinMoKuai_JiBen::rg_p_HaXiBiaoShuZu& lineTable, RunHost& host);

}  // namespace ravmo
